// The application side of the shared sign-in, as the setup hook uses it.
#pragma once

#include <string>

#include "webshell/webshell.h"

namespace orvex::signin {

// The shared sign-in switch: on unless ORVEX_SHARED_SIGNIN, trimmed of white
// space, is "0". Read anew on every call.
bool shared_signin_enabled();

// Decides the main window's first address: the ticket hand-off address, or a
// copy of start_url when the start falls back. Writes its one line; never fails.
std::string signin_start(const std::string& start_url);

// What a signed-out-elsewhere check runs on.
struct WatchTarget {
  webshell::Window window;
  std::string start_url;
};

// Attached to the main window's events: checks on focus.
void signout_focus_hook(const WatchTarget& target, const webshell::WindowEvent& event);

// Body of the watcher thread: checks every 1.5 s until the check says stop.
void signin_watcher(WatchTarget target);

}  // namespace orvex::signin
