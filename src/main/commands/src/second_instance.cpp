#include "commands/gate_commands.h"
#include "panel/own_page.h"
#include "panel/panel_url.h"
#include "url/url.h"

namespace orvex {

Result<std::string> second_instance_address(std::string_view url) {
  const auto panel = url::parse(panel_url);
  if (!panel) return fail("orvex_open_app_window: no panel address");
  const auto address = url::parse(url);
  if (!address) return fail("bad address");
  if (!is_https_on_panel_host(*address, *panel)) return fail("foreign host refused");
  return std::string(address->href());
}

}  // namespace orvex
