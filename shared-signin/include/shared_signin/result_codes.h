// The words a sign-in step fails with. Pages compare the page commands'
// rejections with them, and they end the "[orvex-signin]" lines and the
// command-line sign-out's line, so each is written here once and never changes.
#pragma once

namespace orvex::signin::result_code {

// The device lock stayed with another process for the whole wait.
inline constexpr const char* busy = "busy";
// The server turned the credential down (401 or 403).
inline constexpr const char* refused = "refused";
// The call was not sent, no reply came in time, or the status was another
// outside 200-299.
inline constexpr const char* unavailable = "unavailable";
// A 2xx reply whose body is late, too long, not JSON or lacks what the call needs.
inline constexpr const char* bad_reply = "bad-reply";
// The credential store could not be read or written.
inline constexpr const char* no_vault = "no-vault";

// Why the start falls back to the page's own sign-in, besides the above:
// no shared record, or the server not reached (unavailable and bad-reply
// alike).
inline constexpr const char* no_record = "no-record";
inline constexpr const char* offline = "offline";

// The page commands: a blank access token or ticket, a caller that is not
// the application's own page, and a job that ended without a result.
inline constexpr const char* bad_token = "bad-token";
inline constexpr const char* bad_ticket = "bad-ticket";
inline constexpr const char* not_own_page = "no";
inline constexpr const char* job_lost = "worker";

}  // namespace orvex::signin::result_code
