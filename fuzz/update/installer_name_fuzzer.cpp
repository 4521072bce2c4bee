// The update's file-name cleaning on any proposed name: a cleaned name is a
// plain file name of the allowed characters that re-cleans to itself, is
// what the rules make of the last path component, and has an installer's
// ending; a refusal says which of the two texts applies. The page text of a
// path keeps valid UTF-8 and replaces each byte that starts no valid
// sequence.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/update.h"
#include "orvex/utf8.h"
#include "reference_utf8.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view name) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(name.size()), name.data());
  std::abort();
}

bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The rules spelled out step by step: last component, allowed characters,
// no dots at either end.
std::string reference_clean(std::string_view filename) {
  const auto slash = filename.find_last_of("/\\");
  if (slash != std::string_view::npos) filename = filename.substr(slash + 1);
  std::string name;
  for (char c : filename)
    if (allowed(c)) name += c;
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

bool has_installer_ending(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view ending : {".exe", ".msi", ".appimage", ".deb"})
    if (name.ends_with(ending)) return true;
  return false;
}

void check_name(std::string_view filename) {
  const auto cleaned = orvex::clean_installer_name(filename);
  const std::string expected = reference_clean(filename);
  if (expected.empty() || expected.size() > 128) {
    if (cleaned || cleaned.error() != "bad installer name") fault("expected \"bad installer name\"", filename);
    return;
  }
  if (!has_installer_ending(expected)) {
    if (cleaned || cleaned.error() != "unsupported installer kind")
      fault("expected \"unsupported installer kind\"", filename);
    return;
  }
  if (!cleaned || *cleaned != expected) fault("cleaned name differs from the reference", filename);
  for (char c : *cleaned)
    if (!allowed(c)) fault("character outside the allowed set", *cleaned);
  if (*cleaned == "." || *cleaned == ".." || cleaned->front() == '.') fault("name climbs or hides", *cleaned);
  const auto again = orvex::clean_installer_name(*cleaned);
  if (!again || *again != *cleaned) fault("cleaned name does not clean to itself", *cleaned);
}

void check_path_text(std::string_view path) {
  const std::string text = orvex::path_text(path);
  if (!orvex::fuzz::is_valid_utf8(text)) fault("page text of a path is not UTF-8", text);
  // Whole valid sequences are kept; each maximal invalid subpart becomes one
  // U+FFFD (the reference stops at the byte that breaks a sequence).
  std::string expected;
  for (std::size_t pos = 0; pos < path.size();) {
    const std::size_t start = pos;
    if (orvex::fuzz::decode_code_point(path, pos, /*keep_surrogates=*/false).valid) {
      expected.append(path.substr(start, pos - start));
    } else {
      orvex::utf8::append(expected, 0xFFFD);
    }
  }
  if (text != expected) fault("page text of a path differs from the reference", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_name(input);
  check_path_text(input);
  return 0;
}
