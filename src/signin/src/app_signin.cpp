/*
 * Decides where the main window opens: at a ticket hand-off address when the shared session can be
 * renewed, otherwise at the given start address. signin_start notes the sign-out marker, takes the
 * device lock and lets continue_shared_session read, refresh and rewrite the record and fetch a
 * ticket. Failures travel back as a reason word, which signin_start turns into one log line and
 * the fallback address.
 */
#include "signin/app_signin.h"

#include <cstdlib>
#include <string_view>
#include <variant>

#include "orvex/utf8.h"
#include "shared_signin/device_lock.h"
#include "shared_signin/handoff_url.h"
#include "shared_signin/result_codes.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/signed_out_marker.h"
#include "shared_signin/signin_api.h"
#include "shared_signin/signin_context.h"
#include "shared_signin/unicode_text.h"
#include "shared_signin/vault.h"
#include "signin/signed_out_watch.h"
#include "signin/signin_log.h"

namespace orvex::signin {

namespace {

// Why the start falls back to the page's own sign-in: result_code's
// no_record, refused, offline, busy or no_vault. The word is all the line
// says, never a token, a ticket or an address.
using StartReason = std::string;

void log_fallback(std::string_view reason) {
  log_signin_line("start", "own sign-in (" + std::string(reason) + ")");
}

StartReason reason_of(NetErrorKind kind) {
  return kind == NetErrorKind::refused ? result_code::refused : result_code::offline;
}

// Steps after the lock is taken. Answers the hand-off address or the reason.
Result<std::string, StartReason> continue_shared_session(const SigninContext& context, const std::string& start_url) {
  const RecordLookup lookup = read_record(context);
  if (std::holds_alternative<StoreError>(lookup)) return fail(result_code::no_vault);
  if (std::holds_alternative<RecordAbsent>(lookup)) return fail(result_code::no_record);
  const SharedRecord& stored = std::get<SharedRecord>(lookup);

  auto refreshed = request_refresh(*context.client, stored.refresh_token);
  if (!refreshed) {
    // Only a refusal removes the record; any other failure keeps it, so that a later start can try
    // again.
    if (refreshed.error() == NetErrorKind::refused) (void)delete_record(context);
    return fail(reason_of(refreshed.error()));
  }
  // The new refresh token is stored before the ticket is requested, so a ticket request that fails
  // offline still leaves the newer token for the next start.
  const auto renewed = SharedRecord::create(stored.user_id, refreshed->refresh_token);
  if (!renewed) return fail(result_code::no_vault);
  if (!write_record(context.entry(), record_json(*renewed))) return fail(result_code::no_vault);

  auto ticket = request_ticket(*context.client, refreshed->access_token);
  if (!ticket) {
    if (ticket.error() == NetErrorKind::refused) (void)delete_record(context);
    return fail(reason_of(ticket.error()));
  }
  return handoff_url(*ticket, next_path(start_url));
}

}  // namespace

bool shared_signin_enabled() {
  const char* raw = std::getenv("ORVEX_SHARED_SIGNIN");
  // A value that is not valid UTF-8 counts as on, like an unset one.
  if (raw == nullptr || !utf8::is_valid(raw)) return true;
  return trim_unicode_white_space(raw) != "0";
}

std::string signin_start(const std::string& start_url) {
  const SigninContext context = make_signin_context();
  // Sign-outs made before this start are thereby accounted for, and check_signed_out_elsewhere
  // reacts only to a later marker.
  last_signed_out_at().exchange(read_signed_out_at(context.directory));

  auto lock = DeviceLock::acquire(context.directory, context.lock_budget);
  if (!lock) {
    log_fallback(result_code::busy);
    return start_url;
  }
  auto address = continue_shared_session(context, start_url);
  lock->release();
  if (!address) {
    log_fallback(address.error());
    return start_url;
  }
  log_signin_line("start", "shared session \u2192 ticket hand-off");
  return std::move(address).value();
}

}  // namespace orvex::signin
