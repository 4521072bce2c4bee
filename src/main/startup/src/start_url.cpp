#include "startup/start_url.h"

#include "panel/panel_url.h"
#include "startup/utf8_text.h"
#include "url/url.h"

namespace orvex {

namespace {

// Decoding and re-encoding gives the text back only when it was valid UTF-8.
bool is_valid_utf8(std::string_view text) {
  std::string reencoded;
  std::size_t pos = 0;
  while (pos < text.size()) append_utf8(reencoded, next_code_point(text, pos, Surrogates::Replace));
  return reencoded == text;
}

}  // namespace

bool is_https_on_panel_host(std::string_view address) {
  const auto parsed = url::parse(address);
  const auto panel = url::parse(panel_url);
  if (!parsed || !panel) return false;
  return parsed->scheme() == "https" && parsed->has_host() && parsed->hostname() == panel->hostname();
}

std::string choose_start_url(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::string(panel_url);
  const std::string& first = args[1];
  if (!is_valid_utf8(first) || !is_https_on_panel_host(first)) return std::string(panel_url);
  return first;
}

}  // namespace orvex

