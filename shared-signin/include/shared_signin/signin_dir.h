// The per-user sign-in directory that the maker's desktop applications share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orvex::signin {

// ORVEX_SIGNIN_DIR as it stands when set and not empty; else
// XDG_RUNTIME_DIR (or the temporary folder) joined with
// "orvex-signin-" and eight hex digits of the FNV-1a hash of HOME.
// Computed anew on every call; the directory is not created.
std::filesystem::path signin_dir();

// The low 32 bits of the 64-bit FNV-1a hash.
std::uint32_t fnv1a_low32(std::string_view bytes);

// "orvex-signin-" and the hash of `home` as eight lower-case hex digits.
std::string signin_dir_name(std::string_view home);

}  // namespace orvex::signin
