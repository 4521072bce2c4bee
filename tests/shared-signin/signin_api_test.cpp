// The sign-in server calls against a loopback TLS server with a test CA:
// what reaches the server, and how each reply is understood.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "shared_signin/signin_api.h"
#include "signin_test_server.h"

namespace orvex::signin {
namespace {

using testing_support::ScopedEnv;

// Drives each sign-in call through the HTTP client: a test sets the reply for a path, makes the
// call, then looks at what the server recorded and how the reply was classified. A 401 or 403 is
// refused, the other failing statuses and broken connections are unavailable, and a success status
// with an unfit body is bad_reply. This ticket has 16 characters, the shortest length the tests
// see accepted; the reply table refuses one of 15.
const std::string kTicket16 = "0123456789abcdef";

using SigninApiTest = testing_support::SigninServerTest;

TEST_F(SigninApiTest, TicketRequestCarriesTheTokenExactlyAndTheFixedBody) {
  server_->answer(kTicketPath, 200, R"({"ticket":")" + kTicket16 + R"(","other":1})");
  // The token has a blank at each end and a tab inside, so any trimming or rewriting by the client
  // would show in the header.
  auto ticket = request_ticket(*client_, " tok\tX ");
  ASSERT_TRUE(ticket.ok());
  EXPECT_EQ(*ticket, kTicket16);

  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/sso/ticket");
  EXPECT_EQ(seen[0].header("User-Agent"), "OrvexDesktop-Signin/0.1.0");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The server's parser strips the blanks around a header value; the tab
  // inside shows the token went as given.
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer  tok\tX");
  EXPECT_EQ(seen[0].body, R"({"panel":"yemo-desktop"})");
  EXPECT_EQ(seen[0].body.size(), 24u);
  // With an Expect header the client could wait for an interim answer before it sends the body.
  EXPECT_FALSE(seen[0].header("Expect"));
}

TEST_F(SigninApiTest, TokenThatCannotStandInAHeaderSendsNothing) {
  // A line feed or carriage return would end the header line and turn the rest of the token into
  // header text of its own. Other control characters are refused too, except the tab, which the
  // test above sends.
  for (const char* token : {"a\nb", "a\rb", "a\x7f", "a\x01"}) {
    auto ticket = request_ticket(*client_, token);
    ASSERT_FALSE(ticket.ok());
    EXPECT_EQ(ticket.error(), NetErrorKind::unavailable);
  }
  // The error alone could also come from a failed connection; the empty list shows that the token
  // was stopped before sending.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(SigninApiTest, TicketRepliesAreClassified) {
  struct Case {
    int status;
    std::string body;
    std::optional<NetErrorKind> error;
  };
  // The 401 and 500 rows carry a good ticket, so the status must decide before the body is looked
  // at. 204 is a success status, but its empty body holds no ticket. The row with a NUL byte has a
  // complete object before it: a reader that stopped at the NUL would wrongly accept the reply.
  const Case cases[] = {
      {200, R"({"ticket":")" + kTicket16 + "\"}", std::nullopt},
      {201, R"({"ticket":")" + kTicket16 + "\"}", std::nullopt},
      {200, R"({"ticket":"0123456789abcde"})", NetErrorKind::bad_reply},
      {200, R"({"ticket":1234567890123456789})", NetErrorKind::bad_reply},
      {200, R"({"other":"0123456789abcdef"})", NetErrorKind::bad_reply},
      {200, R"(["0123456789abcdef"])", NetErrorKind::bad_reply},
      {200, "not json", NetErrorKind::bad_reply},
      {200, "", NetErrorKind::bad_reply},
      {200, R"({"ticket":")" + kTicket16 + "\"}" + std::string(1, '\0') + "junk", NetErrorKind::bad_reply},
      {204, "", NetErrorKind::bad_reply},
      {401, R"({"ticket":")" + kTicket16 + "\"}", NetErrorKind::refused},
      {403, "", NetErrorKind::refused},
      {402, "", NetErrorKind::unavailable},
      {404, "", NetErrorKind::unavailable},
      {429, "", NetErrorKind::unavailable},
      {500, R"({"ticket":")" + kTicket16 + "\"}", NetErrorKind::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server_->answer(kTicketPath, c.status, c.body);
    auto ticket = request_ticket(*client_, "token");
    // A row without an error is one that must succeed.
    ASSERT_EQ(ticket.ok(), !c.error);
    if (c.error) {
      EXPECT_EQ(ticket.error(), *c.error);
    }
  }
}

// A redirect is an answer like any other outside 200-299: never followed,
// so neither the bearer token nor a ticket or refresh token in the body goes
// to another address, whatever the status and wherever it points.
TEST_F(SigninApiTest, RedirectsAreNotFollowed) {
  const std::string elsewhere = "/api/sso/elsewhere";
  // The same path on three origins: the one the client calls, and two others of the test server.
  const std::string targets[] = {server_->origin() + elsewhere, server_->other_origin() + elsewhere,
                                 server_->plain_origin() + elsewhere};
  // What the redirect target would answer if it were reached: a good reply
  // to every call, so that a followed redirect would also show as success.
  const std::string good_reply = R"({"ticket":")" + kTicket16 +
                                 R"(","user":{"id":"u"},"token":"a","refreshToken":"r"})";
  const struct {
    const char* path;
    // Gives the four calls one shape. The logout entry answers false by the comma operator
    // whatever happened, so for logout only the recorded requests can show a followed redirect.
    std::function<bool(const HttpClient&)> call;  // true when the call succeeded
  } calls[] = {
      {kTicketPath, [](const HttpClient& c) { return request_ticket(c, "secret-access").ok(); }},
      {kClientSessionPath, [](const HttpClient& c) { return request_client_session(c, "secret-ticket").ok(); }},
      {kRefreshPath, [](const HttpClient& c) { return request_refresh(c, "secret-refresh").ok(); }},
      {kLogoutPath, [](const HttpClient& c) { return (request_logout(c, "secret-refresh"), false); }},
  };
  // Four calls, five statuses and three targets make 60 rounds.
  for (const auto& call : calls) {
    for (const int status : {301, 302, 303, 307, 308}) {
      for (const auto& target : targets) {
        SCOPED_TRACE(std::string(call.path) + " " + std::to_string(status) + " to " + target);
        server_->set_scenario({{call.path, {{"status", status}, {"headers", {{"Location", target}}}}},
                               {elsewhere, {{"status", 200}, {"body", good_reply}}}});
        // Without this the count below would include the requests of earlier rounds.
        server_->clear_requests();
        EXPECT_FALSE(call.call(*client_));
        const auto seen = server_->requests();
        EXPECT_EQ(seen.size(), 1u);
        for (const auto& request : seen) {
          // The path alone would not tell which origin was reached, so the listener is checked as
          // well.
          EXPECT_EQ(request.listener, "main");
          EXPECT_EQ(request.path, call.path);
        }
      }
    }
  }
  // The rounds above only show that the calls fail; this one pins the kind of error, which must
  // not be refused or bad_reply.
  server_->set_scenario({{kTicketPath, {{"status", 302}, {"headers", {{"Location", targets[1]}}}}}});
  const auto ticket = request_ticket(*client_, "secret-access");
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetErrorKind::unavailable);
}

TEST_F(SigninApiTest, AReplyOverOneMebibyteIsABadReply) {
  // The body is 2097152 bytes, twice the limit, and the status is 200, so only the body can cause
  // the error.
  server_->set_scenario({{kTicketPath, {{"status", 200}, {"mode", "big"}, {"size", 2 * 1024 * 1024}}}});
  auto ticket = request_ticket(*client_, "token");
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetErrorKind::bad_reply);
}

TEST_F(SigninApiTest, ClientSessionSendsTheTicketWithoutAuthorization) {
  server_->answer(kClientSessionPath, 200, R"({"user":{"id":"u-7","x":1},"token":"a","refreshToken":"r","y":2})");
  // The ticket holds a quote, a backslash and a two-byte UTF-8 letter. In the body the first two
  // must be escaped and the letter must stay as raw bytes.
  auto session = request_client_session(*client_, "t\"\\\xc3\xa9");
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->user_id, "u-7");
  // The reply's "token" becomes access_token; the unknown members "x" and "y" are ignored.
  EXPECT_EQ(session->access_token, "a");
  EXPECT_EQ(session->refresh_token, "r");
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/sso/client-session");
  EXPECT_EQ(seen[0].body, "{\"ticket\":\"t\\\"\\\\\xc3\xa9\"}");
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST_F(SigninApiTest, ClientSessionRepliesAreClassified) {
  struct Case {
    std::string body;
    bool ok;
  };
  // The first row shows that both tokens may be empty as long as they are strings, while an empty
  // user id is refused. Callers can therefore receive a session with empty tokens.
  const Case cases[] = {
      {R"({"user":{"id":"u"},"token":"","refreshToken":""})", true},
      {R"({"user":{"id":""},"token":"a","refreshToken":"r"})", false},
      {R"({"user":{"id":7},"token":"a","refreshToken":"r"})", false},
      {R"({"user":"u","token":"a","refreshToken":"r"})", false},
      {R"({"token":"a","refreshToken":"r"})", false},
      {R"({"user":{"id":"u"},"refreshToken":"r"})", false},
      {R"({"user":{"id":"u"},"token":"a","refreshToken":null})", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_->answer(kClientSessionPath, 200, c.body);
    auto session = request_client_session(*client_, kTicket16);
    ASSERT_EQ(session.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(session.error(), NetErrorKind::bad_reply);
    }
  }
}

TEST_F(SigninApiTest, RefreshAndLogoutBodiesHaveTheirKeysInByteOrder) {
  // Both replies are set in one scenario, as the two calls run one after the other. The 500 for
  // logout has no visible effect, since request_logout gives the test nothing to check.
  server_->set_scenario({{kRefreshPath, {{"status", 200}, {"body", R"({"token":"","refreshToken":"n"})"}}},
                         {kLogoutPath, {{"status", 500}, {"body", ""}}}});
  auto refreshed = request_refresh(*client_, "T/+=");
  ASSERT_TRUE(refreshed.ok());
  EXPECT_EQ(refreshed->access_token, "");
  EXPECT_EQ(refreshed->refresh_token, "n");
  request_logout(*client_, "R");
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/auth/refresh");
  EXPECT_EQ(seen[0].body, R"({"refreshToken":"T/+="})");
  EXPECT_EQ(seen[1].path, "/api/auth/logout");
  // "everywhere" sorts before "refreshToken", and the comparison is on the exact text, so another
  // key order would fail.
  EXPECT_EQ(seen[1].body, R"({"everywhere":true,"refreshToken":"R"})");
  for (const auto& request : seen) {
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_EQ(request.header("User-Agent"), "OrvexDesktop-Signin/0.1.0");
  }
}

TEST_F(SigninApiTest, RefreshRepliesNeedBothTokensAsStrings) {
  // In turn: a token of the wrong type, a missing one, valid JSON that is not an object, and text
  // that is not JSON.
  for (const char* body : {R"({"token":"a","refreshToken":5})", R"({"token":"a"})", R"("x")", "nope"}) {
    server_->answer(kRefreshPath, 200, body);
    auto refreshed = request_refresh(*client_, "T");
    ASSERT_FALSE(refreshed.ok()) << body;
    EXPECT_EQ(refreshed.error(), NetErrorKind::bad_reply);
  }
}

TEST_F(SigninApiTest, AServerCertificateOutsideTheTrustStoreIsUnavailable) {
  server_->answer(kTicketPath, 200, R"({"ticket":")" + kTicket16 + "\"}");
  // Uses a client made without the test CA, unlike client_. The TLS handshake fails before any
  // request is sent, so the server's good reply is not reached and its list stays empty.
  auto ticket = request_ticket(*http_client(), "token");
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetErrorKind::unavailable);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(SigninApiTest, AResetBeforeTheReplyIsUnavailable) {
  // The 200 is not what the client sees, as the connection is reset first. No reply at all is
  // unavailable, whereas bad_reply is for one that arrived but does not fit.
  server_->answer(kTicketPath, 200, "", "reset");
  auto ticket = request_ticket(*client_, "token");
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetErrorKind::unavailable);
}

TEST(SigninOriginTest, TakesOnlyAnHttpsOriginFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::string origin;
  };
  // Accepted are https, a host and an optional port. Anything more, even a single trailing slash,
  // makes the whole value be ignored in favour of the default origin, without an error. The first
  // row stands for an unset variable.
  const Case cases[] = {
      {std::nullopt, "https://app.orvex.ir"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://signin.example", "https://signin.example"},
      {"", "https://app.orvex.ir"},
      {"http://127.0.0.1:8443", "https://app.orvex.ir"},
      {"https://", "https://app.orvex.ir"},
      {"https://host/", "https://app.orvex.ir"},
      {"https://user@host", "https://app.orvex.ir"},
      {"https://host?x", "https://app.orvex.ir"},
  };
  for (const auto& c : cases) {
    ScopedEnv origin("ORVEX_SIGNIN_ORIGIN", c.value);
    // Called anew in each round, so the origin must be read from the environment on every call and
    // not kept from the first.
    EXPECT_EQ(signin_origin(), c.origin) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace orvex::signin
