#include "shared_signin/signin_dir.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "orvex/utf8.h"
#include "signin_dir_access.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvex::signin {
namespace {

constexpr std::string_view kDirPrefix = "orvex-signin-";

#ifndef _WIN32
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}
#endif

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

#ifdef _WIN32
// The Windows environment holds UTF-16 texts; the narrow getenv would hand
// them over in the ANSI code page and lose every character outside it.
std::optional<std::wstring> wide_env(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (!value || *value == L'\0') return std::nullopt;
  return std::wstring(value);
}

// HOME as the other applications hash it: its UTF-8 bytes, or nothing when
// it is not valid UTF-16.
std::string home_utf8() {
  const auto home = wide_env(L"HOME");
  if (!home) return {};
  const int length = static_cast<int>(home->size());
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, home->data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, home->data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}
#endif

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
#ifdef _WIN32
  if (const auto chosen = wide_env(L"ORVEX_SIGNIN_DIR")) return std::filesystem::path(*chosen);
  const auto runtime = wide_env(L"XDG_RUNTIME_DIR");
  const std::filesystem::path base = runtime ? std::filesystem::path(*runtime) : temporary_folder();
  return base / signin_dir_name(home_utf8());
#else
  if (const auto chosen = env("ORVEX_SIGNIN_DIR"); !chosen.empty()) return std::filesystem::path(std::string(chosen));
  const auto runtime = env("XDG_RUNTIME_DIR");
  const std::filesystem::path base = runtime.empty() ? temporary_folder() : std::filesystem::path(std::string(runtime));
  std::string_view home = env("HOME");
  if (!utf8::is_valid(home)) home = {};
  return base / signin_dir_name(home);
#endif
}

bool is_in_shared_temporary_folder(const std::filesystem::path& directory) {
  const auto name = directory.filename().string();
  if (!std::string_view(name).starts_with(kDirPrefix)) return false;
  return without_trailing_separator(directory.parent_path()) == without_trailing_separator(temporary_folder());
}

}  // namespace orvex::signin
