// The sign-in HTTP client on Windows, over WinHTTP in its blocking mode, with
// the same interface and limits as the libcurl client of the Linux build.
//
// WinHTTP's own time-outs count per operation (each socket read starts the
// receive time-out afresh), so the deadlines for the reply's head and for its
// body are kept here: before every blocking call the receive time-out is set
// to what is left of the current deadline, and the body is read in the pieces
// that WinHttpQueryDataAvailable reports, so no call waits past the deadline
// for more bytes than have arrived.
//
// WinHTTP also gives name resolution and the connect a time-out each, but the
// client's connect time-out covers both together: resolution may take all of
// it, and once the name is resolved the connect gets what is left (a status
// callback sets it then), so a slow resolution followed by a quick connect
// still passes and a slow one followed by a slow connect ends in time.
//
// The trust anchors are the system's (the user's and the machine's root
// stores); HttpClientConfig::ca_file is not used here.
#include "shared_signin/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>

#include "orvex/utf8.h"

namespace orvex::signin {
namespace {

using Clock = std::chrono::steady_clock;
using utf8::widen;

struct HandleCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, HandleCloser>;

DWORD clamp_ms(std::chrono::milliseconds duration) {
  return static_cast<DWORD>(std::clamp<long long>(duration.count(), 1, 0x7FFFFFFF));
}

// Whole milliseconds left until `deadline`, at least 1; 0 once it has passed.
DWORD ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : clamp_ms(left);
}

// Limits every wait of the next call to what is left until `deadline`:
// single reads and sends, and the reading of the whole reply head (Windows
// counts WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT over all header bytes; Wine
// 8 only per read, so under Wine a head trickled in byte by byte can take
// longer).
bool limit_next_wait(HINTERNET request, Clock::time_point deadline) {
  DWORD left = ms_left(deadline);
  if (left == 0) return false;
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
  WinHttpSetOption(request, WINHTTP_OPTION_SEND_TIMEOUT, &left, sizeof left);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof left);
  return true;
}

// Windows reports a time-out as ERROR_WINHTTP_TIMEOUT; Wine passes on the
// socket's WSAETIMEDOUT.
bool is_timeout(DWORD code, Clock::time_point deadline) {
  return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || Clock::now() >= deadline;
}

std::string head_error_text(const char* call, DWORD code, Clock::time_point deadline) {
  if (is_timeout(code, deadline)) return "no reply in time";
  return std::string(call) + " failed: error " + std::to_string(code);
}

std::string error_text(const char* call, DWORD code) { return std::string(call) + " failed: error " + std::to_string(code); }

// What is left of the connect time-out for the connect itself, handed to the
// request's status callback through its context value.
struct ConnectDeadline {
  Clock::time_point at;
};

// Called on the sending thread between the steps of the connection. Once the
// name is resolved, the connect may wait only for the rest of the time-out
// (at least 1 ms: a value of 0 would mean no limit at all).
void CALLBACK limit_connect_to_what_is_left(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status != WINHTTP_CALLBACK_STATUS_NAME_RESOLVED || context == 0) return;
  const auto* deadline = reinterpret_cast<const ConnectDeadline*>(context);
  DWORD left = std::max<DWORD>(ms_left(deadline->at), 1);
  WinHttpSetOption(request, WINHTTP_OPTION_CONNECT_TIMEOUT, &left, sizeof left);
}

// Starts the connect time-out's clock for resolution and connect together.
void share_connect_timeout(HINTERNET request, ConnectDeadline& deadline) {
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&deadline);
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(request, limit_connect_to_what_is_left, WINHTTP_CALLBACK_FLAG_RESOLVE_NAME, 0);
}

struct Target {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path_and_query;
};

bool crack_url(const std::wstring& url, Target& target) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
  target.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path_and_query.empty()) target.path_and_query = L"/";
  return !target.host.empty();
}

long status_of(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return static_cast<long>(status);
}

BodyState read_body(HINTERNET request, const HttpClientConfig& config, std::string& body) {
  const auto deadline = Clock::now() + config.body_timeout;
  std::string piece;
  for (;;) {
    if (!limit_next_wait(request, deadline)) return BodyState::timed_out;
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) {
      return is_timeout(GetLastError(), deadline) ? BodyState::timed_out : BodyState::broken;
    }
    if (available == 0) return BodyState::complete;
    if (body.size() + available > config.max_body_bytes) return BodyState::too_large;
    piece.resize(available);
    DWORD got = 0;
    if (!WinHttpReadData(request, piece.data(), available, &got)) {
      return is_timeout(GetLastError(), deadline) ? BodyState::timed_out : BodyState::broken;
    }
    body.append(piece, 0, got);
  }
}

}  // namespace

HttpClient::HttpClient(HttpClientConfig config) : config_(std::move(config)) {}

Result<HttpResponse, SendFailure> HttpClient::post_json(const std::string& url, std::string_view body,
                                                        std::optional<std::string_view> bearer_token) const {
  if (bearer_token && !is_header_safe(*bearer_token)) return fail(SendFailure{"the token cannot stand in a header"});
  Target target;
  if (!crack_url(widen(url), target)) return fail(SendFailure{"bad address"});
  if (!target.https) return fail(SendFailure{"only https is spoken"});

  const auto start = Clock::now();
  const std::wstring agent = widen(config_.user_agent);
  InternetHandle session(WinHttpOpen(agent.empty() ? nullptr : agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail(SendFailure{error_text("WinHttpOpen", GetLastError())});
  const int connect_ms = config_.connect_timeout.count() > 0 ? static_cast<int>(clamp_ms(config_.connect_timeout)) : 0;
  const int head_ms = static_cast<int>(clamp_ms(config_.head_timeout));
  WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, head_ms, head_ms);

  InternetHandle connection(WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
  if (!connection) return fail(SendFailure{error_text("WinHttpConnect", GetLastError())});
  InternetHandle request(WinHttpOpenRequest(connection.get(), L"POST", target.path_and_query.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request) return fail(SendFailure{error_text("WinHttpOpenRequest", GetLastError())});
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  ConnectDeadline connect_deadline{start + config_.connect_timeout};
  if (connect_ms > 0) share_connect_timeout(request.get(), connect_deadline);

  std::wstring headers = L"Content-Type: application/json\r\n";
  if (bearer_token) headers += L"Authorization: Bearer " + widen(*bearer_token) + L"\r\n";
  std::string payload(body);
  // Wine reads the reply head inside WinHttpSendRequest already, Windows in
  // WinHttpReceiveResponse; both waits share the one deadline.
  const auto head_deadline = start + config_.head_timeout;
  if (!limit_next_wait(request.get(), head_deadline)) return fail(SendFailure{"no reply in time"});
  if (!WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()), payload.data(),
                          static_cast<DWORD>(payload.size()), static_cast<DWORD>(payload.size()), 0)) {
    return fail(SendFailure{head_error_text("WinHttpSendRequest", GetLastError(), head_deadline)});
  }
  if (!limit_next_wait(request.get(), head_deadline)) return fail(SendFailure{"no reply in time"});
  if (!WinHttpReceiveResponse(request.get(), nullptr)) {
    return fail(SendFailure{head_error_text("WinHttpReceiveResponse", GetLastError(), head_deadline)});
  }

  HttpResponse response;
  response.status = status_of(request.get());
  if (response.status < 200 || response.status > 299) {
    response.body_state = BodyState::not_read;
    return response;
  }
  std::string received;
  response.body_state = read_body(request.get(), config_, received);
  if (response.body_state == BodyState::complete) response.body = std::move(received);
  return response;
}

}  // namespace orvex::signin
