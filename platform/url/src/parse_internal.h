// The parser without its fast path for common addresses; the fuzzer checks
// that both give the same result.
#pragma once

#include <string_view>

#include "url/url.h"

namespace orvex::url::detail {

Result<Url> parse_by_state_machine(std::string_view input, const Url* base);

}  // namespace orvex::url::detail
