/*
 * Assembles the script text injected into windows: a shared part, built on first use and then
 * reused, and two globals placed before it for the main window.
 */
#include "startup/init_script.h"

#include "bridge/bridge_texts.h"
#include "panel/panel_url.h"
#include "startup/script_literal.h"

namespace orvex {

namespace {

// The quotes belong to the placeholder, because quote_script_string supplies its own pair.
constexpr std::string_view domain_placeholder = "\"@ORVEX_PLATFORM_DOMAIN@\"";

std::string build_init_script() {
  std::string bridge(bridge::desktop_bridge_js());
  const auto at = bridge.find(domain_placeholder);
  if (at != std::string::npos) bridge.replace(at, domain_placeholder.size(), quote_script_string(platform_domain));
  std::string script = std::move(bridge);
  // The newline keeps a closing line comment in the bridge from swallowing the guard.
  script += '\n';
  script += bridge::launcher_guard_js();
  return script;
}

}  // namespace

const std::string& init_script() {
  static const std::string script = build_init_script();
  return script;
}

std::string global_assignment(std::string_view name, std::string_view value) {
  std::string line = "window.";
  line += name;
  line += '=';
  line += quote_script_string(value);
  line += ";\n";
  return line;
}

std::string main_window_init_script(std::string_view start_url, std::string_view boot_lang) {
  // The assignments come first so that the shared script can already read both globals.
  return global_assignment("__OX_PANEL_URL", start_url) + global_assignment("__OX_BOOT_LANG", boot_lang) +
         init_script();
}

}  // namespace orvex
