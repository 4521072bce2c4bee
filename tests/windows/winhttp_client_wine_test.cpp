// The WinHTTP client against a loopback HTTPS server: what it sends, how it
// reports statuses, and its limits: the head deadline, one deadline for the
// whole body however the bytes trickle in, the body size cap, https only and
// a checked certificate.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "shared_signin/http_client.h"
#include "shared_signin/signin_api.h"
#include "support/test_server.h"

namespace {

using namespace orvex::signin;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class WinHttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto origin = orvex::wintest::test_server_origin();
    ASSERT_TRUE(origin) << "no loopback HTTPS server: run-wine-tests starts one for every program";
    origin_ = *origin;
  }

  // Short limits, still generous for a loaded machine; the deadline tests
  // pass tighter ones.
  static HttpClientConfig quick(milliseconds head = milliseconds(3000), milliseconds body = milliseconds(3000)) {
    HttpClientConfig config;
    config.head_timeout = head;
    config.body_timeout = body;
    return config;
  }

  std::string origin_;
};

TEST_F(WinHttpClient, SendsThePostAsTheSigninCallsNeedIt) {
  const auto client = http_client();
  auto reply = client->post_json(origin_ + "/echo", R"({"panel":"yemo-desktop"})", "tok.en/~+=");
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 200);
  ASSERT_EQ(reply->body_state, BodyState::complete);
  const auto seen = nlohmann::json::parse(reply->body);
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["user_agent"], "OrvexDesktop-Signin/0.1.0");
  EXPECT_EQ(seen["content_type"], "application/json");
  EXPECT_EQ(seen["authorization"], "Bearer tok.en/~+=");
  EXPECT_EQ(seen["body"], R"({"panel":"yemo-desktop"})");

  auto anonymous = client->post_json(origin_ + "/echo", "{}");
  ASSERT_TRUE(anonymous);
  EXPECT_TRUE(nlohmann::json::parse(anonymous->body)["authorization"].is_null());
}

TEST_F(WinHttpClient, StatusOutside2xxIsReportedWithoutItsBodyAndRedirectsAreNotFollowed) {
  const auto client = http_client(quick());
  for (const char* path : {"/status/401", "/status/403", "/status/404", "/status/500", "/redirect"}) {
    auto reply = client->post_json(origin_ + path, "{}");
    ASSERT_TRUE(reply) << path << ": " << reply.error().text;
    EXPECT_EQ(reply->body_state, BodyState::not_read) << path;
  }
  EXPECT_EQ(client->post_json(origin_ + "/redirect", "{}")->status, 302);
  EXPECT_EQ(client->post_json(origin_ + "/status/403", "{}")->status, 403);
}

TEST_F(WinHttpClient, ReplyHeadLaterThanItsDeadlineIsASendFailure) {
  const auto start = Clock::now();
  auto reply = http_client(quick(milliseconds(800)))->post_json(origin_ + "/head-delay/6000", "{}");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "no reply in time");
  EXPECT_LT(Clock::now() - start, milliseconds(4000));
}

TEST_F(WinHttpClient, BodyHasOneDeadlineHoweverItsBytesArrive) {
  struct Case {
    const char* path;
    milliseconds body_timeout;
    BodyState expected;
  };
  const Case cases[] = {
      {"/body-stall/6000", milliseconds(800), BodyState::timed_out},
      // About 4 s of one byte every 100 ms never trips a per-read time-out.
      {"/body-trickle/100", milliseconds(800), BodyState::timed_out},
      {"/body-stall/200", milliseconds(3000), BodyState::complete},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    auto reply = http_client(quick(milliseconds(3000), c.body_timeout))->post_json(origin_ + c.path, "{}");
    ASSERT_TRUE(reply) << c.path << ": " << reply.error().text;
    EXPECT_EQ(reply->body_state, c.expected) << c.path;
    EXPECT_LT(Clock::now() - start, milliseconds(3500)) << c.path;
    if (c.expected == BodyState::complete) {
      EXPECT_EQ(reply->body, R"({"ticket":"0123456789abcdef"})");
    }
  }
}

TEST_F(WinHttpClient, BodyLongerThanTheCapIsNotKept) {
  HttpClientConfig config = quick();
  config.max_body_bytes = 1000;
  const auto client = http_client(config);
  auto at_cap = client->post_json(origin_ + "/size/1000", "{}");
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(at_cap->body_state, BodyState::complete);
  EXPECT_EQ(at_cap->body.size(), 1000u);
  auto over = client->post_json(origin_ + "/size/5000", "{}");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body_state, BodyState::too_large);
  EXPECT_TRUE(over->body.empty());
}

TEST_F(WinHttpClient, RefusesWhatMustNotBeSent) {
  const auto client = http_client(quick());
  const std::string plain = "http" + origin_.substr(5);
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string_view> token;
  };
  const Case cases[] = {
      {"plain http", plain + "/echo", std::nullopt},
      {"a line break in the token", origin_ + "/echo", "abc\r\nX-Injected: 1"},
      {"the certificate does not name the host", "https://127.0.0.1" + origin_.substr(origin_.rfind(':')) + "/echo",
       std::nullopt},
      {"nothing listens", "https://localhost:1/echo", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(client->post_json(c.url, "{}", c.token)) << c.name;
  }
}

TEST_F(WinHttpClient, SigninCallsClassifyTheServersReplies) {
  const auto client = http_client(quick());
  // The calls address signin_origin(); point it at the loopback server.
  _putenv_s(kSigninOriginVariable, origin_.c_str());
  auto ticket = request_ticket(*client, "good-token");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(*ticket, "ticket-0123456789abcdef");
  auto refused = request_ticket(*client, "other-token");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), NetErrorKind::refused);
  _putenv_s(kSigninOriginVariable, "");
}

// A loopback port whose connects never complete: its listener's queue is
// full and it never accepts, so further connection attempts are dropped.
class UnansweredPort {
 public:
  UnansweredPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    filler_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(filler_, reinterpret_cast<sockaddr*>(&address), size) != 0) return;
    port_ = ntohs(address.sin_port);
  }
  ~UnansweredPort() {
    closesocket(filler_);
    closesocket(listener_);
    WSACleanup();
  }
  int port() const { return port_; }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET filler_ = INVALID_SOCKET;
  int port_ = 0;
};

// The connect time-out (4 s) covers name resolution and the connect
// together: a slow resolution followed by a quick connect is in time, and
// after a slow resolution the connect gets only what is left.
TEST_F(WinHttpClient, NameResolutionAndTheConnectShareTheConnectTimeOut) {
  const char* resolver = std::getenv("ORVEX_TEST_SLOW_RESOLVER");
  ASSERT_TRUE(resolver && *resolver) << "run-wine-tests starts the slow resolver for this test";
  const std::string port = origin_.substr(origin_.rfind(':') + 1);
  HttpClientConfig config = quick(milliseconds(8000));
  ASSERT_EQ(config.connect_timeout, milliseconds(4000));
  const auto client = http_client(config);

  auto start = Clock::now();
  auto reply = client->post_json("https://d2500.resolve.test:" + port + "/echo", "{}");
  ASSERT_TRUE(reply) << "a 2.5 s resolution and a quick connect: " << reply.error().text;
  EXPECT_EQ(reply->status, 200);
  EXPECT_GE(Clock::now() - start, milliseconds(2500)) << "the resolution was not slow";

  // After a 3.5 s resolution the connect may wait 0.5 s: the call takes the
  // budget, plus what a loaded machine adds. Had the connect got a budget of
  // its own, it would take at least 7.5 s.
  constexpr auto loaded_machine_margin = milliseconds(2000);
  UnansweredPort unanswered;
  ASSERT_NE(unanswered.port(), 0);
  start = Clock::now();
  auto late = client->post_json("https://d3500.resolve.test:" + std::to_string(unanswered.port()) + "/echo", "{}");
  const auto elapsed = Clock::now() - start;
  EXPECT_FALSE(late);
  EXPECT_GE(elapsed, milliseconds(3500));
  EXPECT_LT(elapsed, config.connect_timeout + loaded_machine_margin)
      << "a 3.5 s resolution left the connect 0.5 s, not another 4 s: "
      << std::chrono::duration_cast<milliseconds>(elapsed).count() << " ms";
}

}  // namespace
