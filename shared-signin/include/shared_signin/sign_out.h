// The shared sign-out: ends the shared sign-in for every application of the
// maker on this machine.
#pragma once

#include <string>

#include "orvex/result.h"
#include "shared_signin/signin_context.h"

namespace orvex::signin {

struct SigninError {
  enum class Kind { busy = 0, refused = 1, no_vault = 2, other = 3 };
  Kind kind = Kind::other;
  std::string text;  // the code of an `other` error

  static SigninError busy() { return {Kind::busy, {}}; }
  static SigninError refused() { return {Kind::refused, {}}; }
  static SigninError no_vault() { return {Kind::no_vault, {}}; }
  static SigninError other(std::string code) { return {Kind::other, std::move(code)}; }

  // "busy", "refused", "no-vault", or the error's own text.
  std::string code() const;
};

// Under the device lock: tells the server (when a record exists), removes the
// record and advances the signed-out-at marker. Answers whether a record
// existed; fails only with busy or no-vault.
Result<bool, SigninError> sign_out(const SigninContext& context);

}  // namespace orvex::signin
