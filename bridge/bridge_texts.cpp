#include "bridge/bridge_texts.h"

#include <cstddef>

namespace orvex::bridge {

namespace embedded {
extern const char desktop_bridge_js[];
extern const std::size_t desktop_bridge_js_size;
extern const char launcher_guard_js[];
extern const std::size_t launcher_guard_js_size;
extern const char offline_page_html[];
extern const std::size_t offline_page_html_size;
}  // namespace embedded

std::string_view desktop_bridge_js() { return {embedded::desktop_bridge_js, embedded::desktop_bridge_js_size}; }
std::string_view launcher_guard_js() { return {embedded::launcher_guard_js, embedded::launcher_guard_js_size}; }
std::string_view offline_page_template() {
  return {embedded::offline_page_html, embedded::offline_page_html_size};
}

}  // namespace orvex::bridge
