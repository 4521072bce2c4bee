// The credential inspector's report, parsed into its fields.
#pragma once

#include <map>
#include <string>

#include "support/child_process.h"

namespace orvex::wintest {

struct Inspection {
  unsigned long exit_code = 0;
  std::map<std::string, std::string> fields;  // "Name" -> value as printed
};

// Runs credential_inspector on `target` (the shared entry when empty).
Inspection inspect_credential(const std::wstring& target = L"");

// Lower-case hex of the UTF-16LE form of an ASCII text.
std::string utf16le_hex_of_ascii(const std::string& ascii);

}  // namespace orvex::wintest
