#include "strict_json.h"

#include <charconv>

#include "orvex/utf8.h"

namespace orvex::signin::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<std::uint32_t> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

void Scanner::skip_white_space() {
  while (pos_ < text_.size() && is_json_white_space(text_[pos_])) ++pos_;
}

Kind Scanner::peek_kind() const {
  if (at_end()) return Kind::invalid;
  const char c = text_[pos_];
  if (c == '{') return Kind::object;
  if (c == '[') return Kind::array;
  if (c == '"') return Kind::string;
  if (c == '-' || is_digit(c)) return Kind::number;
  if (c == 't' || c == 'f' || c == 'n') return Kind::literal;
  return Kind::invalid;
}

bool Scanner::consume(char c) {
  skip_white_space();
  if (at_end() || text_[pos_] != c) return false;
  ++pos_;
  return true;
}

bool Scanner::read_hex4(std::uint32_t& unit) {
  if (text_.size() - pos_ < 4) return false;
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    const auto digit = hex_value(text_[pos_++]);
    if (!digit) return false;
    unit = unit << 4 | *digit;
  }
  return true;
}

bool Scanner::read_escape(std::string& out) {
  if (at_end()) return false;
  const char c = text_[pos_++];
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return false;
  }
  std::uint32_t unit = 0;
  if (!read_hex4(unit)) return false;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    std::uint32_t low = 0;
    if (text_.substr(pos_, 2) != "\\u") return false;
    pos_ += 2;
    if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  utf8::append(out, unit);
  return true;
}

bool Scanner::read_string(std::string& out) {
  out.clear();
  if (at_end() || text_[pos_] != '"') return false;
  ++pos_;
  while (!at_end()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      ++pos_;
      if (!read_escape(out)) return false;
      continue;
    }
    const std::size_t start = pos_;
    if (!utf8::next_valid_code_point(text_, pos_)) return false;
    out.append(text_.substr(start, pos_ - start));
  }
  return false;
}

bool Scanner::read_number(std::string_view& token) {
  const std::size_t start = pos_;
  const auto digits = [this] {
    const std::size_t from = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ - from;
  };
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else if (digits() == 0) {
    return false;
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (digits() == 0) return false;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (digits() == 0) return false;
  }
  token = text_.substr(start, pos_ - start);
  return true;
}

bool Scanner::read_literal() {
  for (std::string_view word : {"true", "false", "null"}) {
    if (text_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
  }
  return false;
}

bool Scanner::skip_value() { return skip_value(0); }

bool Scanner::skip_value(int depth) {
  skip_white_space();
  std::string ignored;
  std::string_view token;
  switch (peek_kind()) {
    case Kind::object: return depth < kMaxDepth && skip_members(depth + 1);
    case Kind::array: return depth < kMaxDepth && skip_elements(depth + 1);
    case Kind::string: return read_string(ignored);
    case Kind::number: return read_number(token);
    case Kind::literal: return read_literal();
    case Kind::invalid: return false;
  }
  return false;
}

bool Scanner::skip_members(int depth) {
  ++pos_;  // '{'
  if (consume('}')) return true;
  std::string key;
  do {
    skip_white_space();
    if (!read_string(key) || !consume(':') || !skip_value(depth)) return false;
  } while (consume(','));
  return consume('}');
}

bool Scanner::skip_elements(int depth) {
  ++pos_;  // '['
  if (consume(']')) return true;
  do {
    if (!skip_value(depth)) return false;
  } while (consume(','));
  return consume(']');
}

std::optional<std::int64_t> plain_integer(std::string_view token, std::int64_t min, std::int64_t max) {
  if (token.find_first_of(".eE") != std::string_view::npos || token == "-0") return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace orvex::signin::json
