/*
 * Accepts a start address from the command line only if it stays on the panel's host over https,
 * and otherwise falls back to the panel address.
 */
#include "startup/start_url.h"

#include "orvex/utf8.h"
#include "panel/panel_url.h"
#include "url/url.h"

namespace orvex {

bool is_https_on_panel_host(std::string_view address) {
  const auto parsed = url::parse(address);
  const auto panel = url::parse(panel_url);
  if (!parsed || !panel) return false;
  // Path and query are not compared, so deep links pass.
  return parsed->scheme() == "https" && parsed->has_host() && parsed->hostname() == panel->hostname();
}

std::string choose_start_url(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::string(panel_url);
  const std::string& first = args[1];
  if (!utf8::is_valid(first) || !is_https_on_panel_host(first)) return std::string(panel_url);
  return first;
}

}  // namespace orvex

