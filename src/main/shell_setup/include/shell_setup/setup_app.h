// The setup hook: everything the user sees at start is built here.
#pragma once

#include <string>

#include "orvex/result.h"
#include "startup/installer_language.h"
#include "webshell/webshell.h"

namespace orvex {

// What shell_main hands to the hook.
struct SetupCapture {
  std::string window_title;
  std::string start_url;
  InstallerIdentity installer;  // for the installer-language lookup
};

// The first address as the main window opens it: "index.html" of the
// embedded assets unless it begins with exactly "http", else the parsed
// address. A first address that begins with "http" and does not parse ends the
// process ("invalid start address: ...").
webshell::WindowUrl main_window_url(const std::string& first_address);

// The main window's settings.
webshell::WindowSpec main_window_spec(webshell::WindowUrl url, std::string title, const std::string& start_url,
                                      const std::string& boot_lang);

// Runs once on the event loop before any window exists. Answers the window
// shell's error when the main window cannot be built.
Status setup_app(webshell::App& app, SetupCapture capture);

}  // namespace orvex
