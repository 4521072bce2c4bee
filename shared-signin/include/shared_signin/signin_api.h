// The calls to the platform's sign-in API. Every call is one blocking POST
// with a compact JSON body (members in ascending byte order of their keys)
// and answers exactly one NetErrorKind on failure; nothing is retried, and
// no token, ticket or reply is ever logged.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvex/result.h"
#include "shared_signin/http_client.h"

namespace orvex::signin {

enum class NetErrorKind {
  refused = 0,      // status 401 or 403
  unavailable = 1,  // not sent, no reply in time, or another status outside 200-299
  bad_reply = 2,    // 2xx, but the body is late, too long, not JSON, or lacks what the call needs
};

// "refused", "unavailable" or "bad-reply".
const char* net_error_code(NetErrorKind kind);

struct ClientSession {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
};

struct RefreshedTokens {
  std::string access_token;
  std::string refresh_token;
};

inline constexpr const char* kTicketPath = "/api/sso/ticket";
inline constexpr const char* kClientSessionPath = "/api/sso/client-session";
inline constexpr const char* kRefreshPath = "/api/auth/refresh";
inline constexpr const char* kLogoutPath = "/api/auth/logout";
// Tickets shorter than this are not accepted from the server.
inline constexpr std::size_t kMinTicketBytes = 16;

// signin_origin() followed by the path.
std::string signin_endpoint(std::string_view path);

Result<nlohmann::json, NetErrorKind> read_reply(const HttpResponse& response);

// What each call takes from its reply, once the reply has come.
Result<std::string, NetErrorKind> ticket_from_reply(const HttpResponse& response);
Result<ClientSession, NetErrorKind> client_session_from_reply(const HttpResponse& response);
Result<RefreshedTokens, NetErrorKind> refreshed_tokens_from_reply(const HttpResponse& response);

// The request bodies, exactly as sent.
std::string ticket_request_body();
std::string client_session_request_body(std::string_view ticket);
std::string refresh_request_body(std::string_view refresh_token);
std::string logout_request_body(std::string_view refresh_token);

// An access token for a one-time ticket; the token goes into the
// Authorization header exactly as given.
Result<std::string, NetErrorKind> request_ticket(const HttpClient& client, std::string_view access_token);

// A ticket for a client session.
Result<ClientSession, NetErrorKind> request_client_session(const HttpClient& client, std::string_view ticket);

// A refresh token for a new access token and a new refresh token.
Result<RefreshedTokens, NetErrorKind> request_refresh(const HttpClient& client, std::string_view refresh_token);

// Tells the server to end the refresh token's sessions everywhere. The reply
// is not looked at and a failure to send is ignored.
void request_logout(const HttpClient& client, std::string_view refresh_token);

}  // namespace orvex::signin
