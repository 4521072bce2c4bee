#include "shared_signin/signin_api.h"

#include "shared_signin/result_codes.h"

namespace orvex::signin {
namespace {

using nlohmann::json;

// json objects keep their members in a std::map, so dump() writes the keys
// in ascending byte order; texts that are not UTF-8 are replaced, not thrown on.
std::string compact(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

Result<HttpResponse, NetErrorKind> post(const HttpClient& client, std::string_view path, const std::string& body,
                                        std::optional<std::string_view> bearer = std::nullopt) {
  auto response = client.post_json(signin_endpoint(path), body, bearer);
  if (!response) return fail(NetErrorKind::unavailable);
  return std::move(*response);
}

const std::string* string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

}  // namespace

const char* net_error_code(NetErrorKind kind) {
  switch (kind) {
    case NetErrorKind::refused: return result_code::refused;
    case NetErrorKind::unavailable: return result_code::unavailable;
    case NetErrorKind::bad_reply: return result_code::bad_reply;
  }
  return result_code::unavailable;
}

std::string signin_endpoint(std::string_view path) { return signin_origin() + std::string(path); }

Result<json, NetErrorKind> read_reply(const HttpResponse& response) {
  if (response.status == 401 || response.status == 403) return fail(NetErrorKind::refused);
  if (response.status < 200 || response.status > 299) return fail(NetErrorKind::unavailable);
  if (response.body_state != BodyState::complete) return fail(NetErrorKind::bad_reply);
  // nlohmann/json takes a NUL byte for the end of its input, so a body of a
  // JSON value, a NUL and anything at all would read as that value. No JSON
  // text holds a raw NUL.
  if (response.body.find('\0') != std::string::npos) return fail(NetErrorKind::bad_reply);
  json value = json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail(NetErrorKind::bad_reply);
  return value;
}

std::string ticket_request_body() { return compact(json{{"panel", "yemo-desktop"}}); }

std::string client_session_request_body(std::string_view ticket) { return compact(json{{"ticket", ticket}}); }

std::string refresh_request_body(std::string_view refresh_token) {
  return compact(json{{"refreshToken", refresh_token}});
}

std::string logout_request_body(std::string_view refresh_token) {
  return compact(json{{"everywhere", true}, {"refreshToken", refresh_token}});
}

Result<std::string, NetErrorKind> ticket_from_reply(const HttpResponse& response) {
  auto reply = read_reply(response);
  if (!reply) return fail(reply.error());
  const std::string* ticket = string_member(*reply, "ticket");
  if (!ticket || ticket->size() < kMinTicketBytes) return fail(NetErrorKind::bad_reply);
  return *ticket;
}

Result<ClientSession, NetErrorKind> client_session_from_reply(const HttpResponse& response) {
  auto reply = read_reply(response);
  if (!reply) return fail(reply.error());
  const json& value = *reply;
  if (!value.is_object()) return fail(NetErrorKind::bad_reply);
  const auto user = value.find("user");
  const std::string* user_id = user != value.end() ? string_member(*user, "id") : nullptr;
  const std::string* token = string_member(value, "token");
  const std::string* refresh_token = string_member(value, "refreshToken");
  if (!user_id || user_id->empty() || !token || !refresh_token) return fail(NetErrorKind::bad_reply);
  return ClientSession{*user_id, *token, *refresh_token};
}

Result<RefreshedTokens, NetErrorKind> refreshed_tokens_from_reply(const HttpResponse& response) {
  auto reply = read_reply(response);
  if (!reply) return fail(reply.error());
  const std::string* token = string_member(*reply, "token");
  const std::string* new_refresh_token = string_member(*reply, "refreshToken");
  if (!token || !new_refresh_token) return fail(NetErrorKind::bad_reply);
  return RefreshedTokens{*token, *new_refresh_token};
}

Result<std::string, NetErrorKind> request_ticket(const HttpClient& client, std::string_view access_token) {
  // A token that cannot stand in a header makes the request impossible to form.
  if (!is_header_safe(access_token)) return fail(NetErrorKind::unavailable);
  auto response = post(client, kTicketPath, ticket_request_body(), access_token);
  if (!response) return fail(response.error());
  return ticket_from_reply(*response);
}

Result<ClientSession, NetErrorKind> request_client_session(const HttpClient& client, std::string_view ticket) {
  auto response = post(client, kClientSessionPath, client_session_request_body(ticket));
  if (!response) return fail(response.error());
  return client_session_from_reply(*response);
}

Result<RefreshedTokens, NetErrorKind> request_refresh(const HttpClient& client, std::string_view refresh_token) {
  auto response = post(client, kRefreshPath, refresh_request_body(refresh_token));
  if (!response) return fail(response.error());
  return refreshed_tokens_from_reply(*response);
}

void request_logout(const HttpClient& client, std::string_view refresh_token) {
  [[maybe_unused]] auto ignored = client.post_json(signin_endpoint(kLogoutPath), logout_request_body(refresh_token));
}

}  // namespace orvex::signin
