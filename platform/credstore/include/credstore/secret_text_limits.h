// The size limits of the credential store, kept on every platform so that a
// secret written on one system can be written on every other one.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "orvex/result.h"

namespace orvex::credstore {

inline constexpr std::size_t kMaxUserNameBytes = 513;
inline constexpr std::size_t kMaxTargetNameBytes = 32767;
inline constexpr std::size_t kMaxAliasBytes = 256;
inline constexpr std::size_t kMaxCommentBytes = 256;
inline constexpr std::size_t kMaxSecretBytes = 2560;  // = 1280 UTF-16 code units

inline constexpr const char* kTooLongError = "credential store: text too long";
inline constexpr const char* kBadEncodingError = "credential store: bad encoding";

// Number of UTF-16 code units of a UTF-8 text; nullopt when it is not UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);

// The secret fits when its UTF-16 form has at most 2560 bytes.
Status check_secret_size(std::string_view utf8);

}  // namespace orvex::credstore
