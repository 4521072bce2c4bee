// The signed-out-at marker: the file "signed-out-at" in the sign-in
// directory, the Unix time in milliseconds of the last shared sign-out in
// decimal and a line feed. Read without the device lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvex::signin {

inline constexpr const char* kMarkerFileName = "signed-out-at";

// A signed 64-bit decimal: optional single "+" or "-", then digits only,
// after trimming Unicode white space. Nothing for any other text.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// The marker's value; 0 when the file is missing, unreadable, not UTF-8 or
// not a number.
std::int64_t read_signed_out_at(const std::filesystem::path& directory);

// The value the next sign-out writes: the larger of `now` and previous + 1
// (the previous value itself when it is already the largest one).
std::int64_t next_signed_out_at(std::int64_t now, std::int64_t previous);

// Writes the next marker value (creating the directory); failures are ignored.
void advance_signed_out_at(const std::filesystem::path& directory);

}  // namespace orvex::signin
