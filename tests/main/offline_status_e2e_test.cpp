// The status number on the offline page for each way the platform's server
// can fail to answer, as WebKit really reports it: the stand-in server's
// faults, an unresolvable name and a certificate for other names.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <functional>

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

struct FaultCase {
  const char* name;
  std::function<Status(const StandIn&)> inject;
  const char* address;
  int status;  // WebView2's web error status, as the page's small line shows it
};

Status nothing(const StandIn&) { return {}; }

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

class OfflineStatus : public e2e::StandInTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(OfflineStatus, ShowsWebView2sNumberForTheFault) {
  const FaultCase& c = GetParam();
  auto injected = c.inject(standin_);
  ASSERT_TRUE(injected) << injected.error();
  TestWebView view;
  install_offline_page(view.view(), "t", panel);
  view.load(c.address);
  const auto small_line = [&] {
    return view.run("return document.getElementById('r') ? document.querySelector('small').textContent : '';", 1s)
        .value_or("");
  };
  std::string shown;
  ASSERT_TRUE(view.wait_until([&] { return !(shown = small_line()).empty() && shown != "\"\""; }, 60s))
      << "no offline page; the view shows " << view.uri();
  EXPECT_EQ(shown, "\"\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error " + std::to_string(c.status) + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    StandInFaults, OfflineStatus,
    ::testing::Values(
        FaultCase{"refused", [](const StandIn& s) { return e2e::set_listening(s, false); }, panel, 12},
        FaultCase{"unresolved", nothing, "https://unresolved.orvex.ir/app/legislation", 13},
        // GnuTLS reports a reset before the server's first TLS record as a peer
        // that does not speak TLS.
        FaultCase{"reset_in_handshake", [](const StandIn& s) { return e2e::set_fault(s, e2e::ServerFault::reset); },
                  panel, 8},
        FaultCase{"garbage_in_handshake",
                  [](const StandIn& s) { return e2e::set_fault(s, e2e::ServerFault::garbage); }, panel, 16},
        FaultCase{"reset_after_request", [](const StandIn& s) { return route_fault(s, "reset"); }, panel, 10},
        FaultCase{"closed_without_reply", [](const StandIn& s) { return route_fault(s, "close"); }, panel, 9},
        // The test CA signed the server's certificate for the platform's names only.
        FaultCase{"certificate_for_other_names", nothing, "https://localhost/app/legislation", 1},
        FaultCase{"connect_timed_out", blackhole_with_short_connect_timeout, panel, 7}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvex
