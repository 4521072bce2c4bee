#include "script_values.h"

#include <cmath>

namespace orvex::webshell {
namespace {

using nlohmann::json;

json number_json(double number) {
  if (!std::isfinite(number)) return nullptr;  // as JSON.stringify writes it
  // Integral numbers read as integers, as a JSON parser would give them.
  if (std::floor(number) == number) {
    if (number >= 0 && number < 18446744073709551616.0) return static_cast<std::uint64_t>(number);
    if (number < 0 && number >= -9223372036854775808.0) return static_cast<std::int64_t>(number);
  }
  return number;
}

// What is left of the limits while one value is converted.
struct Budget {
  const ScriptValueLimits& limits;
  std::size_t bytes_left;
  std::size_t items_left;
};

Unexpected<std::string> too_many_items(const Budget& budget) {
  return fail("more than " + std::to_string(budget.limits.items) + " array items or object members");
}

bool take_items(Budget& budget, std::size_t count) {
  if (count > budget.items_left) return false;
  budget.items_left -= count;
  return true;
}

Result<json> convert(JSCValue* value, Budget& budget, int depth_left);

Result<json> array_json(JSCValue* value, Budget& budget, int depth_left) {
  const std::uint32_t length = script_array_length(value);
  if (!take_items(budget, length)) return too_many_items(budget);
  json array = json::array();
  for (std::uint32_t i = 0; i < length; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(value, i);
    auto converted = convert(item, budget, depth_left - 1);
    g_object_unref(item);
    if (!converted) return converted;
    array.push_back(std::move(*converted));
  }
  return array;
}

Result<json> object_json(JSCValue* value, Budget& budget, int depth_left) {
  json object = json::object();
  gchar** names = jsc_value_object_enumerate_properties(value);
  Result<json> outcome = json();  // turns into the first failure, if any
  for (gchar** name = names; outcome && name && *name; ++name) {
    if (!take_items(budget, 1)) {
      outcome = too_many_items(budget);
      break;
    }
    JSCValue* member = jsc_value_object_get_property(value, *name);
    auto converted = convert(member, budget, depth_left - 1);
    g_object_unref(member);
    if (converted)
      object[*name] = std::move(*converted);
    else
      outcome = std::move(converted);
  }
  g_strfreev(names);
  if (!outcome) return outcome;
  return object;
}

Result<json> string_json(JSCValue* value, Budget& budget) {
  std::string text = text_from_script_string(value);
  if (text.size() > budget.bytes_left)
    return fail("more than " + std::to_string(budget.limits.string_bytes) + " bytes of text");
  budget.bytes_left -= text.size();
  return json(std::move(text));
}

Result<json> convert(JSCValue* value, Budget& budget, int depth_left) {
  if (depth_left < 0) return fail("nested deeper than " + std::to_string(budget.limits.depth) + " levels");
  if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) return json(nullptr);
  if (jsc_value_is_boolean(value)) return json(static_cast<bool>(jsc_value_to_boolean(value)));
  if (jsc_value_is_number(value)) return number_json(jsc_value_to_double(value));
  if (jsc_value_is_string(value)) return string_json(value, budget);
  if (jsc_value_is_array(value)) return array_json(value, budget, depth_left);
  if (jsc_value_is_object(value) && !jsc_value_is_function(value)) return object_json(value, budget, depth_left);
  return fail("a value with no JSON form");
}

}  // namespace

Result<json> json_from_script_value(JSCValue* value, const ScriptValueLimits& limits) {
  Budget budget{limits, limits.string_bytes, limits.items};
  return convert(value, budget, limits.depth);
}

std::string text_from_script_string(JSCValue* string) {
  // As bytes, so that a NUL inside the string does not end it.
  GBytes* bytes = jsc_value_to_string_as_bytes(string);
  gsize size = 0;
  const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  std::string text(data ? data : "", data ? size : 0);
  if (bytes) g_bytes_unref(bytes);
  return text;
}

std::uint32_t script_array_length(JSCValue* array) {
  JSCValue* length_value = jsc_value_object_get_property(array, "length");
  const double length = jsc_value_to_double(length_value);
  g_object_unref(length_value);
  // An array's length is an integer below 2^32; anything else reads as empty.
  if (!(length >= 0 && length <= 4294967295.0)) return 0;
  return static_cast<std::uint32_t>(length);
}

}  // namespace orvex::webshell
