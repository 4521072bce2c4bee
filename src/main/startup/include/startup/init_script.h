// The initialization scripts of the program's windows.
#pragma once

#include <string>
#include <string_view>

namespace orvex {

// The page bridge: the speech relay followed by the launcher scope guard, with
// the platform's domain filled in. Built once; the same text for every window.
const std::string& init_script();

// One page-global line: window.NAME="VALUE";\n, the value quoted as a script
// string literal.
std::string global_assignment(std::string_view name, std::string_view value);

// The main window's script: __OX_PANEL_URL (the start address) and
// __OX_BOOT_LANG (the installer language, "" when none), then init_script().
std::string main_window_init_script(std::string_view start_url, std::string_view boot_lang);

}  // namespace orvex
