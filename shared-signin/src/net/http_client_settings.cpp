// The parts of the sign-in client that do not depend on the HTTP library.
#include "shared_signin/http_client.h"

namespace orvex::signin {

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

}  // namespace orvex::signin
