// The address the main window starts from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// True when `address` parses (WHATWG) with scheme "https" and a host that
// serialises byte for byte like panel_url's host.
bool is_https_on_panel_host(std::string_view address);

// The first argument after the program name when it is an https address on
// panel_url's host, kept exactly as typed; panel_url otherwise. An argument
// that is not valid UTF-8 is not an address.
std::string choose_start_url(const std::vector<std::string>& args);

}  // namespace orvex
