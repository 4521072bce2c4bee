// The program's entry.
#pragma once

namespace orvex {

// Runs the command-line sign-in action when one is asked for, else starts the
// application and runs its event loop. Every path ends the process.
[[noreturn]] void shell_main(int argc, char** argv);

}  // namespace orvex
