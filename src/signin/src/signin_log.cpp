/*
 * Builds each log line whole in memory, then writes it to standard error in one call.
 */
#include "signin/signin_log.h"

#include <cstdio>
#include <string>

namespace orvex::signin {

void log_signin_line(std::string_view area, std::string_view text) {
  std::string line = "[orvex-signin] ";
  line.append(area).append(": ").append(text).push_back('\n');
  std::fputs(line.c_str(), stderr);
}

}  // namespace orvex::signin
