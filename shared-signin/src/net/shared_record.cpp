#include "shared_signin/shared_record.h"

#include <cstdio>
#include <limits>
#include <string_view>

#include "strict_json.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

namespace orvex::signin {
namespace {

constexpr std::size_t kUserIdMax = 64;
constexpr std::size_t kRefreshTokenMin = 16;
constexpr std::size_t kRefreshTokenMax = 4096;

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_token_char(char c) {
  return is_alnum(c) || std::string_view("+-./=_~").find(c) != std::string_view::npos;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The fields as read, before the record's own rules are checked.
struct ParsedFields {
  std::optional<std::int64_t> v;
  std::optional<std::string> user_id;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> updated_at;
};

bool read_integer(json::Scanner& in, std::int64_t min, std::int64_t max, std::optional<std::int64_t>& out) {
  in.skip_white_space();
  std::string_view token;
  if (in.peek_kind() != json::Kind::number || !in.read_number(token)) return false;
  out = json::plain_integer(token, min, max);
  return out.has_value();
}

bool read_text(json::Scanner& in, std::optional<std::string>& out) {
  in.skip_white_space();
  std::string text;
  if (!in.read_string(text)) return false;
  out = std::move(text);
  return true;
}

constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();

bool read_member(json::Scanner& in, const std::string& key, ParsedFields& fields) {
  if (key == "v") return !fields.v && read_integer(in, 0, 255, fields.v);
  if (key == "user_id") return !fields.user_id && read_text(in, fields.user_id);
  if (key == "refresh_token") return !fields.refresh_token && read_text(in, fields.refresh_token);
  if (key == "updated_at") return !fields.updated_at && read_integer(in, kInt64Min, kInt64Max, fields.updated_at);
  return in.skip_value();
}

bool read_object_form(json::Scanner& in, ParsedFields& fields) {
  if (!in.consume('{')) return false;
  if (in.consume('}')) return true;
  std::string key;
  do {
    in.skip_white_space();
    if (!in.read_string(key) || !in.consume(':') || !read_member(in, key, fields)) return false;
  } while (in.consume(','));
  return in.consume('}');
}

bool read_array_form(json::Scanner& in, ParsedFields& fields) {
  if (!in.consume('[') || !read_integer(in, 0, 255, fields.v) || !in.consume(',') ||
      !read_text(in, fields.user_id) || !in.consume(',') || !read_text(in, fields.refresh_token)) {
    return false;
  }
  if (in.consume(',') && !read_integer(in, kInt64Min, kInt64Max, fields.updated_at)) return false;
  return in.consume(']');
}

std::optional<ParsedFields> parse_fields(std::string_view text) {
  json::Scanner in(text);
  in.skip_white_space();
  ParsedFields fields;
  const json::Kind kind = in.peek_kind();
  if (kind == json::Kind::object) {
    if (!read_object_form(in, fields)) return std::nullopt;
  } else if (kind == json::Kind::array) {
    if (!read_array_form(in, fields)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  in.skip_white_space();
  if (!in.at_end() || !fields.v || !fields.user_id || !fields.refresh_token) return std::nullopt;
  return fields;
}

}  // namespace

std::int64_t now_ms() {
#ifdef _WIN32
  constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ULL;
  FILETIME file_time;
  GetSystemTimePreciseAsFileTime(&file_time);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime;
  if (ticks <= kUnixEpochInFileTime) return 0;
  return static_cast<std::int64_t>((ticks - kUnixEpochInFileTime) / 10000);
#else
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
}

bool has_bad_token_char(std::string_view text) {
  for (const char c : text) {
    if (!is_token_char(c)) return true;
  }
  return false;
}

bool is_valid_user_id(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > kUserIdMax) return false;
  for (const char c : user_id) {
    if (!is_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_valid_refresh_token(std::string_view refresh_token) {
  return refresh_token.size() >= kRefreshTokenMin && refresh_token.size() <= kRefreshTokenMax &&
         !has_bad_token_char(refresh_token);
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id, std::string_view refresh_token) {
  if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
  SharedRecord record;
  record.user_id = std::string(user_id);
  record.refresh_token = std::string(refresh_token);
  record.updated_at = now_ms();
  return record;
}

std::string record_json(const SharedRecord& record) {
  std::string out = "{\"v\":" + std::to_string(record.v) + ",\"user_id\":";
  append_json_string(out, record.user_id);
  out += ",\"refresh_token\":";
  append_json_string(out, record.refresh_token);
  out += ",\"updated_at\":" + std::to_string(record.updated_at) + "}";
  return out;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  auto fields = parse_fields(text);
  if (!fields || *fields->v != 1) return std::nullopt;
  if (!is_valid_user_id(*fields->user_id) || !is_valid_refresh_token(*fields->refresh_token)) return std::nullopt;
  SharedRecord record;
  record.v = 1;
  record.user_id = std::move(*fields->user_id);
  record.refresh_token = std::move(*fields->refresh_token);
  record.updated_at = fields->updated_at.value_or(0);
  return record;
}

}  // namespace orvex::signin
