// The status number on the offline page for each way the platform's server
// can fail to answer, as WebKit really reports it: the stand-in server's
// faults, an unresolvable name and a certificate for other names.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "startup/offline_page_install.h"
#include "standin_fixture.h"
#include "test_web_view.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using e2e::StandIn;
using testing::TestWebView;

constexpr const char* panel = "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2";

// What WebKit reported for the failed load ("DOMAIN CODE", or "tls-error
// FLAGS") and the status the page must show for it.
struct Outcome {
  std::string report;
  int status;
};

struct FaultCase {
  const char* name;
  std::function<Status(const StandIn&)> inject;
  const char* address;
  // A fault that the client can meet at more than one moment of its
  // connection has an outcome for each.
  std::vector<Outcome> outcomes;
};

Status nothing(const StandIn&) { return {}; }

std::function<Status(const StandIn&)> server_fault(e2e::ServerFault fault) {
  return [fault](const StandIn& s) { return e2e::set_fault(s, fault); };
}

Status route_fault(const StandIn& standin, const std::string& fault) {
  e2e::Route route;
  route.prefix = "/app/";
  route.fault = fault;
  auto id = e2e::set_route(standin, route);
  if (!id) return fail(id.error());
  return {};
}

// WebKit sets no connect time-out of its own: the kernel gives up on a
// connect that is never answered after its SYN retries (two minutes by
// default, 3 s with one retry).
Status blackhole_with_short_connect_timeout(const StandIn& standin) {
  if (!e2e::inside_run_e2e()) return fail("not inside run-e2e's private network namespace");
  std::ofstream("/proc/sys/net/ipv4/tcp_syn_retries") << "1\n";
  std::ifstream check("/proc/sys/net/ipv4/tcp_syn_retries");
  int retries = 0;
  if (!(check >> retries) || retries != 1) return fail("could not shorten net.ipv4.tcp_syn_retries");
  return e2e::set_fault(standin, e2e::ServerFault::blackhole);
}

// Records the first failure WebKit reports on the view; connected before the
// offline page's handlers, so it sees the failure before they answer it.
struct FailureRecorder {
  std::string report;

  void attach(WebKitWebView* view) {
    g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                                          gpointer self) -> gboolean {
                       auto& recorder = *static_cast<FailureRecorder*>(self);
                       if (recorder.report.empty()) {
                         recorder.report = std::string(g_quark_to_string(error->domain)) + " " +
                                           std::to_string(error->code);
                       }
                       return FALSE;
                     }),
                     this);
    g_signal_connect(view, "load-failed-with-tls-errors",
                     G_CALLBACK(+[](WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags flags,
                                    gpointer self) -> gboolean {
                       auto& recorder = *static_cast<FailureRecorder*>(self);
                       if (recorder.report.empty()) recorder.report = "tls-error " + std::to_string(flags);
                       return FALSE;
                     }),
                     this);
  }
};

class OfflineStatus : public e2e::StandInTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(OfflineStatus, ShowsWebView2sNumberForTheFault) {
  const FaultCase& c = GetParam();
  auto injected = c.inject(standin_);
  ASSERT_TRUE(injected) << injected.error();
  TestWebView view;
  FailureRecorder failure;
  failure.attach(view.view());
  install_offline_page(view.view(), "t", panel);
  view.load(c.address);
  const auto small_line = [&] {
    return view.run("return document.getElementById('r') ? document.querySelector('small').textContent : '';", 1s)
        .value_or("");
  };
  std::string shown;
  ASSERT_TRUE(view.wait_until([&] { return !(shown = small_line()).empty() && shown != "\"\""; }, 60s))
      << "no offline page; the view shows " << view.uri();
  const auto outcome = std::find_if(c.outcomes.begin(), c.outcomes.end(),
                                    [&](const Outcome& o) { return o.report == failure.report; });
  ASSERT_NE(outcome, c.outcomes.end()) << "WebKit reported " << failure.report;
  EXPECT_EQ(shown, "\"\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error " + std::to_string(outcome->status) + "\"")
      << "for " << failure.report;
}

INSTANTIATE_TEST_SUITE_P(
    StandInFaults, OfflineStatus,
    ::testing::Values(
        FaultCase{"refused", [](const StandIn& s) { return e2e::set_listening(s, false); }, panel,
                  {{"g-io-error-quark 39", 12}}},
        // Without a name server in the test's namespace the lookup fails as temporary.
        FaultCase{"unresolved", nothing, "https://unresolved.orvex.ir/app/legislation",
                  {{"g-resolver-error-quark 0", 13}, {"g-resolver-error-quark 1", 13}}},
        // Seen while still connecting, the reset fails the connect; seen in the
        // handshake, GnuTLS takes the peer for one that does not speak TLS.
        FaultCase{"reset_at_accept", server_fault(e2e::ServerFault::reset_at_accept), panel,
                  {{"g-io-error-quark 44", 10}, {"g-tls-error-quark 3", 8}}},
        FaultCase{"reset_after_hello", server_fault(e2e::ServerFault::reset_after_hello), panel,
                  {{"g-tls-error-quark 3", 8}}},
        FaultCase{"garbage_in_handshake", server_fault(e2e::ServerFault::garbage), panel,
                  {{"g-tls-error-quark 1", 16}}},
        FaultCase{"reset_after_request", [](const StandIn& s) { return route_fault(s, "reset"); }, panel,
                  {{"g-io-error-quark 44", 10}}},
        FaultCase{"closed_without_reply", [](const StandIn& s) { return route_fault(s, "close"); }, panel,
                  {{"g-io-error-quark 34", 9}}},
        // The test CA signed the server's certificate for the platform's names only.
        FaultCase{"certificate_for_other_names", nothing, "https://localhost/app/legislation",
                  {{"tls-error " + std::to_string(G_TLS_CERTIFICATE_BAD_IDENTITY), 1}}},
        FaultCase{"connect_timed_out", blackhole_with_short_connect_timeout, panel, {{"g-io-error-quark 24", 7}}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvex
