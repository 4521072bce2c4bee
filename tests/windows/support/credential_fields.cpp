/*
 * Runs the inspector program beside the test and turns its Name=value lines into a map, and builds
 * the hex text that blob fields are compared with.
 */
#include "support/credential_fields.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace orvex::wintest {

Inspection inspect_credential(const std::wstring& target) {
  std::vector<std::wstring> args;
  if (!target.empty()) args.push_back(target);
  const ChildResult child = run_child(sibling_program(L"credential_inspector.exe"), args);
  Inspection inspection;
  // 255 marks an inspector that never started, apart from its own 0 for found and 1 for missing.
  inspection.exit_code = child.started ? child.exit_code : 255;
  std::istringstream lines(child.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto equals = line.find('=');
    // Only the first equals sign splits, so a value may contain more of them.
    if (equals != std::string::npos) inspection.fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return inspection;
}

std::string utf16le_hex_of_ascii(const std::string& ascii) {
  std::string hex;
  char byte[3];
  for (unsigned char c : ascii) {
    std::snprintf(byte, sizeof byte, "%02x", c);
    hex += byte;
    hex += "00";
  }
  return hex;
}

}  // namespace orvex::wintest
