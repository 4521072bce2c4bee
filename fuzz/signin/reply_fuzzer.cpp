// The sign-in server's reply readers against replies built from the reply
// rules, each with the verdict the rules give it, worked out while the reply
// is built and never by parsing it back:
// - status 401 or 403 is a refusal whatever the body; any other status
//   outside 200-299 is "unavailable";
// - a 2xx body that was not read whole, or is not JSON (empty, cut short,
//   followed by anything but white space, a raw control character or a byte
//   that is not UTF-8 in a string), is a bad reply;
// - ticket: an object whose "ticket" is a string of at least 16 UTF-8 bytes,
//   answered as it is; client session: an object whose "user" is an object
//   with a non-empty string "id", and whose "token" and "refreshToken" are
//   strings (empty ones too); refresh: an object whose "token" and
//   "refreshToken" are strings. Anything missing or of another type is a bad
//   reply; other members, at any depth, change nothing.
// Keys and strings are written with JSON escapes chosen by the input, so an
// escaped "ticket" is the same key and an escaped character counts as the
// bytes of the character it stands for.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "reference_utf8.h"
#include "shared_signin/signin_api.h"

namespace {

using orvex::signin::BodyState;
using orvex::signin::HttpResponse;
using orvex::signin::NetErrorKind;

// Hands out the fuzz input a byte at a time, zeros once it is used up.
// Zeros take the common way at every choice (a complete 200 reply holding
// every member, as strings), so short inputs and few mutations already
// reach the readers' success paths; `seldom` is false on zeros, so that
// what is written comes to an end.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t pick(std::size_t count) { return byte() % count; }
  bool seldom(unsigned in_256) { return byte() >= 256 - in_256; }
  std::string rest() {
    std::string text(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

using orvex::fuzz::append_utf8;

void append_u_escape(std::string& out, unsigned unit) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04X", unit);
  out += text;
}

// One JSON text: its source as written and, beside it, whether it is still
// valid JSON (a writer may break it on purpose).
struct Writer {
  Input& in;
  std::string json;
  bool valid = true;

  void blank() {
    static constexpr char spaces[] = {' ', '\t', '\n', '\r'};
    while (in.seldom(40)) json += spaces[in.pick(4)];
  }

  // `cp` inside a string literal: plain, or as one of the escapes JSON has.
  void string_char(char32_t cp) {
    const bool must_escape = cp < 0x20 || cp == '"' || cp == '\\';
    const unsigned how = in.byte();
    if (!must_escape && how < 200) return append_utf8(json, cp);
    if (cp < 0x20 && how >= 250) {  // a raw control character: not JSON
      valid = false;
      json += static_cast<char>(cp);
      return;
    }
    const char* shorts = nullptr;
    switch (cp) {
      case '"': shorts = "\\\""; break;
      case '\\': shorts = "\\\\"; break;
      case '/': shorts = "\\/"; break;
      case '\b': shorts = "\\b"; break;
      case '\f': shorts = "\\f"; break;
      case '\n': shorts = "\\n"; break;
      case '\r': shorts = "\\r"; break;
      case '\t': shorts = "\\t"; break;
      default: break;
    }
    if (shorts && how % 2 == 0) {
      json += shorts;
    } else if (cp < 0x10000) {
      append_u_escape(json, static_cast<unsigned>(cp));
    } else {
      append_u_escape(json, 0xD800 + ((cp - 0x10000) >> 10));
      append_u_escape(json, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }

  // A string literal standing for the UTF-8 text `value`, written code
  // point by code point.
  void string_literal(const std::u32string& value) {
    json += '"';
    for (char32_t cp : value) string_char(cp);
    if (in.seldom(3)) {  // a byte that starts no UTF-8 sequence
      valid = false;
      json += static_cast<char>(0xFF);
    }
    json += '"';
  }
};

char32_t some_code_point(Input& in) {
  const std::uint8_t kind = in.byte();
  if (kind < 160) return U'a' + kind % 26;
  if (kind < 180) return in.byte() % 0x20;  // control characters, escaped
  if (kind < 200) return U"\"\\/ {}[]:,"[kind % 10];
  if (kind < 220) return 0x80 + in.byte() * 7;  // two or three UTF-8 bytes
  if (kind < 240) return 0x800 + (in.byte() << 8 | in.byte()) % 0xD000;  // three, no surrogate
  return 0x10000 + (static_cast<char32_t>(in.byte()) << 12 | in.byte() << 4);  // four
}

// A text whose UTF-8 length is often near the ticket's 16 bytes.
std::u32string some_text(Input& in) {
  static constexpr std::array<std::size_t, 8> lengths = {16, 15, 0, 1, 14, 17, 24, 40};
  const std::size_t count = in.seldom(56) ? in.byte() : lengths[in.pick(lengths.size())];
  std::u32string text;
  for (std::size_t i = 0; i < count; ++i) text += some_code_point(in);
  return text;
}

std::string utf8_of(const std::u32string& text) {
  std::string out;
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

// A member's value as the reader will find it.
struct Value {
  enum Kind { missing, string, other } kind = missing;
  std::string text;  // a string's UTF-8
};

struct User {
  bool is_object = false;
  Value id;
};

struct Reply {
  bool is_object = false;
  Value ticket, token, refresh_token;
  User user;
};

void write_key(Writer& w, const std::u32string& key) {
  w.blank();
  w.string_literal(key);
  w.blank();
  w.json += ':';
  w.blank();
}

// Any JSON value; at this level an object or a string only where allowed
// (where the rules look for a string or an object, the value must not be
// one). Deeper down anything goes, the rule's keys included.
void write_other_value(Writer& w, int depth, bool object_ok, bool string_ok) {
  static constexpr std::array<const char*, 9> plain = {"0", "-1", "16", "1.5e3", "true", "false", "null", "-0.0",
                                                       "12345678901234567890"};
  enum { literal, array, object, string };
  std::vector<int> kinds = {literal};
  if (depth < 3) kinds.push_back(array);
  if (depth < 3 && object_ok) kinds.push_back(object);
  if (string_ok) kinds.push_back(string);
  const int kind = kinds[w.in.pick(kinds.size())];
  if (kind == literal) {
    w.json += plain[w.in.pick(plain.size())];
    return;
  }
  if (kind == string) {
    w.string_literal(some_text(w.in));
    return;
  }
  w.json += kind == array ? '[' : '{';
  const std::size_t items = w.in.pick(4);
  static const std::array<std::u32string, 5> keys = {U"ticket", U"token", U"refreshToken", U"id", U"user"};
  for (std::size_t i = 0; i < items; ++i) {
    if (i > 0) w.json += ',';
    // Distinct keys: one with i underscores at position i.
    if (kind == object) write_key(w, keys[w.in.pick(keys.size())] + std::u32string(i, U'_'));
    w.blank();
    write_other_value(w, depth + 1, true, true);
    w.blank();
  }
  w.json += kind == array ? ']' : '}';
}

// The value of a member the rules need to be a string: a string, or any
// other value. Nothing is written for a missing one.
Value write_rule_value(Writer& w) {
  Value value;
  if (w.in.seldom(100)) {
    value.kind = Value::other;
    write_other_value(w, 1, true, false);
    return value;
  }
  const std::u32string text = some_text(w.in);
  value.kind = Value::string;
  value.text = utf8_of(text);
  w.string_literal(text);
  return value;
}

// Writes `key` and its value when `present`; answers whether it wrote.
template <typename Write>
bool write_member(Writer& w, bool& first, bool present, const std::u32string& key, Write write_value) {
  if (!present) return false;
  if (!first) w.json += ',';
  first = false;
  write_key(w, key);
  write_value();
  w.blank();
  return true;
}

// The member "user": not an object, or an object with or without "id".
User write_user(Writer& w) {
  User user;
  if (w.in.seldom(48)) {
    write_other_value(w, 1, false, true);
    return user;
  }
  user.is_object = true;
  w.json += '{';
  bool first = true;
  const bool name_first = w.in.seldom(128);
  const bool name = w.in.seldom(60);
  if (name_first) write_member(w, first, name, U"name", [&] { write_other_value(w, 2, true, true); });
  write_member(w, first, !w.in.seldom(32), U"id", [&] { user.id = write_rule_value(w); });
  if (!name_first) write_member(w, first, name, U"name", [&] { write_other_value(w, 2, true, true); });
  w.blank();
  w.json += '}';
  return user;
}

// One reply object with the members all three readers look at, each there
// or not, in an order and with an extra member chosen by the input.
Reply write_object(Writer& w) {
  Reply reply;
  reply.is_object = true;
  w.json += '{';
  w.blank();
  std::array<int, 5> order = {0, 1, 2, 3, 4};  // ticket, user, token, refreshToken, an extra
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[w.in.pick(i)]);
  // Near misses of the rule's keys are other members.
  static const std::array<std::u32string, 7> extras = {U"Ticket", U"tickets", U"refresh_token", U"id",
                                                       U"user_id", U"token ", U"refreshtoken"};
  bool first = true;
  for (int which : order) {
    const bool present = which == 4 ? w.in.seldom(80) : !w.in.seldom(32);
    switch (which) {
      case 0: write_member(w, first, present, U"ticket", [&] { reply.ticket = write_rule_value(w); }); break;
      case 1: write_member(w, first, present, U"user", [&] { reply.user = write_user(w); }); break;
      case 2: write_member(w, first, present, U"token", [&] { reply.token = write_rule_value(w); }); break;
      case 3:
        write_member(w, first, present, U"refreshToken", [&] { reply.refresh_token = write_rule_value(w); });
        break;
      default:
        write_member(w, first, present, extras[w.in.pick(extras.size())],
                     [&] { write_other_value(w, 1, true, true); });
        break;
    }
  }
  w.json += '}';
  return reply;
}

// The body: an object, another JSON value, or an object spoilt so that it
// is no longer JSON.
Reply write_body(Writer& w) {
  w.blank();
  if (w.in.seldom(20)) {
    write_other_value(w, 0, false, true);  // an array, a number, a literal or a string
    w.blank();
    return {};
  }
  Reply reply = write_object(w);
  const std::size_t closed = w.json.size();
  w.blank();
  switch (w.in.byte() % 16) {
    case 1:  // cut before its closing brace
      w.json.resize(w.in.byte() % closed);
      w.valid = false;
      break;
    case 2: {  // something after it
      static constexpr std::array<const char*, 5> tails = {"x", ",", "}", "{}", "0"};
      w.json += tails[w.in.pick(tails.size())];
      w.valid = false;
      break;
    }
    case 3:  // a NUL, and anything after it
      w.json += '\0';
      w.json += w.in.rest();
      w.valid = false;
      break;
    default: break;
  }
  return reply;
}

[[noreturn]] void fault(const char* reader, const char* why, const HttpResponse& response) {
  std::fprintf(stderr, "%s: %s (status %ld, body state %d)\nbody (%zu bytes): ", reader, why, response.status,
               static_cast<int>(response.body_state), response.body.size());
  for (char c : response.body) std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c & 0xFF);
  std::fprintf(stderr, "\n");
  std::abort();
}

// What every reader answers before it looks at a member, if anything.
std::optional<NetErrorKind> verdict_before_members(const HttpResponse& response, bool body_is_json) {
  if (response.status == 401 || response.status == 403) return NetErrorKind::refused;
  if (response.status < 200 || response.status > 299) return NetErrorKind::unavailable;
  if (response.body_state != BodyState::complete || !body_is_json) return NetErrorKind::bad_reply;
  return std::nullopt;
}

bool is_text(const Value& value) { return value.kind == Value::string; }

template <typename T, typename Same>
void expect(const char* reader, const orvex::Result<T, NetErrorKind>& answer, const std::optional<NetErrorKind>& failure,
            const HttpResponse& response, Same same) {
  if (failure) {
    if (answer) fault(reader, "accepted a reply the rules refuse", response);
    if (answer.error() != *failure) fault(reader, "answered another failure than the rules", response);
    return;
  }
  if (!answer) fault(reader, "refused a reply the rules accept", response);
  if (!same(*answer)) fault(reader, "answered other texts than the reply holds", response);
}

void check_readers(const HttpResponse& response, const Reply& reply, bool body_is_json) {
  const auto early = verdict_before_members(response, body_is_json);
  const auto bad_unless = [&](bool holds) { return early ? early : holds ? std::nullopt : std::optional(NetErrorKind::bad_reply); };

  const bool ticket_ok = reply.is_object && is_text(reply.ticket) && reply.ticket.text.size() >= 16;
  expect("ticket", orvex::signin::ticket_from_reply(response), bad_unless(ticket_ok), response,
         [&](const std::string& ticket) { return ticket == reply.ticket.text; });

  const bool session_ok = reply.is_object && reply.user.is_object && is_text(reply.user.id) &&
                          !reply.user.id.text.empty() && is_text(reply.token) && is_text(reply.refresh_token);
  expect("client session", orvex::signin::client_session_from_reply(response), bad_unless(session_ok), response,
         [&](const orvex::signin::ClientSession& session) {
           return session.user_id == reply.user.id.text && session.access_token == reply.token.text &&
                  session.refresh_token == reply.refresh_token.text;
         });

  const bool refresh_ok = reply.is_object && is_text(reply.token) && is_text(reply.refresh_token);
  expect("refresh", orvex::signin::refreshed_tokens_from_reply(response), bad_unless(refresh_ok), response,
         [&](const orvex::signin::RefreshedTokens& tokens) {
           return tokens.access_token == reply.token.text && tokens.refresh_token == reply.refresh_token.text;
         });
}

// Any bytes as the body: only the rules that need no reading of the body
// are checked, and that a ticket answered is long enough.
void check_any_body(const HttpResponse& response) {
  const auto early = verdict_before_members(response, true);
  const auto ticket = orvex::signin::ticket_from_reply(response);
  if (early) {
    expect("ticket", ticket, early, response, [](const std::string&) { return true; });
    expect("client session", orvex::signin::client_session_from_reply(response), early, response,
           [](const orvex::signin::ClientSession&) { return true; });
    expect("refresh", orvex::signin::refreshed_tokens_from_reply(response), early, response,
           [](const orvex::signin::RefreshedTokens&) { return true; });
  } else if (ticket && ticket->size() < 16) {
    fault("ticket", "answered a ticket shorter than 16 bytes", response);
  }
}

}  // namespace

// The first byte picks the status, the second the body state (most values
// 200 and complete), the third whether the body is built from the rules or
// is the rest of the input as it stands.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<long, 16> statuses = {201, 204, 299, 199, 300, 301, 304, 400,
                                                    401, 402, 403, 404, 429, 500, 0,   -401};
  static constexpr std::array<BodyState, 4> unfinished = {BodyState::not_read, BodyState::timed_out,
                                                          BodyState::too_large, BodyState::broken};
  Input in(data, size);
  HttpResponse response;
  const std::uint8_t status = in.byte();
  response.status = status < 128 ? 200 : status < 144 ? statuses[status - 128] : status < 160 ? 100 + status * 3 : 200;
  const std::uint8_t state = in.byte();
  response.body_state = state >= 240 ? unfinished[state % unfinished.size()] : BodyState::complete;
  if (in.seldom(24)) {
    response.body = in.rest();
    check_any_body(response);
    return 0;
  }
  Writer writer{in, {}};
  const Reply reply = write_body(writer);
  response.body = writer.json;
  check_readers(response, reply, writer.valid && !response.body.empty());
  return 0;
}
