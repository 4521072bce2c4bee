// orvex_open_window: further windows of the application on the panel's host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webshell/webshell.h"

namespace orvex {

inline constexpr std::string_view default_window_label = "orvex-gate";
inline constexpr std::string_view default_window_title = "اورکس";
inline constexpr std::size_t max_window_label = 48;

// A further window's inner size in logical pixels: the page's width and
// height, or the defaults, clamped to the range.
struct FurtherWindowSize {
  static constexpr double default_width = 1280, min_width = 480, max_width = 7680;
  static constexpr double default_height = 800, min_height = 360, max_height = 4320;
};

// The page's label reduced to ASCII letters, digits, "_" and "-" (at most 48
// kept), or "orvex-gate" when nothing is left or no label was given.
std::string further_window_label(const std::optional<std::string>& label);

// The inner size of a new window: defaults, then the clamp.
webshell::LogicalSize further_window_size(std::optional<double> width, std::optional<double> height);

// The initialization script of a further window: __OX_PANEL_URL, then the
// page bridge.
std::string further_window_script(std::string_view panel_href);

// The task body.
void orvex_open_window(webshell::Request& request);

}  // namespace orvex
