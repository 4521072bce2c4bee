#include <algorithm>

#include "commands/further_window.h"

namespace orvex {

namespace {

bool is_label_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string further_window_label(const std::optional<std::string>& label) {
  const std::string_view input = label ? std::string_view(*label) : default_window_label;
  std::string kept;
  for (char c : input) {
    if (kept.size() == max_window_label) break;
    if (is_label_char(c)) kept.push_back(c);
  }
  return kept.empty() ? std::string(default_window_label) : kept;
}

webshell::LogicalSize further_window_size(std::optional<double> width, std::optional<double> height) {
  using S = FurtherWindowSize;
  return {std::clamp(width.value_or(S::default_width), S::min_width, S::max_width),
          std::clamp(height.value_or(S::default_height), S::min_height, S::max_height)};
}

}  // namespace orvex
