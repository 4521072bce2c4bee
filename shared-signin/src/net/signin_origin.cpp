// The sign-in server's origin setting.
#include <cstdlib>

#include "shared_signin/http_client.h"

namespace orvex::signin {
namespace {

bool is_origin_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '[' || c == ']';
}

}  // namespace

std::string signin_origin() {
  const char* value = std::getenv(kSigninOriginVariable);
  if (!value) return kDefaultSigninOrigin;
  const std::string_view origin(value);
  constexpr std::string_view kScheme = "https://";
  if (!origin.starts_with(kScheme) || origin.size() == kScheme.size()) return kDefaultSigninOrigin;
  for (const char c : origin.substr(kScheme.size())) {
    if (!is_origin_char(c)) return kDefaultSigninOrigin;
  }
  return std::string(origin);
}

}  // namespace orvex::signin
