// Starting child processes.
//
// Failures are the system's error text (strerror of the failing call).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orvex/result.h"

namespace orvex::os {

struct ProcessOptions {
  // Standard output and standard error to the null device; otherwise all
  // three streams are inherited. Standard input is always inherited.
  bool quiet = false;
  // Windows only: start console programs without a console window.
  bool no_window = false;
  // Windows only: `args` go onto the command line as they stand, joined by
  // blanks, for a program that reads its line by rules of its own (cmd).
  bool verbatim_args = false;
};

// Starts `program` (looked up on PATH when it holds no slash) with `args`
// and does not wait. The child is never tracked by the caller; it is reaped
// in the background so it leaves no zombie behind.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args,
                      ProcessOptions options = {});

// Starts `program` like spawn_detached and waits for it. Answers its exit
// code, or 128 + the signal number when a signal ended it.
Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                         ProcessOptions options = {});

struct CapturedRun {
  int exit_code = 0;   // as run_and_wait answers it
  std::string output;  // all the child wrote to its standard output
};

// Starts `program` like run_and_wait, with standard input and standard error
// on the null device, collects its standard output until the child closes
// it, then waits for the child. `quiet` makes no difference here.
Result<CapturedRun> run_and_capture(const std::string& program, const std::vector<std::string>& args,
                                    ProcessOptions options = {});

// Where PATH lookup would find `program`: the first executable regular file.
std::optional<std::string> which(const std::string& program);

// The absolute path of the running program's file.
Result<std::string> own_executable_path();

#ifdef _WIN32
// The system's message for a Windows error code (GetLastError), in UTF-8.
std::string system_error_text(unsigned long code);
#endif

}  // namespace orvex::os
