// The ready and gate checks, and the second instance of the application.
#pragma once

#include <string_view>

#include "orvex/result.h"
#include "webshell/webshell.h"

namespace orvex {

// orvex_app_ready: null when the caller is the application's own page.
void orvex_app_ready(webshell::Request& request);

// orvex_gate_open and orvex_gate_show: show the calling window, own page only.
void orvex_gate_show(webshell::Request& request);

// The address a second instance is started with: `url` as the parser
// serialises it, when it is https on the panel's host.
Result<std::string> second_instance_address(std::string_view url);

// orvex_open_app_window: starts the program's own executable on `url`.
void orvex_open_app_window(webshell::Request& request);

}  // namespace orvex
