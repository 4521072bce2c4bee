// Reading a posted JavaScript value as JSON without a text round trip: a
// large string argument is converted once instead of being lexed.
#pragma once

#include <jsc/jsc.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "orvex/result.h"

namespace orvex::webshell {

// What one converted value may hold. Strings count their UTF-8 bytes and
// arrays their `length`, holes of a sparse array included (they are read one
// by one, so a short message can stand for a long array); object members
// count like array items, and their names like strings. Each count is summed
// over the whole value and checked before what it counts is copied.
struct ScriptValueLimits {
  int depth = 64;
  std::size_t string_bytes = std::size_t{64} << 20;
  std::size_t items = std::size_t{1} << 20;
};

// The value as JSON, or why it cannot be: it nests deeper or holds more than
// `limits`, or something JSON has no form for.
Result<nlohmann::json> json_from_script_value(JSCValue* value, const ScriptValueLimits& limits = {});

// A string value's text as UTF-8, NULs included. The web view's conversion
// ends the text at a lone surrogate ("a\uD800b" reads as "a").
std::string text_from_script_string(JSCValue* string);

// A string value's length in UTF-16 units, read without copying its text;
// nothing when it cannot be read.
std::optional<std::size_t> script_string_units(JSCValue* string);

// An array's `length`, read without touching its items.
std::uint32_t script_array_length(JSCValue* array);

}  // namespace orvex::webshell
