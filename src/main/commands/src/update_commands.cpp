#include "commands/update_commands.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include "commands/update.h"
#include "panel/own_page.h"

namespace orvex {

namespace {

Result<std::shared_ptr<UpdateSlot>> read_slot(const webshell::Request& request) {
  return webshell::request_state<UpdateSlot>(request);
}

void start_exit_thread(webshell::App app) {
  try {
    std::thread(exit_after_install, std::move(app)).detach();
  } catch (const std::system_error& error) {
    // The installer is already running; the application must make way for it.
    std::fprintf(stderr, "failed to start the exit thread: %s\n", error.what());
    std::abort();
  }
}

}  // namespace

Status emit_update_progress(const webshell::App& app, const UpdateProgress& progress) {
  // As text: a Json value would reach the page with its members sorted.
  return app.emit_text(update_progress_event, progress_payload_text(progress));
}

void exit_after_install(webshell::App app) {
  std::this_thread::sleep_for(exit_delay_after_install);
  if (!app.request_exit(0)) return;  // the main thread is already ending the process
  if (app.wait_for_loop_end(exit_watchdog_limit)) return;
  // The loop is stuck; the installer must not wait for it. Nothing is
  // flushed here: the stuck thread may hold a stream's lock, so the line
  // goes to the descriptor directly.
  static constexpr char stuck_line[] = "update: the event loop did not end after the install; ending the process\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, stuck_line, sizeof stuck_line - 1);
  std::_Exit(0);
}

void orvex_update_begin(webshell::Request& request) {
  if (!is_own_page(request)) return request.reply.reject(update_not_own_page);
  auto slot = read_slot(request);
  if (!slot) return request.reply.reject(slot.take_error());
  auto filename = webshell::arg_string(request, "filename");
  if (!filename) return request.reply.reject(filename.take_error());
  auto total = webshell::arg_optional_u64(request, "total");
  if (!total) return request.reply.reject(total.take_error());
  auto path = update_begin(**slot, *filename, *total, update_folder());
  if (!path) return request.reply.reject(path.take_error());
  request.reply.resolve(std::move(*path));
}

void orvex_update_chunk(webshell::Request& request) {
  if (!is_own_page(request)) return request.reply.reject(update_not_own_page);
  const webshell::App app = request.window.app();
  auto slot = read_slot(request);
  if (!slot) return request.reply.reject(slot.take_error());
  auto data = webshell::arg_string_view(request, "data");  // a piece may be megabytes: decoded in place
  if (!data) return request.reply.reject(data.take_error());
  auto progress = update_chunk(**slot, *data);
  if (!progress) return request.reply.reject(progress.take_error());
  (void)emit_update_progress(app, *progress);
  request.reply.resolve(progress->received);
}

void orvex_update_install(webshell::Request& request) {
  if (!is_own_page(request)) return request.reply.reject(update_not_own_page);
  const webshell::App app = request.window.app();
  auto slot = read_slot(request);
  if (!slot) return request.reply.reject(slot.take_error());
  auto path = update_install(**slot, launch_installer);
  if (!path) return request.reply.reject(path.take_error());
  start_exit_thread(app);
  request.reply.resolve(std::move(*path));
}

}  // namespace orvex
