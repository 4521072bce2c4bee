// Running a real shell inside a test: a context with Brotli-packed pages, a
// permission table and a handler chosen by the test, and a loopback HTTP
// server for remote pages.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "webshell/webshell.h"
#include "webshell_testing.h"

namespace orvex::webshell::test {

std::string brotli_compress(std::string_view raw);

// A tiny HTTP/1.0 server on 127.0.0.1 serving fixed pages by path; "{PORT}"
// in a body becomes the server's port.
class PageServer {
 public:
  struct Page {
    std::string content_type;
    std::string body;
  };
  explicit PageServer(std::map<std::string, Page> pages);
  ~PageServer();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path; `host` may be "localhost" for a second origin.
  std::string address(std::string_view path, std::string_view host = "127.0.0.1") const;

 private:
  void serve();
  std::map<std::string, Page> pages_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct PermissionAsk {
  std::string key, window_label, webview_label;
  CallOrigin origin;
};

struct ShellSetup {
  std::map<std::string, std::string> raw_assets;  // path -> uncompressed bytes
  // Allowed when it answers true; every ask is recorded in `asks`.
  std::function<bool(const PermissionAsk&)> allow = [](const PermissionAsk&) { return true; };
  CommandHandler handler = [](Request&) { return false; };
  std::vector<PermissionAsk> asks;
};

// Runs the shell; `body` runs on the event loop once it is running. The loop
// ends with `body`'s return (request_exit(0)) unless `body` ended it itself.
Result<int> run_shell(ShellSetup& setup, std::function<void(App&)> body);

// Builds a window on a local page and waits until its page has loaded.
Window open_window(App& app, std::string label, WindowUrl url, std::string init_script = {});

// Waits until the window's page is loaded and the page API is present.
bool wait_loaded(const Window& window);

// Navigates and waits until the new document has loaded.
bool navigate_and_wait(const Window& window, const std::string& address);

// The result of testing::evaluate_now, or the text "script error: ..." when it fails.
Json evaluated(const Window& window, const std::string& body);

// The settled value of a page promise expression: {"ok": value} or {"err": reason}.
// `patience` only guards against a promise that never settles.
Json settle(const Window& window, const std::string& promise_expression,
            std::chrono::milliseconds patience = std::chrono::seconds(20));

}  // namespace orvex::webshell::test
