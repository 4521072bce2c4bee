#include "shared_signin/sign_out.h"

#include "shared_signin/device_lock.h"
#include "shared_signin/result_codes.h"
#include "shared_signin/signed_out_marker.h"
#include "shared_signin/signin_api.h"

namespace orvex::signin {

std::string SigninError::code() const {
  switch (kind) {
    case Kind::busy: return result_code::busy;
    case Kind::refused: return result_code::refused;
    case Kind::no_vault: return result_code::no_vault;
    case Kind::other: break;
  }
  return text;
}

Result<bool, SigninError> sign_out(const SigninContext& context) {
  auto lock = DeviceLock::acquire(context.directory, context.lock_budget);
  if (!lock) return fail(SigninError::busy());
  const RecordLookup lookup = read_record(context);
  if (std::holds_alternative<StoreError>(lookup)) return fail(SigninError::no_vault());
  const auto* record = std::get_if<SharedRecord>(&lookup);
  // The sign-out goes on whatever the server answers, or when it cannot be reached.
  if (record && context.client) request_logout(*context.client, record->refresh_token);
  if (!delete_record(context)) return fail(SigninError::no_vault());
  advance_signed_out_at(context.directory);
  return record != nullptr;
}

}  // namespace orvex::signin
