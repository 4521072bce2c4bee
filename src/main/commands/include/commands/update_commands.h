// The self-update page commands. They act only for the application's own
// page: a file written and started on any permitted page's say would let
// every page of the domain run programs.
#pragma once

#include <chrono>

#include "webshell/webshell.h"

namespace orvex {

inline constexpr const char* update_not_own_page = "update: not the application's own page";

void orvex_update_begin(webshell::Request& request);
void orvex_update_chunk(webshell::Request& request);
void orvex_update_install(webshell::Request& request);

struct UpdateProgress;

// Sends the progress event to every page of the application.
Status emit_update_progress(const webshell::App& app, const UpdateProgress& progress);

// How long the application stays after it started an installer: the page
// gets its answer, and the installer then finds the program's files free.
inline constexpr std::chrono::milliseconds exit_delay_after_install{900};

// How long the exit request may wait for the event loop (a command that
// blocks it, say) before the process ends without it.
inline constexpr std::chrono::seconds exit_watchdog_limit{5};

// Body of the thread that ends the application after an installer started:
// it asks the event loop to end with code 0, after which the main thread
// ends the process. It does nothing more when the loop has already gone.
void exit_after_install(webshell::App app);

}  // namespace orvex
