// A bare WebKitGTK window against the stand-in server: the panel page loads
// from the platform's address, and the server's faults reach WebKit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "standin_fixture.h"

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPanelAddress = "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2";

class WebKitSmoke : public StandInTest {
 protected:
  std::unique_ptr<ChildProcess> open_browser(const std::string& address) {
    const char* browser = std::getenv("ORVEX_SMOKE_BROWSER");
    EXPECT_NE(browser, nullptr) << "ORVEX_SMOKE_BROWSER is not set";
    if (browser == nullptr) return nullptr;
    auto child = ChildProcess::start({browser, {address}, {}, {}, "browser"});
    EXPECT_TRUE(child) << child.error();
    return child ? std::move(*child) : nullptr;
  }
};

TEST_F(WebKitSmoke, LoadsThePanelPageFromTheStandInServer) {
  auto browser = open_browser(kPanelAddress);
  ASSERT_NE(browser, nullptr);

  auto finished = browser->wait_for_line(Stream::out, std::string("load-finished ") + kPanelAddress, 60s);
  ASSERT_TRUE(finished) << finished.error();
  auto result = wait_result(standin_, 30s);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->host, "app.orvex.ir");
  EXPECT_EQ(result->name, "panel-load");
  auto report = nlohmann::json::parse(result->body, nullptr, false);
  ASSERT_TRUE(report.is_object()) << result->body;
  EXPECT_EQ(report.value("href", ""), kPanelAddress);

  auto log = requests(standin_);
  ASSERT_TRUE(log) << log.error();
  auto page = std::find_if(log->begin(), log->end(), [](const LoggedRequest& r) {
    return r.method == "GET" && r.host == "app.orvex.ir" && r.path == "/app/legislation";
  });
  ASSERT_NE(page, log->end());
  EXPECT_EQ(page->query, "standalone=1&sv=1.0.0.2");
  EXPECT_NE(header_value(page->headers, "User-Agent").find("AppleWebKit"), std::string::npos);

  auto shot = take_screenshot("panel-loaded");
  EXPECT_TRUE(shot) << shot.error();
}

TEST_F(WebKitSmoke, RunsTheTestsStepsInTheDriverPage) {
  Route page;
  page.path = "/app/legislation";
  page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  page.body = driver_page("<p id=\"greeting\">hello</p>");
  ASSERT_TRUE(set_route(standin_, page));
  auto browser = open_browser(kPanelAddress);
  ASSERT_NE(browser, nullptr);
  auto ready = wait_result_named(standin_, "main-ready", 60s);
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_NE(ready->body.find(kPanelAddress), std::string::npos) << ready->body;

  EXPECT_EQ(run_in_page(standin_, "main", "return document.getElementById('greeting').textContent + (1 + 2);")
                .value_or(nullptr),
            (nlohmann::json{{"ok", "hello3"}}));
  EXPECT_EQ(run_in_page(standin_, "main", "await null; throw new Error('boom');").value_or(nullptr),
            (nlohmann::json{{"error", "Error: boom"}}));

  // The old document's pending poll must not swallow the step meant for the new one.
  ASSERT_TRUE(run_in_page(standin_, "main", "setTimeout(() => location.reload(), 100); return 1;"));
  ASSERT_TRUE(wait_result_named(standin_, "main-ready", 30s));
  EXPECT_EQ(run_in_page(standin_, "main", "return performance.getEntriesByType('navigation')[0].type;")
                .value_or(nullptr),
            (nlohmann::json{{"ok", "reload"}}));

  auto log = requests(standin_);
  ASSERT_TRUE(log) << log.error();
  EXPECT_TRUE(std::none_of(log->begin(), log->end(), [](const LoggedRequest& r) {
    return r.path.rfind("/__e2e/next-step/", 0) == 0;
  })) << "the driver's polls stay out of the log";
}

struct FaultCase {
  const char* name;
  std::function<Status(const StandIn&)> inject;
  const char* address;
  const char* failure_line;  // "load-failed" or "tls-error"
  // What follows the address on that line ("DOMAIN CODE MESSAGE", or the
  // certificate flags) starts with one of these. A fault that the client can
  // meet at more than one moment of its connection lists what WebKit reports
  // at each.
  std::vector<std::string> reports;
};

class WebKitFault : public WebKitSmoke, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WebKitFault, ReachesWebKitAsAFailedLoad) {
  const FaultCase& c = GetParam();
  auto injected = c.inject(standin_);
  ASSERT_TRUE(injected) << injected.error();
  auto browser = open_browser(c.address);
  ASSERT_NE(browser, nullptr);

  const std::string failure = std::string(c.failure_line) + " " + c.address + " ";
  auto line = browser->wait_for_line(Stream::out, failure, 60s);
  ASSERT_TRUE(line) << line.error();
  const std::string report = line->substr(line->find(failure) + failure.size());
  EXPECT_TRUE(std::any_of(c.reports.begin(), c.reports.end(),
                          [&](const std::string& expected) { return report.rfind(expected, 0) == 0; }))
      << report;
  // The failed load ends; the browser shows no error page and loads nothing
  // else, so a page that commits can only be the page itself.
  auto finished = browser->wait_for_line(Stream::out, "load-finished", 30s);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(browser->output(Stream::out).find("load-committed"), std::string::npos)
      << "the page itself must not have loaded";
}

Status no_fault(const StandIn&) { return {}; }

Status close_panel_route(const StandIn& standin) {
  Route route;
  route.prefix = "/app/legislation";
  route.fault = "close";
  auto id = set_route(standin, route);
  if (!id) return fail(id.error());
  return {};
}

std::function<Status(const StandIn&)> server_fault(ServerFault fault) {
  return [fault](const StandIn& s) { return set_fault(s, fault); };
}

const std::string reset_while_connecting = "g-io-error-quark 44 Could not connect to app.orvex.ir: Connection reset by peer";
// "Connection reset by peer", or "Broken pipe" when the reset was seen first
// by another call on the socket.
const std::string reset_before_hello = "g-tls-error-quark 3 Peer failed to perform TLS handshake: Error sending data: ";
const std::string reset_after_hello =
    "g-tls-error-quark 3 Peer failed to perform TLS handshake: Error receiving data: Connection reset by peer";

INSTANTIATE_TEST_SUITE_P(
    StandInFaults, WebKitFault,
    ::testing::Values(
        FaultCase{"refused", [](const StandIn& s) { return set_listening(s, false); }, kPanelAddress, "load-failed",
                  {"g-io-error-quark 39 Could not connect to app.orvex.ir: Connection refused"}},
        FaultCase{"reset_at_accept", server_fault(ServerFault::reset_at_accept), kPanelAddress, "load-failed",
                  {reset_while_connecting, reset_before_hello, reset_after_hello}},
        FaultCase{"reset_after_hello", server_fault(ServerFault::reset_after_hello), kPanelAddress, "load-failed",
                  {reset_after_hello}},
        FaultCase{"garbage", server_fault(ServerFault::garbage), kPanelAddress, "load-failed",
                  {"g-tls-error-quark 1 Error performing TLS handshake: An unexpected TLS packet was received."}},
        FaultCase{"closed_without_reply", close_panel_route, kPanelAddress, "load-failed",
                  {"g-io-error-quark 34 Connection terminated unexpectedly"}},
        FaultCase{"host_not_resolved", no_fault, "https://unresolved.orvex.ir/app/legislation", "load-failed",
                  {"g-resolver-error-quark "}},
        // The test CA signed the server's certificate for the platform's names only.
        FaultCase{"name_not_in_certificate", no_fault, "https://localhost/app/legislation", "tls-error",
                  {"2"}}),  // G_TLS_CERTIFICATE_BAD_IDENTITY
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvex::e2e
