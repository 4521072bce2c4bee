// orvex_window_ctl: a page manages its own window.
#pragma once

#include <optional>
#include <string_view>

#include "orvex/result.h"
#include "webshell/webshell.h"

namespace orvex {

struct WindowCtlSize {
  static constexpr double default_width = 1280, min_width = 320, max_width = 7680;
  static constexpr double default_height = 800, min_height = 240, max_height = 4320;
};

// The "size" request's inner size: defaults, then the clamp.
webshell::LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height);

// Carries out `op` on `window` (the webshell::Window interface, or a stand-in
// with the same calls). Steps that only prepare or follow an operation drop
// their errors; the operation's own error is the answer.
template <typename AnyWindow>
Status run_window_op(const AnyWindow& window, std::string_view op, std::optional<double> width,
                     std::optional<double> height) {
  if (op == "size") {
    (void)window.set_fullscreen(false);
    (void)window.unmaximize();
    if (auto sized = window.set_size(window_ctl_size(width, height)); !sized) return sized;
    (void)window.center();
    return {};
  }
  if (op == "close") return window.close();
  if (op == "front") {
    (void)window.show();
    return window.set_focus();
  }
  if (op == "framed") return window.set_decorations(true);
  if (op == "frameless") return window.set_decorations(false);
  if (op == "maximize") return window.maximize();
  if (op == "fullscreen") return window.set_fullscreen(true);
  return fail("orvex_window_ctl: unknown op");
}

// The task body: reads the arguments, runs the operation, answers.
void orvex_window_ctl(webshell::Request& request);

}  // namespace orvex
