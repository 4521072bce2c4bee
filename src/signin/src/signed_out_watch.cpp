/*
 * Compares the sign-out marker on disk with the newest one this process has accounted for, and on
 * a newer one clears the browsing data and returns the window to its start. The focus hook and the
 * watcher thread both run the same check, sharing the atomic value; the watcher also uses its
 * answer to know when to end.
 */
#include "signin/signed_out_watch.h"

#include <chrono>
#include <thread>

#include "shared_signin/signed_out_marker.h"
#include "shared_signin/signin_dir.h"
#include "signin/app_signin.h"
#include "signin/signin_log.h"
#include "url/url.h"

namespace orvex::signin {

namespace {
constexpr std::chrono::milliseconds watch_interval{1500};
}

std::atomic<std::int64_t>& last_signed_out_at() {
  static std::atomic<std::int64_t> value{0};
  return value;
}

void take_signed_out_marker() { last_signed_out_at().store(read_signed_out_at(signin_dir())); }

bool check_signed_out_elsewhere(const webshell::Window& window, const std::string& start) {
  const std::int64_t marker = read_signed_out_at(signin_dir());
  if (marker > last_signed_out_at().load()) {
    // Stored before the reaction, so that later checks do not clear the cookies again for the same
    // marker.
    last_signed_out_at().store(marker);
    log_signin_line("signed out elsewhere", "clearing this app's cookies and showing the sign-in wall");
    auto address = url::parse(start);
    // Without a usable start address the data is still cleared, but no navigation follows.
    if (!address) return window.clear_browsing_data().ok();
    // The window goes back to its start once the old cookies are gone.
    return window
        .clear_browsing_data([window, href = std::string(address->href())] { (void)window.navigate(href); })
        .ok();
  }
  // Asked only to learn whether the web view still exists.
  return window.url().ok();
}

void signout_focus_hook(const WatchTarget& target, const webshell::WindowEvent& event) {
  if (event.kind != webshell::WindowEventKind::Focused) return;
  (void)check_signed_out_elsewhere(target.window, target.start_url);
}

void signin_watcher(WatchTarget target) {
  do {
    std::this_thread::sleep_for(watch_interval);
  } while (check_signed_out_elsewhere(target.window, target.start_url));
}

}  // namespace orvex::signin
