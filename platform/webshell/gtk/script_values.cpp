#include "script_values.h"

#include <cmath>

namespace orvex::webshell {
namespace {

nlohmann::json number_json(double number) {
  if (!std::isfinite(number)) return nullptr;  // as JSON.stringify writes it
  // Integral numbers read as integers, as a JSON parser would give them.
  if (std::floor(number) == number) {
    if (number >= 0 && number < 18446744073709551616.0) return static_cast<std::uint64_t>(number);
    if (number < 0 && number >= -9223372036854775808.0) return static_cast<std::int64_t>(number);
  }
  return number;
}

std::optional<nlohmann::json> convert(JSCValue* value, int depth_left);

std::optional<nlohmann::json> array_json(JSCValue* value, int depth_left) {
  JSCValue* length_value = jsc_value_object_get_property(value, "length");
  double length = jsc_value_to_double(length_value);
  g_object_unref(length_value);
  nlohmann::json array = nlohmann::json::array();
  for (guint i = 0; i < static_cast<guint>(length); ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(value, i);
    auto converted = convert(item, depth_left - 1);
    g_object_unref(item);
    if (!converted) return std::nullopt;
    array.push_back(std::move(*converted));
  }
  return array;
}

std::optional<nlohmann::json> object_json(JSCValue* value, int depth_left) {
  nlohmann::json object = nlohmann::json::object();
  gchar** names = jsc_value_object_enumerate_properties(value);
  bool ok = true;
  for (gchar** name = names; ok && name && *name; ++name) {
    JSCValue* member = jsc_value_object_get_property(value, *name);
    auto converted = convert(member, depth_left - 1);
    g_object_unref(member);
    if (converted)
      object[*name] = std::move(*converted);
    else
      ok = false;
  }
  g_strfreev(names);
  if (!ok) return std::nullopt;
  return object;
}

std::optional<nlohmann::json> convert(JSCValue* value, int depth_left) {
  if (depth_left < 0) return std::nullopt;
  if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) return nlohmann::json(nullptr);
  if (jsc_value_is_boolean(value)) return nlohmann::json(static_cast<bool>(jsc_value_to_boolean(value)));
  if (jsc_value_is_number(value)) return number_json(jsc_value_to_double(value));
  if (jsc_value_is_string(value)) {
    // As bytes, so that a NUL inside the string does not end it.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    nlohmann::json string = std::string(data ? data : "", size);
    if (bytes) g_bytes_unref(bytes);
    return string;
  }
  if (jsc_value_is_array(value)) return array_json(value, depth_left);
  if (jsc_value_is_function(value)) return std::nullopt;
  if (jsc_value_is_object(value)) return object_json(value, depth_left);
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> json_from_script_value(JSCValue* value, int depth_limit) {
  return convert(value, depth_limit);
}

}  // namespace orvex::webshell
