// The one answer of a page command: a JSON value, or an error string.
#pragma once

#include <utility>

#include "orvex/result.h"
#include "webshell/webshell.h"

namespace orvex {

inline void answer(webshell::Request& request, Result<webshell::Json> outcome) {
  if (outcome) request.reply.resolve(std::move(*outcome));
  else request.reply.reject(outcome.take_error());
}

// Null on success.
inline void answer(webshell::Request& request, const Status& outcome) {
  if (outcome) request.reply.resolve(nullptr);
  else request.reply.reject(outcome.error());
}

}  // namespace orvex
