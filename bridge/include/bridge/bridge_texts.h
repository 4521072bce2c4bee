// The texts kept in bridge/, as compiled into the program.
#pragma once

#include <string_view>

namespace orvex::bridge {

// The speech relay; holds the placeholder "@ORVEX_PLATFORM_DOMAIN@" for the
// platform's domain, which the program fills in.
std::string_view desktop_bridge_js();

// The launcher scope guard.
std::string_view launcher_guard_js();

// The offline page, with the placeholders "@TITLE@", "@STATUS@" (HTML text)
// and "@RETRY_ADDRESS@" (a script expression).
std::string_view offline_page_template();

}  // namespace orvex::bridge
