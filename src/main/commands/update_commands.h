// The self-update page commands. They act only for the application's own
// page: a file written and started on any permitted page's say would let
// every page of the domain run programs.
#pragma once

#include "webshell/webshell.h"

namespace orvex {

inline constexpr const char* update_not_own_page = "update: not the application's own page";

void orvex_update_begin(webshell::Request& request);
void orvex_update_chunk(webshell::Request& request);
void orvex_update_install(webshell::Request& request);

struct UpdateProgress;

// Sends the progress event to every page of the application.
Status emit_update_progress(const webshell::App& app, const UpdateProgress& progress);

// Body of the thread that ends the application after an installer started.
void exit_after_install(webshell::App app);

}  // namespace orvex
