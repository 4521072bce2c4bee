// The sign-in's lines on standard error: "[orvex-signin] AREA: TEXT". A line
// names the step and its outcome word, never a token, a ticket or an address.
#pragma once

#include <string_view>

namespace orvex::signin {

// Writes the whole line, newline included, in one call, so that the lines
// of jobs on other threads do not interleave with it.
void log_signin_line(std::string_view area, std::string_view text);

}  // namespace orvex::signin
