// The parser without its fast path for common addresses; the fuzzer checks
// that both give the same result.
#pragma once

#include <string_view>

#include "url/url.h"

namespace orvex::url::detail {

Result<Url> parse_by_state_machine(std::string_view input, const Url* base);

// Parses the common shapes of address (a special scheme with an authority)
// straight into `out`'s buffer. False, with `out` left to be discarded, for
// anything it does not take; the state machine then decides.
bool parse_by_fast_path(std::string_view input, const Url* base, Url& out);

}  // namespace orvex::url::detail
