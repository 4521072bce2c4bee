// The blocking HTTPS client of every sign-in call, and the server's origin.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvex/result.h"

namespace orvex::signin {

inline constexpr const char* kSigninUserAgent = "OrvexDesktop-Signin/0.1.0";
inline constexpr std::chrono::milliseconds kConnectTimeout{4000};
// For the reply's status and headers, counted from the start of the request.
inline constexpr std::chrono::milliseconds kHeadTimeout{8000};
// For the reply's body, counted afresh once the headers are in.
inline constexpr std::chrono::milliseconds kBodyTimeout{8000};
// A sign-in reply is a few hundred bytes; a longer one is not read further.
inline constexpr std::size_t kMaxReplyBodyBytes = 1024 * 1024;

inline constexpr const char* kDefaultSigninOrigin = "https://app.orvex.ir";
inline constexpr const char* kSigninOriginVariable = "ORVEX_SIGNIN_ORIGIN";

struct HttpClientConfig {
  std::string user_agent = kSigninUserAgent;
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds head_timeout = kHeadTimeout;
  std::chrono::milliseconds body_timeout = kBodyTimeout;
  std::size_t max_body_bytes = kMaxReplyBodyBytes;
  // Trust anchors in place of the system's store; set only by tests, which
  // talk to a loopback server with a certificate of their own.
  std::string ca_file;
};

enum class BodyState {
  complete,
  not_read,   // the status said the body is not needed
  timed_out,  // not complete within the body time-out
  too_large,
  broken,     // the connection failed while the body was read
};

// A reply whose status and headers arrived.
struct HttpResponse {
  long status = 0;
  std::string body;
  BodyState body_state = BodyState::complete;
};

// The request could not be formed or sent, or no reply head came in time.
struct SendFailure {
  std::string text;  // never holds a header value
};

// One configuration; every request uses a connection of its own, so the
// client may be shared between threads.
class HttpClient {
 public:
  explicit HttpClient(HttpClientConfig config);

  // POST of a JSON body, with "Authorization: Bearer <token>" when a token is
  // given. Only HTTPS is spoken and redirects are not followed (a redirect
  // is an answer outside 200-299). The body of a reply outside 200-299 is
  // not read.
  Result<HttpResponse, SendFailure> post_json(const std::string& url, std::string_view body,
                                              std::optional<std::string_view> bearer_token = std::nullopt) const;

  const HttpClientConfig& config() const { return config_; }

 private:
  HttpClientConfig config_;
};

// The client of the sign-in calls with the standard configuration.
std::shared_ptr<const HttpClient> http_client();
std::shared_ptr<const HttpClient> http_client(HttpClientConfig config);

// True when the text can stand in a header value: no control character other
// than tab, and no byte 127.
bool is_header_safe(std::string_view value);

// ORVEX_SIGNIN_ORIGIN when it is an https origin ("https://" and a host,
// with an optional port, and nothing after it), else https://app.orvex.ir.
std::string signin_origin();

}  // namespace orvex::signin
