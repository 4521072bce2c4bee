// Client of the stand-in platform server's control API, for end-to-end tests
// run under tests/e2e/harness/run-e2e (README.md there documents the API).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvex/result.h"

namespace orvex::e2e {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One canned reply. Exactly one of `path` (the whole path, without the query)
// and `prefix` is set. The newest matching route wins.
struct Route {
  std::string method = "*";
  std::string path;
  std::string prefix;
  std::string host;   // empty: every host
  int status = 200;
  Headers headers;
  std::string body;
  int delay_ms = 0;
  std::string fault;  // "", "stall", "stall-body", "reset", "garbage", "close"
  int times = 0;      // served this many times, then removed; 0: kept
};

// Faults of the whole server, applied to every new connection on :443 and :80:
// refuse: not listening; blackhole: the connect never completes; stall: the
// connection is accepted and nothing is ever sent; reset_at_accept: reset as
// soon as it is accepted, so the client may still be connecting or may have
// sent its first bytes; reset_after_hello: reset once the client's first TLS
// record (its ClientHello) has been read; garbage: accepted, bytes that are no
// TLS are sent, and the client closes.
enum class ServerFault { none, refuse, blackhole, stall, reset_at_accept, reset_after_hello, garbage };

struct LoggedRequest {
  std::size_t index = 0;
  std::string method;
  std::string host;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  Headers headers;
  std::string body;
  // When the server read it, on the server's wall clock: only the difference
  // between two requests means something to a test.
  std::chrono::duration<double> time{0};
};

struct MailboxResult {
  std::size_t index = 0;
  std::string host;
  std::string name;  // the part after /__e2e/result/, if any
  std::string body;
};

// The control address, the next mailbox entry this test has not fetched yet,
// and entries fetched while waiting for another one, not read yet.
struct StandIn {
  std::string control;
  std::size_t next_result = 0;
  std::vector<MailboxResult> unread;
};

// From ORVEX_STANDIN_CONTROL, which run-e2e sets.
Result<StandIn> standin_from_env();

// Routes, logs, mailbox and fault back to the start state.
Status reset_standin(StandIn& standin);

Result<int> set_route(const StandIn& standin, const Route& route);
Status remove_route(const StandIn& standin, int route_id);
Status clear_routes(const StandIn& standin);

Status set_fault(const StandIn& standin, ServerFault fault);
Status set_listening(const StandIn& standin, bool on);

Result<std::vector<LoggedRequest>> requests(const StandIn& standin);
Status clear_requests(const StandIn& standin);
// The first logged request that satisfies `matches`, polling until `timeout`.
Result<LoggedRequest> wait_request(const StandIn& standin,
                                   const std::function<bool(const LoggedRequest&)>& matches,
                                   std::chrono::milliseconds timeout);

// The next mailbox entry this test has not read yet; "timed out" when none came.
Result<MailboxResult> wait_result(StandIn& standin, std::chrono::milliseconds timeout);
// The first unread entry named `name`; entries of other names stay unread.
Result<MailboxResult> wait_result_named(StandIn& standin, std::string_view name, std::chrono::milliseconds timeout);

// A page that runs the steps of run_in_page: the mailbox and driver scripts,
// then `body_html`. Serve it with a route (Content-Type text/html).
std::string driver_page(std::string_view body_html = "");

// Runs `code`, the body of an async function, in the page named `page` (see
// /__e2e/driver.js) and answers its outcome, {"ok": value} or {"error": text};
// "timed out" when the page did not answer.
Result<nlohmann::json> run_in_page(StandIn& standin, std::string_view page, std::string_view code,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Connections accepted on :443 and :80 so far, faulty ones included.
Result<std::size_t> connection_count(const StandIn& standin);

// First value of a header (names compare without case); empty when absent.
std::string header_value(const Headers& headers, std::string_view name);

// One control call: method, path (with query), JSON body or null.
Result<nlohmann::json> control_call(const StandIn& standin, std::string_view method,
                                    std::string_view path, const nlohmann::json& body = nullptr);

}  // namespace orvex::e2e
