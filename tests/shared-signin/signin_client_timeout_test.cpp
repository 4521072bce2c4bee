// The client's time limits with the real settings: 4 s to connect, 8 s for
// the reply's head, 8 s again for its body.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "shared_signin/signin_api.h"
#include "signin_test_server.h"

namespace orvex::signin {
namespace {

using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::SigninTestServer;
using Clock = std::chrono::steady_clock;

template <typename Call>
std::pair<std::optional<NetErrorKind>, Clock::duration> timed(Call call) {
  const auto start = Clock::now();
  auto result = call();
  const auto elapsed = Clock::now() - start;
  return {result.ok() ? std::nullopt : std::optional(result.error()), elapsed};
}

TEST(SigninClientTimeoutTest, ServerThatStallsOrNeverAnswers) {
  SigninTestServer server;
  ASSERT_TRUE(server.running());
  ScopedEnv origin("ORVEX_SIGNIN_ORIGIN", server.origin());
  const auto client = http_client(HttpClientConfig{.ca_file = server.ca_file()});

  // Head in time, body never complete: the body's own 8 s, then bad reply.
  server.answer(kTicketPath, 200, R"({"ticket":"0123456789abcdef")", "stall_body");
  auto [stalled, stalled_after] = timed([&] { return request_ticket(*client, "token"); });
  EXPECT_EQ(stalled, NetErrorKind::bad_reply);
  EXPECT_GE(stalled_after, 8s);
  EXPECT_LT(stalled_after, 11s);

  // A late head starts the body's 8 s afresh.
  server.set_scenario({{kTicketPath,
                        {{"status", 200}, {"body", "{"}, {"mode", "stall_body"}, {"head_delay", 5}}}});
  auto [late, late_after] = timed([&] { return request_ticket(*client, "token"); });
  EXPECT_EQ(late, NetErrorKind::bad_reply);
  EXPECT_GE(late_after, 13s);
  EXPECT_LT(late_after, 16s);

  // No head at all: unavailable after the head's 8 s.
  server.answer(kTicketPath, 200, "", "no_reply");
  auto [silent, silent_after] = timed([&] { return request_ticket(*client, "token"); });
  EXPECT_EQ(silent, NetErrorKind::unavailable);
  EXPECT_GE(silent_after, 8s);
  EXPECT_LT(silent_after, 11s);
}

// A listener whose accept queue is full drops further connection attempts,
// so a connect stays pending like one to an unreachable host.
TEST(SigninClientTimeoutTest, ConnectionThatIsNeverMade) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }
  ScopedEnv origin("ORVEX_SIGNIN_ORIGIN", "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  auto [error, after] = timed([] { return request_ticket(*http_client(), "token"); });
  EXPECT_EQ(error, NetErrorKind::unavailable);
  EXPECT_GE(after, 3900ms);
  EXPECT_LT(after, 7s);
  for (const int filler : fillers) ::close(filler);
  ::close(listener);
}

TEST(SigninClientTimeoutTest, NothingListeningIsUnavailableAtOnce) {
  ScopedEnv origin("ORVEX_SIGNIN_ORIGIN", "https://127.0.0.1:9");
  auto [error, after] = timed([] { return request_client_session(*http_client(), "0123456789abcdef"); });
  EXPECT_EQ(error, NetErrorKind::unavailable);
  EXPECT_LT(after, 2s);
}

}  // namespace
}  // namespace orvex::signin
