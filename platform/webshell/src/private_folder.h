// The shell's browsing-data folders hold the session cookies of the platform:
// they are the user's alone, as a browser's profile is.
#pragma once

#include <string>

#include "orvex/result.h"

namespace orvex::webshell {

// Creates `path` (and any missing parent) and leaves it mode 0700; an
// existing folder of the user's own is set back to 0700. A folder of another
// user is left untouched and answered with an error.
Status make_private_folder(const std::string& path);

}  // namespace orvex::webshell
