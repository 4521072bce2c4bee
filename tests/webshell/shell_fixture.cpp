/*
 * Runs a shell around a test body, serves pages to it over loopback HTTP, and lets the body open,
 * navigate and query windows. run_shell ties the caller's ShellSetup to a Builder by reference, so
 * permission asks and requests land in the test's own object, which must outlive the run. The
 * window helpers learn whether a page is ready by running scripts in it. PageServer answers on a
 * thread of its own from construction to destruction.
 */
#include "shell_fixture.h"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace orvex::webshell::test {
namespace {

// Cookies, storage and caches of test pages go to a folder of this run, not
// to the user's data folders.
struct PrivateDataFolders {
  PrivateDataFolders() {
    // A death test's child runs with its parent's folders and leaves them be.
    const char* inherited = std::getenv("XDG_DATA_HOME");
    if (inherited && std::string_view(inherited).find("/webshell-test-") != std::string_view::npos) return;
    char folder[] = "/tmp/webshell-test-XXXXXX";
    if (!mkdtemp(folder)) return;
    root = folder;
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  }
  ~PrivateDataFolders() {
    std::error_code ignored;
    // root stays empty when the folder was inherited or could not be made, so only the process
    // that made a folder deletes it.
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
} private_data_folders;

}  // namespace

std::string brotli_compress(std::string_view raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  // Capacity going in, compressed length coming out; the buffer is then cut to it.
  std::size_t size = out.size();
  bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                  reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                                  reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

PageServer::PageServer(std::map<std::string, Page> pages) : pages_(std::move(pages)) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind takes a free one and getsockname reads back which. The thread starts
  // after that, because serve uses the port and the listener.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener_, 16), 0);
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The thread is joined before the listener closes, since it polls that descriptor. An idle thread
// notices the flag within the 50 ms poll timeout.
PageServer::~PageServer() {
  stopping_ = true;
  thread_.join();
  close(listener_);
}

std::string PageServer::address(std::string_view path, std::string_view host) const {
  return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

void PageServer::serve() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string path;
    // In "GET /linked?3 HTTP/1.1" the spaces are at 3 and 13, so 9 characters from 4 give
    // "/linked?3"; without its query that is looked up as "/linked".
    if (auto space = request.find(' '); space != std::string::npos)
      path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    if (auto query = path.find('?'); query != std::string::npos) path.resize(query);
    auto page = pages_.find(path);
    std::string response;
    if (page == pages_.end()) {
      response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      std::string body = page->second.body;
      // Lets a page name its own server, whose port is known only once bound. Content-Length is
      // taken afterwards, as the replacement can change the size.
      for (auto at = body.find("{PORT}"); at != std::string::npos; at = body.find("{PORT}"))
        body.replace(at, 6, std::to_string(port_));
      response = "HTTP/1.0 200 OK\r\nContent-Type: " + page->second.content_type +
                 "\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    }
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a client that hung
    // up an error instead of a SIGPIPE.
    for (std::size_t sent = 0; sent < response.size();) {
      ssize_t put = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) break;
      sent += static_cast<std::size_t>(put);
    }
    close(client);
  }
}

Result<int> run_shell(ShellSetup& setup, std::function<void(App&)> body) {
  Builder builder;
  builder.context.product_name = "Webshell-test";
  builder.context.identifier = "io.orvex.webshell.test";
  builder.context.package = {"Webshell-test", "2.3.4", "Orvex", "test shell", "webshell_test"};
  for (auto& [path, raw] : setup.raw_assets) builder.context.assets[path] = brotli_compress(raw);
  builder.context.permissions = [&setup](std::string_view key, std::string_view window, std::string_view webview,
                                         const CallOrigin& origin) {
    PermissionAsk ask{std::string(key), std::string(window), std::string(webview), origin};
    // Recorded before allow decides, so refused asks are kept as well.
    setup.asks.push_back(ask);
    return setup.allow(ask);
  };
  builder.handler = [&setup](Request& request) { return setup.handler(request); };
  builder.setup = [body = std::move(body)](App& app) {
    // A failed ASSERT in body returns only from body, so request_exit still follows and the run
    // can end.
    app.post([app, body]() mutable {
      body(app);
      app.request_exit(0);
    });
    return Status();
  };
  return run(std::move(builder));
}

// Asks for the page API as well as a complete document, so a page without the API never counts as
// loaded. An evaluation that fails or times out only means another try.
bool wait_loaded(const Window& window) {
  bool loaded = false;
  return testing::spin_until([&] {
    if (loaded) return true;
    auto ready = testing::evaluate_now(
        window, "return document.readyState === 'complete' && typeof window.__ORVEX_SHELL__ === 'object';",
        std::chrono::seconds(1));
    loaded = ready && *ready == Json(true);
    return loaded;
  });
}

// Marks the old window object; a new document comes without the mark. Otherwise the old page,
// still complete, could pass for the new one. The address must be written exactly as url() reports
// it, or the wait ends in false.
bool navigate_and_wait(const Window& window, const std::string& address) {
  if (!testing::evaluate_now(window, "window.__previousDocument = true; return true;")) return false;
  if (!window.navigate(address)) return false;
  return testing::spin_until([&] {
    auto fresh = testing::evaluate_now(window, "return !window.__previousDocument;", std::chrono::seconds(1));
    return fresh && *fresh == Json(true) && window.url().value_or("") == address && wait_loaded(window);
  });
}

Window open_window(App& app, std::string label, WindowUrl url, std::string init_script) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  // label has been moved from by now, so the title is read from spec.
  spec.title = spec.label;
  spec.inner_size = LogicalSize{640, 480};
  spec.init_script = std::move(init_script);
  auto window = app.build_window(std::move(spec));
  EXPECT_TRUE(window) << (window ? "" : window.error());
  EXPECT_TRUE(wait_loaded(*window));
  return *window;
}

// An error comes back as a string, so a comparison with the expected value fails with the message
// in view.
Json evaluated(const Window& window, const std::string& body) {
  auto result = testing::evaluate_now(window, body);
  return result ? *result : Json("script error: " + result.error());
}

Json settle(const Window& window, const std::string& promise_expression, std::chrono::milliseconds patience) {
  auto result = testing::evaluate_now(window,
                                      "try { return { ok: await (" + promise_expression +
                                          ") ?? null }; } catch (e) { return { err: String(e) }; }",
                                      patience);
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result ? *result : Json(nullptr);
}

}  // namespace orvex::webshell::test
