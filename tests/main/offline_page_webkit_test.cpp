// The offline page in a real web view: shown on failed loads and 4xx main
// documents, skipped for cancelled loads, and retrying the start address.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "local_http_server.h"
#include "startup/init_script.h"
#include "startup/offline_page_install.h"
#include "startup/window_title.h"
#include "test_web_view.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::LocalHttpServer;
using testing::TestWebView;

const std::string panel_page = "<!doctype html><title>panel</title><p>panel</p>";
const std::string status_prefix = "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error ";

// Each test gets its own view. The handlers are installed before the load that is to fail, because
// they answer that view's load signals.
class OfflinePageTest : public ::testing::Test {
 protected:
  void install(const std::string& retry) { install_offline_page(view_.view(), std::string(persian_title), retry); }

  // Polls for both the retry button and the global U, so another document in the view does not
  // count. The 1 s limit on each script lets the poll go on when a document being replaced gives
  // no answer.
  bool offline_page_shown() {
    return view_.wait_until([&] {
      return !view_.is_loading() &&
             view_.run("return !!document.getElementById('r') && typeof U === 'string';", 1s) == "true";
    }, 15s);
  }

  // As JSON text, the way run() answers.
  std::string status_line() { return view_.run("return document.querySelector('small').textContent;").value_or(""); }
  // The quotes belong to the JSON text: status 12 is compared as the whole string ending in "error
  // 12\"", so 1 cannot pass for 12.
  static std::string expected_status(int status) { return "\"" + status_prefix + std::to_string(status) + "\""; }

  // Starts a server on `port` that serves the panel page for every path.
  std::unique_ptr<LocalHttpServer> serve_panel_on(int port) {
    // A fixed port lets a test bring a server up at the very address that was refused before.
    return std::make_unique<LocalHttpServer>([](const std::string&) { return HttpReply{200, "text/html", panel_page}; },
                                             port);
  }

  bool panel_shown() {
    // The 15 s limit is longer than the page's 10-second timer, so one automatic retry fits into
    // it.
    return view_.wait_until([&] { return !view_.is_loading() && view_.run("return document.title;", 1s) == "\"panel\""; },
                            15s);
  }

  void keep_screenshot(const std::string& name) {
    const char* dir = std::getenv("ORVEX_TEST_OUTPUT");
    const std::filesystem::path out = std::filesystem::path(dir != nullptr ? dir : "test-output");
    std::filesystem::create_directories(out);
    bool done = false;
    cairo_surface_t* surface = nullptr;
    // A lambda turned into a C callback cannot capture, so the two locals are reached through this
    // struct as user data.
    struct Shot {
      bool* done;
      cairo_surface_t** surface;
    } shot{&done, &surface};
    webkit_web_view_get_snapshot(
        view_.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto& s = *static_cast<Shot*>(data);
          *s.surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          *s.done = true;
        },
        &shot);
    view_.wait_until([&] { return done; });
    // The finish call drops its error, so a failed snapshot shows only as a null surface. ASSERT
    // leaves just this helper; the calling test goes on.
    ASSERT_NE(surface, nullptr);
    cairo_surface_write_to_png(surface, (out / name).c_str());
    // The finish call hands over a reference to the surface, which is released here after the file
    // is written.
    cairo_surface_destroy(surface);
  }

  TestWebView view_;
};

TEST_F(OfflinePageTest, RefusedServerShowsThePageAndTheRetryAddressSurvivesVerbatim) {
  const int port = testing::refused_port();
  // The quote, the tag and the closing script tag would each break a page that pasted the address
  // into its script unescaped.
  const std::string retry =
      "http://127.0.0.1:" + std::to_string(port) + "/app/legislation?standalone=1&sv=1.0.0.2&q=%22\"<b>'&x=</script>";
  install(retry);
  view_.load(retry);
  ASSERT_TRUE(offline_page_shown());
  EXPECT_EQ(status_line(), expected_status(12));
  // The view's own address is not the failed one, so the page can retry only from the address kept
  // in U.
  EXPECT_EQ(view_.uri(), "about:blank");
  // Only the double quote gains a backslash, from the JSON text of run(). "%22" stays encoded and
  // "</script>" comes back whole, although the page source spells its "<" as an escape.
  EXPECT_EQ(view_.run("return U;"), "\"" + std::string("http://127.0.0.1:") + std::to_string(port) +
                                        "/app/legislation?standalone=1&sv=1.0.0.2&q=%22\\\"<b>'&x=</script>\"");
  EXPECT_EQ(view_.run("return [document.title, document.querySelector('h1').textContent, "
                      "document.documentElement.lang, document.documentElement.dir, "
                      "getComputedStyle(document.body).backgroundColor];"),
            "[\"" + std::string(persian_title) + "\",\"" + std::string(persian_title) +
                "\",\"fa\",\"rtl\",\"rgb(11, 18, 32)\"]");
  keep_screenshot("offline-page.png");
}

TEST_F(OfflinePageTest, EscapesTheTitle) {
  install_offline_page(view_.view(), "a & <b> \"c\"", "http://127.0.0.1:" + std::to_string(testing::refused_port()));
  view_.load("http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/");
  ASSERT_TRUE(offline_page_shown());
  EXPECT_EQ(view_.run("return [document.title, document.querySelector('h1').textContent];"),
            "[\"a & <b> \\\"c\\\"\",\"a & <b> \\\"c\\\"\"]");
}

TEST_F(OfflinePageTest, ReturnsToThePanelWithinOneRetryOnceTheServerIsBack) {
  const int port = testing::refused_port();
  const std::string retry = "http://127.0.0.1:" + std::to_string(port) + "/app/legislation?standalone=1";
  install(retry);
  view_.load(retry);
  ASSERT_TRUE(offline_page_shown());
  // Started only after the page is up, so the first load was surely refused and the panel can come
  // only from a retry.
  const auto server = serve_panel_on(port);
  ASSERT_TRUE(panel_shown());
  EXPECT_EQ(view_.uri(), retry);
  // One entry means one retry: the refused attempt never reached this server, and the query
  // arrived intact.
  EXPECT_EQ(server->requests(), std::vector<std::string>{"/app/legislation?standalone=1"});
}

TEST_F(OfflinePageTest, RetryButtonNavigatesAtOnce) {
  const int port = testing::refused_port();
  const std::string retry = "http://127.0.0.1:" + std::to_string(port) + "/app/legislation";
  install(retry);
  view_.load(retry);
  ASSERT_TRUE(offline_page_shown());
  const auto server = serve_panel_on(port);
  view_.run("document.getElementById('r').click(); return true;");
  // Well before the page's own 10-second timer.
  EXPECT_TRUE(view_.wait_until([&] { return view_.uri() == retry && !view_.is_loading(); }, 5s));
}

TEST_F(OfflinePageTest, StillRefusedGivesAFreshPage) {
  const std::string retry = "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/";
  install(retry);
  view_.load(retry);
  ASSERT_TRUE(offline_page_shown());
  // The mark lives on the window object of the current document. A new document starts without it,
  // which tells a fresh offline page from the old one still standing.
  view_.run("window.firstCopy = true; document.getElementById('r').click(); return true;");
  ASSERT_TRUE(view_.wait_until([&] { return view_.run("return window.firstCopy === undefined && !!window.U;") == "true"; }));
  EXPECT_EQ(status_line(), expected_status(12));
}

// The 404 is replaced by the offline page, while the 500 keeps the server's own document.
TEST_F(OfflinePageTest, ClientErrorMainDocumentCountsAsFailedWithStatus0) {
  LocalHttpServer server([](const std::string& target) {
    if (target == "/missing") return HttpReply{404, "text/html", "<title>gone</title>"};
    if (target == "/broken") return HttpReply{500, "text/html", "<title>broken</title>"};
    return HttpReply{200, "text/html", panel_page};
  });
  install(server.origin() + "/");
  view_.load(server.origin() + "/missing");
  ASSERT_TRUE(offline_page_shown());
  EXPECT_EQ(status_line(), expected_status(0));

  ASSERT_TRUE(view_.load_and_wait(server.origin() + "/broken"));
  // Leaves time for a late offline page to replace the document before its title is read.
  view_.settle(300ms);
  EXPECT_EQ(view_.run("return document.title;"), "\"broken\"");
}

TEST_F(OfflinePageTest, ACancelledLoadLeavesTheWindowAlone) {
  LocalHttpServer server([](const std::string& target) {
    // Holds the reply back long enough for the stop below to hit a load still under way.
    if (target == "/slow") std::this_thread::sleep_for(1500ms);
    return HttpReply{200, "text/html", panel_page};
  });
  install(server.origin() + "/");
  view_.load(server.origin() + "/slow");
  // The request must have arrived first; stopping earlier could cancel a load that never reached
  // the server.
  ASSERT_TRUE(view_.wait_until([&] { return !server.requests().empty(); }));
  webkit_web_view_stop_loading(view_.view());
  ASSERT_TRUE(view_.wait_until([&] { return !view_.is_loading(); }));
  EXPECT_EQ(view_.run("return !!document.getElementById('r');"), "false");
  ASSERT_TRUE(view_.load_and_wait(server.origin() + "/fast"));
  // A late reaction to the cancelled load would show within this wait, by replacing /fast.
  view_.settle(1500ms);
  EXPECT_EQ(view_.uri(), server.origin() + "/fast");
  EXPECT_EQ(view_.run("return !!document.getElementById('r');"), "false");
}


// A TLS server on loopback with a self-signed certificate for 127.0.0.1,
// which no one trusts: python3's ssl module and openssl, both test packages.
class UntrustedTlsServer {
 public:
  UntrustedTlsServer() {
    dir_ = std::filesystem::temp_directory_path() / ("orvex-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The subjectAltName matches the host, so the missing trust is the fault left to report. A
    // wrong name would take precedence and give status 1 instead of 5.
    const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                  "-addext subjectAltName=IP:127.0.0.1 -keyout " + (dir_ / "key.pem").string() +
                                  " -out " + (dir_ / "cert.pem").string() + " >/dev/null 2>&1";
    // Leaves pid_ at -1 and listening_ false, so ready() reports the failure and the destructor
    // only removes the directory.
    if (std::system(make_cert.c_str()) != 0) return;
    port_ = testing::refused_port();
    const std::string serve =
        "import http.server, ssl\n"
        "s = http.server.HTTPServer(('127.0.0.1', " + std::to_string(port_) + "), http.server.SimpleHTTPRequestHandler)\n"
        "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain('" + (dir_ / "cert.pem").string() + "', '" +
        (dir_ / "key.pem").string() + "')\n"
        "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
        "s.serve_forever()\n";
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete before the child reads it.
    std::ofstream(dir_ / "serve.py") << serve;
    pid_ = ::fork();
    // If python3 cannot be started, _exit ends the child at once, without running the test
    // program's exit handlers or going on with its tests.
    if (pid_ == 0) {
      ::execlp("python3", "python3", (dir_ / "serve.py").c_str(), nullptr);
      ::_exit(127);
    }
    listening_ = wait_until_listening();
  }
  ~UntrustedTlsServer() {
    // The guard matters because kill() with -1 would signal every process it may reach. Waiting
    // reaps the child before its files are removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  bool ready() const { return listening_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  // Until a connection to the port is accepted, or the server has ended.
  bool wait_until_listening() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (std::chrono::steady_clock::now() < deadline) {
      // Each try takes a new socket, since a socket whose connect failed cannot portably be used
      // again.
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (connected) return true;
      // With WNOHANG, 0 means the child still runs. Any other result ends the wait early, and
      // clearing pid_ keeps the destructor from signalling a process number that may have been
      // reused.
      if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool listening_ = false;
};

TEST_F(OfflinePageTest, UntrustedCertificateShowsStatus5) {
  UntrustedTlsServer server;
  ASSERT_TRUE(server.ready()) << "the TLS server on " << server.origin() << " never listened";
  install(server.origin() + "/");
  view_.load(server.origin() + "/");
  ASSERT_TRUE(offline_page_shown());
  EXPECT_EQ(status_line(), expected_status(5));
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

// With the main window's bridge script in every document, as in the program.
TEST(OfflinePageWithBridge, StaysUntilItsRetry) {
  const int port = testing::refused_port();
  LocalHttpServer server([](const std::string&) { return HttpReply{200, "text/html", panel_page}; });
  // This server answers throughout, so a retry would succeed at once and leaving the offline page
  // early would show in the address.
  const std::string start = server.origin() + "/app/legislation?standalone=1";
  TestWebView view({main_window_init_script(start, "")});
  install_offline_page(view.view(), "t", start);
  ASSERT_TRUE(view.load_and_wait(start));
  const int loads_before = view.finished_loads();
  view.load("http://127.0.0.1:" + std::to_string(port) + "/");
  // Waits for two further finished loads, so that it does not end between the failed load and the
  // page that replaces it.
  ASSERT_TRUE(view.wait_until([&] { return view.finished_loads() >= loads_before + 2 && !view.is_loading(); }));
  // Well short of the 10-second timer: if the page is gone after 2 s, something other than its
  // timer, such as the bridge script, moved it.
  view.settle(2s);
  EXPECT_EQ(view.uri(), "about:blank");
  EXPECT_EQ(view.run("return !!document.getElementById('r');"), "true");
}

}  // namespace
}  // namespace orvex
