// The shared sign-in record: the one durable piece of the sign-in that the
// maker's desktop applications share. Its JSON form is an interchange format
// between programs, so the writer and the reader follow it to the byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::signin {

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;

  // A record of version 1 made now; nothing when a text breaks its rules:
  // user_id 1..64 bytes of [A-Za-z0-9_-], refresh_token 16..4096 bytes of
  // the token set (see has_bad_token_char).
  static std::optional<SharedRecord> create(std::string_view user_id, std::string_view refresh_token);

  bool operator==(const SharedRecord&) const = default;
};

// Unix time in milliseconds; 0 for a clock before 1970.
std::int64_t now_ms();

// True when the text holds a byte outside A-Z a-z 0-9 + - . / = _ ~.
bool has_bad_token_char(std::string_view text);

bool is_valid_user_id(std::string_view user_id);
bool is_valid_refresh_token(std::string_view refresh_token);

// The compact JSON text with the members in the order v, user_id,
// refresh_token, updated_at.
std::string record_json(const SharedRecord& record);

// Reads a stored text: the object form (keys in any order, unknown members
// skipped, a known key twice refused) or the array form [v, user_id,
// refresh_token(, updated_at)], with the record's rules checked. Nothing when
// the text is not a valid record.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace orvex::signin
