// Placeholder while the WinHTTP transport is written: every request fails as
// not sent.
#include "shared_signin/http_client.h"

#include <cstdlib>

namespace orvex::signin {

HttpClient::HttpClient(HttpClientConfig config) : config_(std::move(config)) {}

std::shared_ptr<const HttpClient> http_client() { return http_client(HttpClientConfig{}); }

std::shared_ptr<const HttpClient> http_client(HttpClientConfig config) {
  return std::make_shared<const HttpClient>(std::move(config));
}

bool is_header_safe(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

Result<HttpResponse, SendFailure> HttpClient::post_json(const std::string&, std::string_view,
                                                        std::optional<std::string_view>) const {
  return fail(SendFailure{"no HTTP client"});
}

std::string signin_origin() { return kDefaultSigninOrigin; }

}  // namespace orvex::signin
