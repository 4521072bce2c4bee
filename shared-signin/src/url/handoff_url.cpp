#include "shared_signin/handoff_url.h"

#include "shared_signin/http_client.h"
#include "shared_signin/unicode_text.h"

namespace orvex::signin {
namespace {

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string encode_query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    if (is_unreserved(c)) {
      out += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::string next_path(std::string_view address) {
  std::string_view rest = trim_unicode_white_space(address);
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
  }
  const auto start = rest.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  rest.remove_prefix(start);
  // Keep exactly one of several leading slashes.
  while (rest.size() > 1 && rest.starts_with("//")) rest.remove_prefix(1);
  if (rest.starts_with('/')) return std::string(rest);
  return "/" + std::string(rest);
}

std::string handoff_url(std::string_view ticket, std::string_view next) {
  return signin_origin() + "/api/sso/session?ticket=" + encode_query_value(ticket) + "&next=" +
         encode_query_value(next);
}

}  // namespace orvex::signin
