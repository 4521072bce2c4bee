// A small JSON reader that keeps each number's text, so that the record's
// reader can refuse forms that a general parser folds together ("-0", "1.0",
// "1e3"). It reads one value at a time from a text and never allocates a tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::signin::json {

enum class Kind { object, array, string, number, literal, invalid };

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_white_space();
  bool at_end() const { return pos_ >= text_.size(); }
  // The kind of the value that starts here (white space already skipped).
  Kind peek_kind() const;
  // Consumes `c` after optional white space; false when something else stands there.
  bool consume(char c);

  // A string value, unescaped into `out` (strict UTF-8, no lone surrogates).
  bool read_string(std::string& out);
  // A number value's text as written, checked against the JSON grammar.
  bool read_number(std::string_view& token);
  // Any value, nested at most kMaxDepth deep.
  bool skip_value();

  static constexpr int kMaxDepth = 128;

 private:
  bool skip_value(int depth);
  bool skip_members(int depth);
  bool skip_elements(int depth);
  bool read_literal();
  bool read_escape(std::string& out);
  bool read_hex4(std::uint32_t& unit);

  std::string_view text_;
  std::size_t pos_ = 0;
};

// An integer written without fraction, exponent or "-0", within [min, max].
std::optional<std::int64_t> plain_integer(std::string_view token, std::int64_t min, std::int64_t max);

}  // namespace orvex::signin::json
