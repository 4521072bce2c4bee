#include "manifest/app_context.h"

namespace orvex::manifest {

// The same pixels as the 16 x 16 image of desktop-icons/icon.ico; both are
// written by tools/icons/generate_icons.py.
const std::array<std::uint8_t, default_icon_bytes>& default_icon_rgba() {
  static constexpr std::array<std::uint8_t, default_icon_bytes> pixels = {
#include "default_icon_rgba.inc"
  };
  return pixels;
}

}  // namespace orvex::manifest
