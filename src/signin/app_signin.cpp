/*
 * Reads the shared sign-in switch from the environment, trimming ASCII blanks; the other functions
 * return the start address unchanged or do nothing.
 */
#include "signin/app_signin.h"

#include <cstdlib>
#include <string_view>

namespace orvex::signin {

bool shared_signin_enabled() {
  const char* raw = std::getenv("ORVEX_SHARED_SIGNIN");
  if (raw == nullptr) return true;
  std::string_view value(raw);
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = value.find_first_not_of(blanks);
  if (first == std::string_view::npos) return true;
  // For " 0 " both searches answer 1, so the length is 1 and "0" remains.
  value = value.substr(first, value.find_last_not_of(blanks) - first + 1);
  return value != "0";
}

// Placeholders until the sign-in hand-off and the watch land.
std::string signin_start(const std::string& start_url) { return start_url; }
void signout_focus_hook(const WatchTarget&, const webshell::WindowEvent&) {}
void signin_watcher(WatchTarget) {}

}  // namespace orvex::signin
