// The strict JSON reader against nlohmann/json. Both must accept the same
// texts, apart from the reader's nesting limit and the numbers past the
// double range that nlohmann/json refuses; where both accept, the values
// read through the reader's calls (strings unescaped, numbers by their
// text) must be the values nlohmann/json reads, and a plain integer must
// be the integer nlohmann/json reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "strict_json.h"

namespace {

using nlohmann::json;
using orvex::signin::json::Kind;
using orvex::signin::json::Scanner;

[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

bool scanner_accepts(std::string_view text) {
  Scanner in(text);
  if (!in.skip_value()) return false;
  in.skip_white_space();
  return in.at_end();
}

int nesting(const json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& element : value) deepest = std::max(deepest, nesting(element));
  return deepest + 1;
}

bool refused_for_number_overflow(std::string_view text) {
  try {
    (void)json::parse(text);
  } catch (const json::out_of_range& error) {
    return error.id == 406;
  } catch (const json::exception&) {
  }
  return false;
}

void check_plain_integer(std::string_view token, const json& expected) {
  using orvex::signin::json::plain_integer;
  std::optional<std::int64_t> wanted;
  if (token != "-0" && expected.is_number_integer()) {
    if (expected.is_number_unsigned()) {
      const auto value = expected.get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        wanted = static_cast<std::int64_t>(value);
    } else {
      wanted = expected.get<std::int64_t>();
    }
  }
  const auto full = plain_integer(token, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
  if (full != wanted) fault("plain integer differs", token);
  const auto small = plain_integer(token, 0, 1000);
  if (small != (wanted && *wanted >= 0 && *wanted <= 1000 ? wanted : std::nullopt)) fault("ranged integer differs", token);
}

// A value read through the reader's calls into a tree, repeated keys
// replacing earlier ones as in nlohmann/json. Literals come out discarded:
// the reader skips them without saying which one it saw.
json read_value(Scanner& in, std::string_view text, int depth = 0) {
  in.skip_white_space();
  switch (in.peek_kind()) {
    case Kind::object: {
      if (!in.consume('{')) fault("object start", text);
      json object = json::object();
      if (in.consume('}')) return object;
      std::string key;
      do {
        in.skip_white_space();
        if (!in.read_string(key) || !in.consume(':')) fault("object member unreadable", text);
        object[key] = read_value(in, text, depth + 1);
      } while (in.consume(','));
      if (!in.consume('}')) fault("object end", text);
      return object;
    }
    case Kind::array: {
      if (!in.consume('[')) fault("array start", text);
      json array = json::array();
      if (in.consume(']')) return array;
      do array.push_back(read_value(in, text, depth + 1));
      while (in.consume(','));
      if (!in.consume(']')) fault("array end", text);
      return array;
    }
    case Kind::string: {
      std::string value;
      if (!in.read_string(value)) fault("string unreadable", text);
      return value;
    }
    case Kind::number: {
      std::string_view token;
      if (!in.read_number(token)) fault("number unreadable", text);
      const json value = json::parse(token, nullptr, /*allow_exceptions=*/false);
      if (!value.is_number()) fault("number token is no JSON number", token);
      check_plain_integer(token, value);
      return value;
    }
    case Kind::literal:
      if (!in.skip_value()) fault("literal unreadable", text);
      return json(json::value_t::discarded);
    case Kind::invalid:
      break;
  }
  fault("value expected", text);
}

bool same_value(const json& read, const json& expected) {
  if (read.is_discarded()) return expected.is_boolean() || expected.is_null();
  if (read.type() != expected.type() && !(read.is_number() && expected.is_number())) return false;
  if (read.is_object()) {
    if (read.size() != expected.size()) return false;
    for (const auto& [key, value] : read.items()) {
      const auto found = expected.find(key);
      if (found == expected.end() || !same_value(value, *found)) return false;
    }
    return true;
  }
  if (read.is_array()) {
    if (read.size() != expected.size()) return false;
    for (std::size_t i = 0; i < read.size(); ++i)
      if (!same_value(read[i], expected[i])) return false;
    return true;
  }
  return read == expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // nlohmann/json ends its input at a NUL byte outside a string and takes
  // what stands before it, and it skips one leading byte order mark. The
  // reader takes neither, so it reads the same text without them.
  std::string_view reference = input;
  if (const auto nul = input.find('\0'); nul != std::string_view::npos) {
    if (scanner_accepts(input)) fault("NUL accepted", input);
    reference = input.substr(0, nul);
  }
  std::string_view text = reference;
  if (text.starts_with("\xEF\xBB\xBF")) {
    if (scanner_accepts(text)) fault("byte order mark accepted", input);
    text.remove_prefix(3);
  }
  const json expected = json::parse(reference, nullptr, /*allow_exceptions=*/false);
  const bool accepted = scanner_accepts(text);
  if (expected.is_discarded()) {
    if (accepted && !refused_for_number_overflow(reference)) fault("accepted what nlohmann/json refuses", input);
    return 0;
  }
  if (nesting(expected) > Scanner::kMaxDepth) {
    if (accepted) fault("accepted past the nesting limit", input);
    return 0;
  }
  if (!accepted) fault("refused what nlohmann/json accepts", input);
  Scanner in(text);
  if (!same_value(read_value(in, text), expected)) fault("values differ", input);
  return 0;
}
