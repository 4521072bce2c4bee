#include "shared_signin/signin_dir.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "credstore/utf8_text.h"
#include "signin_dir_access.h"

namespace orvex::signin {
namespace {

constexpr std::string_view kDirPrefix = "orvex-signin-";

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

std::filesystem::path temporary_folder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  if (error) return "/tmp";
  return folder;
}

std::filesystem::path without_trailing_separator(const std::filesystem::path& path) {
  auto normal = path.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::uint32_t fnv1a_low32(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return static_cast<std::uint32_t>(hash);
}

std::string signin_dir_name(std::string_view home) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(fnv1a_low32(home)));
  return std::string(kDirPrefix) + hex;
}

std::filesystem::path signin_dir() {
  if (const auto chosen = env("ORVEX_SIGNIN_DIR"); !chosen.empty()) return std::filesystem::path(std::string(chosen));
  const auto runtime = env("XDG_RUNTIME_DIR");
  const std::filesystem::path base = runtime.empty() ? temporary_folder() : std::filesystem::path(std::string(runtime));
  std::string_view home = env("HOME");
  if (!credstore::is_valid_utf8(home)) home = {};
  return base / signin_dir_name(home);
}

bool is_in_shared_temporary_folder(const std::filesystem::path& directory) {
  const auto name = directory.filename().string();
  if (!std::string_view(name).starts_with(kDirPrefix)) return false;
  return without_trailing_separator(directory.parent_path()) == without_trailing_separator(temporary_folder());
}

}  // namespace orvex::signin
