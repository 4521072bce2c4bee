#include "shell_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "commands/dispatch.h"
#include "manifest/app_context.h"
#include "manifest/shell_context.h"
#include "shell_setup/setup_app.h"
#include "signin/cli_actions.h"
#include "startup/env_defaults.h"
#include "startup/start_url.h"
#include "startup/window_title.h"
#include "webshell/webshell.h"


namespace orvex {

namespace {

constexpr std::size_t context_thread_stack = 8u * 1024 * 1024;

[[noreturn]] void stop_start_up(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Ends the process after the event loop has ended and the shell has cleaned
// up. Task workers, blocking jobs and the exit thread may still be running,
// so no static destructor may run beside them: the streams are flushed by
// hand and the process ends without exit()'s clean-up.
[[noreturn]] void end_after_loop(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

struct ContextJob {
  manifest::EmbeddedAssets assets;
  std::optional<manifest::AppContext> result;
};

manifest::AppContext context_thread(manifest::EmbeddedAssets assets) {
  return manifest::build_app_context(std::move(assets));
}

// The manifest's construction is deep; its thread gets a stack of its own
// size instead of the main thread's, and the main thread waits for it.
#ifdef _WIN32
DWORD WINAPI context_thread_entry(LPVOID raw) {
  auto& job = *static_cast<ContextJob*>(raw);
  job.result = context_thread(std::move(job.assets));
  return 0;
}

manifest::AppContext build_context_on_own_thread(manifest::EmbeddedAssets assets) {
  ContextJob job{std::move(assets), std::nullopt};
  HANDLE thread = CreateThread(nullptr, context_thread_stack, context_thread_entry, &job,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    stop_start_up("unable to create thread with 8MiB stack: error " + std::to_string(GetLastError()));
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return std::move(*job.result);
}
#else
void* context_thread_entry(void* raw) {
  auto& job = *static_cast<ContextJob*>(raw);
  pthread_setname_np(pthread_self(), "orvex-context");
  job.result = context_thread(std::move(job.assets));
  return nullptr;
}

manifest::AppContext build_context_on_own_thread(manifest::EmbeddedAssets assets) {
  ContextJob job{std::move(assets), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, context_thread_stack);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attributes, context_thread_entry, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) stop_start_up(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}
#endif

// glibc gives a thread that finds the arenas in use a new arena of its own,
// up to eight per core, and an arena never goes away: what its threads freed
// stays with it. The blocking pool's bursts (up to 64 threads waiting on the
// credential store or the network at once) would each leave arenas behind
// that hold memory for the rest of the run. A few arenas serve threads that
// mostly wait. A user's own MALLOC_ARENA_MAX (or tunable) is left to win.
constexpr int malloc_arenas = 4;

void bound_malloc_arenas() {
#ifdef __GLIBC__
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr && std::getenv("GLIBC_TUNABLES") == nullptr)
    mallopt(M_ARENA_MAX, malloc_arenas);
#endif
}

InstallerIdentity installer_identity(const manifest::AppContext& context) {
  const auto& identity = context.config.identity;
  return {identity.publisher, identity.identifier, identity.product_name};
}

}  // namespace

void shell_main(int argc, char** argv) {
  bound_malloc_arenas();
  std::vector<std::string> args(argv, argv + argc);
  if (const auto code = signin::run_cli_action(args)) {
    std::fflush(stdout);
    std::exit(*code);
  }
  apply_webkit_env_defaults();
  const std::string start_url = choose_start_url(args);
  args.clear();
  std::string title = window_title();

  webshell::Builder builder;
  SetupCapture capture{std::move(title), start_url, {}};
  const manifest::AppContext context = build_context_on_own_thread(manifest::embedded_assets());
  capture.installer = installer_identity(context);
  builder.context = manifest::shell_context(context);
  builder.handler = dispatch_command_entry;
  builder.setup = [capture = std::move(capture)](webshell::App& app) mutable {
    return setup_app(app, std::move(capture));
  };

  auto code = webshell::run(std::move(builder));
  if (!code) stop_start_up("error while running orvex desktop shell: " + code.error());
  end_after_loop(*code);
}

}  // namespace orvex
