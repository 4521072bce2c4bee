/*
 * Builds the main window at start-up and attaches what hangs on it. An update slot is registered
 * first, then the first address is chosen, which sign-in may replace, and turned into a local page
 * or an external URL. Only a window that was built gets the offline page and the sign-out watch.
 * The original start address travels alongside the chosen one, because the init script, the
 * retries and the watch use it.
 */
#include "shell_setup/setup_app.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "commands/update_slot.h"
#include "signin/app_signin.h"
#include "signin/signin_log.h"
#include "startup/init_script.h"
#include "startup/offline_page_install.h"
#include "startup/window_title.h"
#include "url/url.h"

namespace orvex {

namespace {

// The main window opens maximized; this is its size when restored, and it
// never gets smaller than the minimum (logical pixels).
constexpr webshell::LogicalSize main_window_restored_size{1280, 800};
constexpr webshell::LogicalSize main_window_min_size{480, 360};

// Flushes before aborting, since abort() need not write out buffered streams and the message could
// be lost.
[[noreturn]] void stop_start_up(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

bool begins_with_http(const std::string& address) { return address.size() >= 4 && address.compare(0, 4, "http") == 0; }

// Step 1.
void register_update_slot(const webshell::App& app) { app.manage(std::make_shared<UpdateSlot>()); }

// Step 2: the ticket hand-off address, or start_url.
std::string decide_first_address(const std::string& start_url) {
  if (!signin::shared_signin_enabled()) {
    signin::log_signin_line("start", "off");
    return start_url;
  }
  return signin::signin_start(start_url);
}

// Step 6: the offline page always retries start_url, also after a hand-off.
void attach_offline_page(const webshell::Window& window, const std::string& start_url) {
  // A start address that is not a web address gets no offline page, as there is no server to
  // retry.
  if (!begins_with_http(start_url)) return;
  // The callback owns its title and address, so it does not depend on start_url outliving this
  // call.
  auto install = [title = window_title(), retry = start_url](void* view) { install_offline_page(view, title, retry); };
  (void)window.with_native_webview(std::move(install));
}

// Step 7.
void attach_signout_watch(const webshell::Window& window, const std::string& start_url) {
  if (!signin::shared_signin_enabled()) return;
  signin::WatchTarget focus_target{window, start_url};
  (void)window.on_event([target = std::move(focus_target)](const webshell::WindowEvent& event) {
    // Runs for each window event, with a target owned by the handler; the thread below gets its
    // own.
    signin::signout_focus_hook(target, event);
  });
  try {
    // Detached, because nothing joins the watcher; it keeps its own target. std::thread throws
    // std::system_error when no thread can be started, which ends the program here.
    std::thread(signin::signin_watcher, signin::WatchTarget{window, start_url}).detach();
  } catch (const std::system_error& error) {
    stop_start_up(std::string("unable to start the sign-in watcher thread: ") + error.what());
  }
}

}  // namespace

webshell::WindowUrl main_window_url(const std::string& first_address) {
  if (!begins_with_http(first_address)) return webshell::WindowUrl::local("index.html");
  auto parsed = url::parse(first_address);
  // An address that looks like a web address but does not parse stops the program instead of
  // falling back to the local page.
  if (!parsed) stop_start_up("invalid start address: " + parsed.error());
  return webshell::WindowUrl::external(std::string(parsed->href()));
}

webshell::WindowSpec main_window_spec(webshell::WindowUrl url, std::string title, const std::string& start_url,
                                      const std::string& boot_lang) {
  webshell::WindowSpec spec;
  spec.label = "main";
  spec.url = std::move(url);
  spec.title = std::move(title);
  spec.inner_size = main_window_restored_size;
  spec.min_inner_size = main_window_min_size;
  spec.maximized = true;
  spec.visible = true;
  spec.init_script = main_window_init_script(start_url, boot_lang);
  return spec;
}

Status setup_app(webshell::App& app, SetupCapture capture) {
  register_update_slot(app);
  const std::string first_address = decide_first_address(capture.start_url);
  webshell::WindowUrl url = main_window_url(first_address);
  const std::string boot_lang = installer_language(capture.installer);
  // capture.window_title is moved away here, while capture.start_url is only read and stays valid
  // for the two attach calls.
  auto window = app.build_window(
      main_window_spec(std::move(url), std::move(capture.window_title), capture.start_url, boot_lang));
  if (!window) return fail(window.take_error());
  attach_offline_page(*window, capture.start_url);
  attach_signout_watch(*window, capture.start_url);
  return {};
}

}  // namespace orvex
