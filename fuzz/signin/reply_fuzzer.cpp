// The sign-in server's reply readers on any status, body state and body,
// against the rules written out: 401 and 403 are a refusal, any other status
// outside 200-299 is "unavailable", a body not read whole or not JSON is a
// bad reply, and a reply lacking a member the call needs (a ticket of at
// least 16 bytes; a user id that is not empty, a token and a refresh token;
// a token and a refresh token) is a bad reply.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shared_signin/signin_api.h"

namespace {

using nlohmann::json;
using orvex::signin::BodyState;
using orvex::signin::HttpResponse;
using orvex::signin::NetErrorKind;

[[noreturn]] void fault(const char* reader, const HttpResponse& response) {
  std::fprintf(stderr, "%s on status %ld, body state %d: %s\n", reader, response.status,
               static_cast<int>(response.body_state), response.body.c_str());
  std::abort();
}

// The failure the reply stands for before any member is looked at, or none
// with the body read as JSON.
std::optional<NetErrorKind> status_failure(const HttpResponse& response, json& body) {
  if (response.status == 401 || response.status == 403) return NetErrorKind::refused;
  if (response.status < 200 || response.status > 299) return NetErrorKind::unavailable;
  if (response.body_state != BodyState::complete) return NetErrorKind::bad_reply;
  body = json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) return NetErrorKind::bad_reply;
  return std::nullopt;
}

std::optional<std::string> text_member(const json& value, const char* key) {
  if (!value.is_object() || !value.contains(key) || !value[key].is_string()) return std::nullopt;
  return value[key].get<std::string>();
}

template <typename T>
void expect_failure(const orvex::Result<T, NetErrorKind>& answer, NetErrorKind kind, const char* reader,
                    const HttpResponse& response) {
  if (answer || answer.error() != kind) fault(reader, response);
}

void check_ticket(const HttpResponse& response) {
  const auto answer = orvex::signin::ticket_from_reply(response);
  json body;
  if (const auto failure = status_failure(response, body)) return expect_failure(answer, *failure, "ticket", response);
  const auto ticket = text_member(body, "ticket");
  if (!ticket || ticket->size() < orvex::signin::kMinTicketBytes)
    return expect_failure(answer, NetErrorKind::bad_reply, "ticket", response);
  if (!answer || *answer != *ticket) fault("ticket", response);
}

void check_client_session(const HttpResponse& response) {
  const auto answer = orvex::signin::client_session_from_reply(response);
  json body;
  if (const auto failure = status_failure(response, body))
    return expect_failure(answer, *failure, "client session", response);
  const auto user_id = body.is_object() && body.contains("user") ? text_member(body["user"], "id") : std::nullopt;
  const auto token = text_member(body, "token");
  const auto refresh_token = text_member(body, "refreshToken");
  if (!user_id || user_id->empty() || !token || !refresh_token)
    return expect_failure(answer, NetErrorKind::bad_reply, "client session", response);
  if (!answer || answer->user_id != *user_id || answer->access_token != *token ||
      answer->refresh_token != *refresh_token)
    fault("client session", response);
}

void check_refresh(const HttpResponse& response) {
  const auto answer = orvex::signin::refreshed_tokens_from_reply(response);
  json body;
  if (const auto failure = status_failure(response, body)) return expect_failure(answer, *failure, "refresh", response);
  const auto token = text_member(body, "token");
  const auto refresh_token = text_member(body, "refreshToken");
  if (!token || !refresh_token) return expect_failure(answer, NetErrorKind::bad_reply, "refresh", response);
  if (!answer || answer->access_token != *token || answer->refresh_token != *refresh_token) fault("refresh", response);
}

}  // namespace

// The first byte picks the status (most values 200), the second the body
// state (most values complete); the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<long, 12> statuses = {200, 201, 204, 299, 199, 300, 301, 401, 403, 404, 500, 0};
  static constexpr std::array<BodyState, 5> states = {BodyState::complete, BodyState::not_read, BodyState::timed_out,
                                                      BodyState::too_large, BodyState::broken};
  if (size < 2) return 0;
  HttpResponse response;
  response.status = data[0] < statuses.size() ? statuses[data[0]] : data[0] < 32 ? 100 + data[0] * 16 : 200;
  response.body_state = data[1] < 16 ? states[data[1] % states.size()] : BodyState::complete;
  response.body.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  check_ticket(response);
  check_client_session(response);
  check_refresh(response);
  return 0;
}
