// Noticing a shared sign-out made by another application (or another
// instance of this one) and sending the main window back to its start.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "webshell/webshell.h"

namespace orvex::signin {

// The newest signed-out-at marker this process has taken account of, in Unix
// milliseconds. Every write stores the marker value just read, unchanged.
std::atomic<std::int64_t>& last_signed_out_at();

// Reads the marker of the current sign-in directory into last_signed_out_at.
void take_signed_out_marker();

// One check with its reaction. Answers whether watching should go on: false
// once the main window's web view can no longer be reached.
bool check_signed_out_elsewhere(const webshell::Window& window, const std::string& start);

}  // namespace orvex::signin
