// Starting helper programs from the Windows tests and reading what they print.
#pragma once

#include <string>
#include <vector>

namespace orvex::wintest {

struct ChildResult {
  bool started = false;
  unsigned long exit_code = 0;
  std::string output;        // standard output, as the child wrote it
  std::string error_output;  // standard error
};

// The full path of `file_name` in the folder of the running test program.
std::wstring sibling_program(const std::wstring& file_name);

// Runs `program` (a path, or a bare name found on the system's search path)
// with `args` (quoted by the usual Windows rules), standard
// output and standard error captured, and waits for it to end.
ChildResult run_child(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace orvex::wintest
