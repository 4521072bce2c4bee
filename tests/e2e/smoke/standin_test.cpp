// libcurl against the stand-in server, through the system's resolver and CA
// bundle as run-e2e set them up: the platform hosts resolve and are trusted,
// routes answer as set, the log and the mailbox record what came, and every
// fault shows as the failure a real client would see.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "standin_fixture.h"

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;

// The code tells how the transfer ended and the status what the server answered. They are
// independent: a transfer that fails before any response head leaves status at 0, while one that
// stalls in the body has both an error code and a 200.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string head;
};

// Tests fill this by position, as in {"POST", "{}", {}, 1500}, so the order of the fields matters.
// An empty body means none is attached, whatever the method.
struct FetchOptions {
  std::string method = "GET";
  std::string body;
  std::vector<std::string> headers;
  long timeout_ms = 10000;
};

// libcurl calls this for each piece of body or header data. Returning anything other than the
// number of bytes handed over would make it abort the transfer with a write error.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request with the system's default CA bundle and peer verification on.
Fetched fetch_with(CURL* curl, const std::string& url, const FetchOptions& options = {}) {
  Fetched out;
  // Options go, the connection cache stays: a reused handle reuses connections.
  curl_easy_reset(curl);
  // libcurl keeps a pointer to this list rather than a copy, so it is freed only after the
  // transfer has run.
  curl_slist* headers = nullptr;
  for (const auto& header : options.headers) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // This replaces just the method word of the request; whether a body goes along is decided by the
  // POSTFIELDS option below.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.head);
  // The limit covers the whole transfer, connecting included, so a server that stalls at any stage
  // ends in CURLE_OPERATION_TIMEDOUT instead of hanging the test.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, getenv("CURL_VERBOSE") ? 1L : 0L);
  if (!options.body.empty()) {
    // The body is not copied either; it stays valid because options outlives the perform call. The
    // explicit size keeps libcurl from measuring it with strlen, which would cut it at a zero
    // byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body.size()));
  }
  out.code = curl_easy_perform(curl);
  // Read even after a failed transfer, since the stall-body case checks the status that came
  // before the timeout.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(headers);
  return out;
}

// Uses a new handle for each request, so no connection is carried over from an earlier call. Tests
// that depend on connection reuse call fetch_with with a handle of their own.
Fetched fetch(const std::string& url, const FetchOptions& options = {}) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  return fetch_with(curl.get(), url, options);
}

class StandInServer : public StandInTest {
 protected:
  // A refused route is a non-fatal failure here and yields id 0, so the test carries on and its
  // later checks may fail as a consequence.
  int add(Route route) {
    auto id = set_route(standin_, route);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : 0;
  }
};

TEST_F(StandInServer, ServesThePanelPageOnEveryPlatformHostWithTheTestCa) {
  for (const char* host : {"app.orvex.ir", "www.orvex.ir", "a.b.orvex.ir", "orvex.ir"}) {
    SCOPED_TRACE(host);
    auto reply = fetch(std::string("https://") + host + "/app/legislation?standalone=1");
    ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("Orvex stand-in panel"), std::string::npos);
  }
  auto log = requests(standin_);
  ASSERT_TRUE(log) << log.error();
  // Exactly one entry per host in the loop: the log must start empty, and the control calls that
  // read it must not show up in it.
  ASSERT_EQ(log->size(), 4u);
  // Index 2 is the third host of the loop. The target keeps path and query together, while the
  // query field drops the question mark.
  EXPECT_EQ((*log)[2].host, "a.b.orvex.ir");
  EXPECT_EQ((*log)[2].target, "/app/legislation?standalone=1");
  EXPECT_EQ((*log)[2].query, "standalone=1");
}

TEST_F(StandInServer, LeavesOtherNamesUnresolvedAndUntrusted) {
  EXPECT_EQ(fetch("https://unresolved.orvex.ir/").code, CURLE_COULDNT_RESOLVE_HOST);
  // localhost reaches the same server, but its certificate does not name it.
  EXPECT_EQ(fetch("https://localhost/app/legislation").code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(StandInServer, AnswersWithTheRouteAndLogsTheRequest) {
  Route route;
  route.method = "POST";
  route.path = "/api/auth/refresh";
  route.status = 201;
  route.headers = {{"Content-Type", "application/json"}, {"X-Stand-In", "yes"}};
  route.body = R"({"token":"t"})";
  add(route);

  auto reply = fetch("https://app.orvex.ir/api/auth/refresh",
                     {"POST", R"({"refreshToken":"r"})", {"Content-Type: application/json", "Authorization: Bearer a"}});
  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, R"({"token":"t"})");
  EXPECT_NE(reply.head.find("X-Stand-In: yes"), std::string::npos) << reply.head;

  auto logged = wait_request(standin_, [](const LoggedRequest& r) { return r.path == "/api/auth/refresh"; }, 5s);
  ASSERT_TRUE(logged) << logged.error();
  EXPECT_EQ(logged->method, "POST");
  EXPECT_EQ(logged->host, "app.orvex.ir");
  EXPECT_EQ(logged->body, R"({"refreshToken":"r"})");
  // The header was sent as "Authorization", so this lookup also needs names to be compared without
  // regard to case.
  EXPECT_EQ(header_value(logged->headers, "authorization"), "Bearer a");
  EXPECT_EQ(header_value(logged->headers, "Content-Type"), "application/json");

  // Another method on the same path is not this route's.
  EXPECT_EQ(fetch("https://app.orvex.ir/api/auth/refresh").status, 404);
}

// Sets a lasting prefix route (202) and, after it, a single-use exact route (503), both for the
// www host. The app host matches neither and gets 404. On www the first ticket request gets 503
// and uses that route up, the second falls back to 202, and once the routes are cleared the same
// address gives 404.
TEST_F(StandInServer, MatchesRoutesByHostPrefixAndUseCount) {
  Route www;
  www.prefix = "/api/";
  www.host = "www.orvex.ir";
  www.status = 202;
  add(www);
  Route once;
  once.path = "/api/sso/ticket";
  once.host = "www.orvex.ir";
  once.status = 503;
  once.times = 1;
  add(once);

  EXPECT_EQ(fetch("https://app.orvex.ir/api/sso/ticket").status, 404);
  EXPECT_EQ(fetch("https://www.orvex.ir/api/sso/ticket").status, 503);  // newest route first
  EXPECT_EQ(fetch("https://www.orvex.ir/api/sso/ticket").status, 202);  // used up, the prefix route is left
  EXPECT_EQ(fetch("https://www.orvex.ir/api/anything?x=1").status, 202);

  ASSERT_TRUE(clear_routes(standin_));
  EXPECT_EQ(fetch("https://www.orvex.ir/api/sso/ticket").status, 404);
}

TEST_F(StandInServer, RejectsAMalformedRoute) {
  // With neither a path nor a prefix there is nothing to match on, so the server has to refuse the
  // route.
  Route neither;
  EXPECT_FALSE(set_route(standin_, neither));
  // The path is given, so the unknown fault name is the only reason left for a refusal, and the
  // error text confirms that it was the reason.
  auto bad_fault = control_call(standin_, "POST", "/routes", {{"path", "/x"}, {"fault", "explode"}});
  ASSERT_FALSE(bad_fault);
  EXPECT_NE(bad_fault.error().find("unknown route fault"), std::string::npos) << bad_fault.error();
}

TEST_F(StandInServer, DeliversMailboxResultsInOrder) {
  // The last path segment becomes the result's name. Both posts must be accepted before the first
  // wait, so that the waits show the order kept by the mailbox and not the timing of the posts.
  ASSERT_EQ(fetch("https://app.orvex.ir/__e2e/result/first", {"POST", "one", {}}).status, 204);
  // Chunked encoding sends no Content-Length, so the server must undo the chunk framing to record
  // the plain body checked below. The other host shows that all hosts share one mailbox.
  ASSERT_EQ(fetch("https://www.orvex.ir/__e2e/result", {"POST", R"({"n":2})", {"Transfer-Encoding: chunked"}}).status,
            204);

  auto first = wait_result(standin_, 5s);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->name, "first");
  EXPECT_EQ(first->body, "one");
  auto second = wait_result(standin_, 5s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->host, "www.orvex.ir");
  EXPECT_EQ(second->body, R"({"n":2})");
  // Each wait takes its result out of the mailbox, so after two posts and two waits a third one
  // finds nothing.
  auto none = wait_result(standin_, 200ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "timed out");
}

TEST_F(StandInServer, LetsPagesOfAnyOriginPostToTheMailbox) {
  // Browsers send "Origin: null" for pages without a usable origin, such as sandboxed frames, so
  // the wildcard in the reply is what lets those through.
  auto preflight = fetch("https://app.orvex.ir/__e2e/result/x",
                         {"OPTIONS", "", {"Origin: null", "Access-Control-Request-Method: POST"}});
  ASSERT_EQ(preflight.code, CURLE_OK) << curl_easy_strerror(preflight.code);
  EXPECT_EQ(preflight.status, 204);
  EXPECT_NE(preflight.head.find("Access-Control-Allow-Origin: *"), std::string::npos) << preflight.head;
  EXPECT_FALSE(wait_result(standin_, 100ms)) << "a preflight is not a result";
}

struct RouteFaultCase {
  const char* fault;
  CURLcode expected;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RouteFault : public StandInServer, public ::testing::WithParamInterface<RouteFaultCase> {};

TEST_P(RouteFault, ShowsAsTheClientFailure) {
  Route route;
  route.path = "/api/sso/client-session";
  route.fault = GetParam().fault;
  add(route);
  // The short limit matters for the two stall cases, which end only when it runs out.
  auto reply = fetch("https://app.orvex.ir/api/sso/client-session", {"POST", "{}", {}, 1500});
  EXPECT_EQ(reply.code, GetParam().expected) << curl_easy_strerror(reply.code);
  if (std::string(GetParam().fault) == "stall-body") {
    EXPECT_EQ(reply.status, 200) << "the head comes before the stall";
  }
  // The next request on a fresh path is served normally.
  EXPECT_EQ(fetch("https://app.orvex.ir/app/legislation").status, 200);
}

// A route is chosen by the request's path, so these faults strike after the TLS handshake. That is
// why garbage shows as a reply that is not valid HTTP, and a close as an empty reply, rather than
// as handshake errors.
INSTANTIATE_TEST_SUITE_P(Faults, RouteFault,
                         ::testing::Values(RouteFaultCase{"stall", CURLE_OPERATION_TIMEDOUT},
                                           RouteFaultCase{"stall-body", CURLE_OPERATION_TIMEDOUT},
                                           RouteFaultCase{"reset", CURLE_RECV_ERROR},
                                           RouteFaultCase{"close", CURLE_GOT_NOTHING},
                                           RouteFaultCase{"garbage", CURLE_UNSUPPORTED_PROTOCOL}),
                         [](const auto& info) {
                           std::string name = info.param.fault;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "stall-body" becomes "stall_body".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The name is used unchanged as the test's suffix, so it has to be written with underscores.
struct ServerFaultCase {
  const char* name;
  ServerFault fault;
  // A fault that the client can meet at more than one moment of its
  // connection (still connecting, or in the TLS handshake) has a code for each.
  std::vector<CURLcode> expected;
};

class WholeServerFault : public StandInServer, public ::testing::WithParamInterface<ServerFaultCase> {};

TEST_P(WholeServerFault, ShowsAsTheClientFailureUntilLifted) {
  // One handle serves all three requests, because its connection cache is what carries the
  // kept-alive connection into the fault.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  // A kept-alive connection from before the fault must not slip past it.
  ASSERT_EQ(fetch_with(curl.get(), "https://app.orvex.ir/app/legislation").status, 200);
  // Counted after the first request, so any increase belongs to the request made under the fault.
  auto before = connection_count(standin_);
  ASSERT_TRUE(before) << before.error();

  ASSERT_TRUE(set_fault(standin_, GetParam().fault));
  auto reply = fetch_with(curl.get(), "https://app.orvex.ir/app/legislation", {"GET", "", {}, 1500});
  const auto& expected = GetParam().expected;
  EXPECT_NE(std::find(expected.begin(), expected.end(), reply.code), expected.end())
      << curl_easy_strerror(reply.code);
  auto after = connection_count(standin_);
  ASSERT_TRUE(after) << after.error();
  // Refuse and blackhole must leave the count unchanged; the other faults act on a connection the
  // server has accepted, so the count must grow. That growth also shows that the old connection
  // was not reused, since reuse would add nothing.
  const bool accepts = GetParam().fault != ServerFault::refuse && GetParam().fault != ServerFault::blackhole;
  EXPECT_EQ(*after > *before, accepts) << "connections accepted";

  ASSERT_TRUE(set_fault(standin_, ServerFault::none));
  // The same handle must recover, so a connection broken by the fault may not linger in its cache
  // as usable.
  EXPECT_EQ(fetch_with(curl.get(), "https://app.orvex.ir/app/legislation").status, 200);
}

// These faults strike before any HTTP is exchanged, so garbage here breaks the TLS handshake,
// unlike the route fault of the same name.
INSTANTIATE_TEST_SUITE_P(Faults, WholeServerFault,
                         ::testing::Values(ServerFaultCase{"refuse", ServerFault::refuse, {CURLE_COULDNT_CONNECT}},
                                           ServerFaultCase{"blackhole", ServerFault::blackhole,
                                                           {CURLE_OPERATION_TIMEDOUT}},
                                           ServerFaultCase{"stall", ServerFault::stall, {CURLE_OPERATION_TIMEDOUT}},
                                           ServerFaultCase{"reset_at_accept", ServerFault::reset_at_accept,
                                                           {CURLE_COULDNT_CONNECT, CURLE_SSL_CONNECT_ERROR}},
                                           ServerFaultCase{"reset_after_hello", ServerFault::reset_after_hello,
                                                           {CURLE_SSL_CONNECT_ERROR}},
                                           ServerFaultCase{"garbage", ServerFault::garbage, {CURLE_SSL_CONNECT_ERROR}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandInServer, StopsAndResumesListening) {
  // Control calls must keep working while the server is not listening, since listening is switched
  // back on through one.
  ASSERT_TRUE(set_listening(standin_, false));
  EXPECT_EQ(fetch("https://app.orvex.ir/app/legislation").code, CURLE_COULDNT_CONNECT);
  // Both the HTTPS and the plain HTTP port must close and come back together. The final 200 over
  // HTTP is a direct answer, as libcurl does not follow redirects unless told to.
  EXPECT_EQ(fetch("http://app.orvex.ir/app/legislation").code, CURLE_COULDNT_CONNECT);
  ASSERT_TRUE(set_listening(standin_, true));
  EXPECT_EQ(fetch("https://app.orvex.ir/app/legislation").status, 200);
  EXPECT_EQ(fetch("http://app.orvex.ir/app/legislation").status, 200);
}

}  // namespace
}  // namespace orvex::e2e
