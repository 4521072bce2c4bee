#include "commands/window_ctl.h"

#include <algorithm>

#include "command_answer.h"

namespace orvex {

webshell::LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height) {
  using S = WindowCtlSize;
  return {std::clamp(width.value_or(S::default_width), S::min_width, S::max_width),
          std::clamp(height.value_or(S::default_height), S::min_height, S::max_height)};
}

void orvex_window_ctl(webshell::Request& request) {
  auto op = webshell::arg_string(request, "op");
  if (!op) return request.reply.reject(op.take_error());
  auto width = webshell::arg_optional_number(request, "width");
  if (!width) return request.reply.reject(width.take_error());
  auto height = webshell::arg_optional_number(request, "height");
  if (!height) return request.reply.reject(height.take_error());
  answer(request, run_window_op(request.window, *op, *width, *height));
}

}  // namespace orvex
