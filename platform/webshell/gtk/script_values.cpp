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

// Measures a value where the C API would copy it: a string's length in
// UTF-16 units, an object's own member names, and its members' values in
// the order of those names. Posted values live in a context of WebKit's own,
// not the page's, so no page script has replaced what it uses.
constexpr const char* kMeasureScript = R"JS((function (value, names) {
  if (typeof value === 'string') return value.length;
  if (names === undefined) return Object.keys(value);
  var values = new Array(names.length);
  for (var i = 0; i < names.length; ++i) values[i] = value[names[i]];
  return values;
}))JS";

// What is left of the limits while one value is converted.
struct Budget {
  const ScriptValueLimits& limits;
  std::size_t bytes_left;
  std::size_t items_left;
};

// The measure script of the context it was last needed in, made once for
// each context rather than for each call (WebKit keeps one context for the
// values of many calls). Holding it keeps that context alive until values
// of another one come, so the address never stands for a new context.
JSCValue* measure_script(JSCContext* context) {
  thread_local struct Slot {
    JSCContext* context = nullptr;
    JSCValue* function = nullptr;
    ~Slot() {
      if (function) g_object_unref(function);
    }
  } slot;
  if (slot.context != context) {
    if (slot.function) g_object_unref(slot.function);
    slot.function = jsc_context_evaluate(context, kMeasureScript, -1);
    slot.context = context;
  }
  return slot.function && jsc_value_is_function(slot.function) ? slot.function : nullptr;
}

// The measure's answer, or nothing when the script could not be made.
JSCValue* measure(JSCValue* value, JSCValue* names = nullptr) {
  JSCValue* function = measure_script(jsc_value_get_context(value));
  if (!function) return nullptr;
  if (names) return jsc_value_function_call(function, JSC_TYPE_VALUE, value, JSC_TYPE_VALUE, names, G_TYPE_NONE);
  return jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE);
}

Unexpected<std::string> too_many_items(const Budget& budget) {
  return fail("more than " + std::to_string(budget.limits.items) + " array items or object members");
}

Unexpected<std::string> too_much_text(const Budget& budget) {
  return fail("more than " + std::to_string(budget.limits.string_bytes) + " bytes of text");
}

bool take_items(Budget& budget, std::size_t count) {
  if (count > budget.items_left) return false;
  budget.items_left -= count;
  return true;
}

// A string's text, counted against the bytes left. Every UTF-16 unit up to
// a lone surrogate (where the conversion ends the text) takes at least one
// byte of UTF-8, so a string with more units than bytes are left is refused
// before it is copied; one that passes costs at most three bytes a unit.
Result<std::string> budgeted_text(JSCValue* string, Budget& budget) {
  const auto units = script_string_units(string);
  if (!units) return fail("a value with no JSON form");
  if (*units > budget.bytes_left) return too_much_text(budget);
  std::string text = text_from_script_string(string);
  if (text.size() > budget.bytes_left) return too_much_text(budget);
  budget.bytes_left -= text.size();
  return text;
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

// Members count like array items and their names like text: both are
// checked before any name is copied or any member read.
Result<json> members_json(JSCValue* names, JSCValue* values, Budget& budget, int depth_left) {
  const std::uint32_t count = script_array_length(names);
  if (!take_items(budget, count)) return too_many_items(budget);
  json object = json::object();
  for (std::uint32_t i = 0; i < count; ++i) {
    JSCValue* name_value = jsc_value_object_get_property_at_index(names, i);
    auto name = budgeted_text(name_value, budget);
    g_object_unref(name_value);
    if (!name) return fail(name.error());
    JSCValue* member = jsc_value_object_get_property_at_index(values, i);
    auto converted = convert(member, budget, depth_left - 1);
    g_object_unref(member);
    if (!converted) return converted;
    object[std::move(*name)] = std::move(*converted);
  }
  return object;
}

Result<json> object_json(JSCValue* value, Budget& budget, int depth_left) {
  JSCValue* names = measure(value);
  if (names && jsc_value_is_array(names) && script_array_length(names) == 0) {
    g_object_unref(names);
    return json::object();
  }
  JSCValue* values = names && jsc_value_is_array(names) ? measure(value, names) : nullptr;
  Result<json> object = values && jsc_value_is_array(values) ? members_json(names, values, budget, depth_left)
                                                             : fail("a value with no JSON form");
  if (values) g_object_unref(values);
  if (names) g_object_unref(names);
  return object;
}

Result<json> string_json(JSCValue* value, Budget& budget) {
  auto text = budgeted_text(value, budget);
  if (!text) return fail(text.error());
  return json(std::move(*text));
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

std::optional<std::size_t> script_string_units(JSCValue* string) {
  if (!jsc_value_is_string(string)) return std::nullopt;
  JSCValue* length_value = measure(string);
  if (!length_value) return std::nullopt;
  const double length = jsc_value_to_double(length_value);
  g_object_unref(length_value);
  if (!(length >= 0 && length <= 4294967295.0)) return std::nullopt;
  return static_cast<std::size_t>(length);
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
