// The bridge's reader of posted arguments (script_values.cpp), on values a
// page could post. The fuzz input describes a value: it is built in a
// JavaScriptCore context of the fuzzer's own, and the rules of the reader
// are written out here apart from it, so the reader's answer must be the
// JSON those rules give or the first refusal they give, byte for byte:
//   - undefined and null read as null, booleans as themselves;
//   - a number that is not finite reads as null; an integral one as an
//     unsigned integer from 0 to below 2^64, a signed one from -2^63 below
//     0, and every other number as a double;
//   - a string reads as its UTF-8 and costs its bytes of the text budget;
//   - an array costs its `length` of the item budget before any item is
//     read, holes read as null;
//   - an object costs its number of members of the item budget before any
//     member is read; then member by member, in the order the language
//     keeps them (array indices ascending, then the other names as they
//     were made), its name costs its bytes of text, then its value is read;
//   - a value deeper than the depth limit, a function, or anything over a
//     budget is refused with the reader's text, at the first such value.
// Whatever the reader accepts then goes through the page-command argument
// readers, whose answers must be what each argument's JSON type calls for.
#include <jsc/jsc.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "arguments.h"
#include "reference_utf8.h"
#include "script_values.h"

namespace {

using nlohmann::json;
namespace arguments = orvex::webshell::arguments;

// ---------------------------------------------------------------------------
// The value the input describes.

struct Node {
  enum class Kind { Null, Undefined, Boolean, Number, String, Array, Object, Function } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;                                  // UTF-8
  std::vector<Node> items;                           // Array
  std::uint32_t holes = 0;                           // Array: `length` past the items
  std::vector<std::string> names;                    // Object: its members, in the order they were made
  std::vector<Node> values;
};

struct Input {
  const std::uint8_t* at;
  const std::uint8_t* end;
  std::uint8_t next() { return at < end ? *at++ : 0; }
  std::uint32_t next32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | next();
    return value;
  }
};

// Text of whole characters (no lone surrogates), NUL included unless `name`
// (the C API takes a name as a C string).
std::string decode_text(Input& in, bool name) {
  std::string text;
  const int count = in.next() % 9;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t kind = in.next();
    char32_t cp = 0;
    switch (kind % 5) {
      case 0: cp = kind % 2 ? '0' + in.next() % 10 : 'a' + in.next() % 4; break;  // names that collide
      case 1: cp = in.next() % 0x80; break;
      case 2: cp = 0x80 + (in.next() << 8 | in.next()) % 0x780; break;
      case 3: cp = 0x800 + (in.next() << 8 | in.next()) % 0xF800; break;
      default: cp = 0x10000 + in.next32() % 0x100000; break;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (name && cp == 0) cp = 'n';
    orvex::fuzz::append_utf8(text, cp);
  }
  return text;
}

double decode_number(Input& in) {
  static const double special[] = {0.0, -0.0, 1.5, -1.0, 4294967295.0, 9007199254740993.0,
                                   18446744073709551616.0, 18446744073709549568.0, -9223372036854775808.0,
                                   -9223372036854777856.0, 1e300, -1e-300, INFINITY, -INFINITY, NAN};
  const std::uint8_t choice = in.next();
  if (choice % 4 == 0) return special[in.next() % std::size(special)];
  if (choice % 4 == 1) return static_cast<double>(static_cast<std::int8_t>(in.next()));
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | in.next();
  double number;
  std::memcpy(&number, &bits, sizeof number);
  return number;
}

Node decode(Input& in, int nesting) {
  Node node;
  const std::uint8_t tag = in.next();
  switch (nesting > 8 ? tag % 5 : tag % 8) {
    case 0: node.kind = Node::Kind::Null; break;
    case 1: node.kind = Node::Kind::Undefined; break;
    case 2: node.kind = Node::Kind::Boolean, node.boolean = tag & 8; break;
    case 3: node.kind = Node::Kind::Number, node.number = decode_number(in); break;
    case 4: node.kind = Node::Kind::String, node.text = decode_text(in, false); break;
    case 5: {
      node.kind = Node::Kind::Array;
      const int count = in.next() % 10;
      for (int i = 0; i < count && in.at < in.end; ++i) node.items.push_back(decode(in, nesting + 1));
      const std::uint8_t holes = in.next();
      // Mostly none, sometimes a few, sometimes up to the largest length.
      if (holes % 4 == 1) node.holes = holes % 12;
      if (holes % 4 == 2) node.holes = in.next32() % (4294967295u - node.items.size() + 1);
      break;
    }
    case 6: {
      node.kind = Node::Kind::Object;
      const int count = in.next() % 10;
      for (int i = 0; i < count && in.at < in.end; ++i) {
        node.names.push_back(decode_text(in, true));
        node.values.push_back(decode(in, nesting + 1));
      }
      break;
    }
    default: node.kind = Node::Kind::Function; break;
  }
  return node;
}

// ---------------------------------------------------------------------------
// The value in JavaScript.

JSCValue* build(JSCContext* context, const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return jsc_value_new_null(context);
    case Node::Kind::Undefined: return jsc_value_new_undefined(context);
    case Node::Kind::Boolean: return jsc_value_new_boolean(context, node.boolean);
    case Node::Kind::Number: return jsc_value_new_number(context, node.number);
    case Node::Kind::String: {
      GBytes* bytes = g_bytes_new(node.text.data(), node.text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      return value;
    }
    case Node::Kind::Array: {
      JSCValue* array = jsc_value_new_array(context, G_TYPE_NONE);
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        JSCValue* item = build(context, node.items[i]);
        jsc_value_object_set_property_at_index(array, static_cast<guint>(i), item);
        g_object_unref(item);
      }
      if (node.holes) {
        JSCValue* length = jsc_value_new_number(context, static_cast<double>(node.items.size()) + node.holes);
        jsc_value_object_set_property(array, "length", length);
        g_object_unref(length);
      }
      return array;
    }
    case Node::Kind::Object: {
      JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
      for (std::size_t i = 0; i < node.names.size(); ++i) {
        const std::string& name = node.names[i];
        JSCValue* value = build(context, node.values[i]);
        // Defined, not assigned, as a posted object's members are: a member
        // named "__proto__" is a member, not the prototype.
        jsc_value_object_define_property_data(
            object, name.c_str(),
            static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE | JSC_VALUE_PROPERTY_ENUMERABLE |
                                               JSC_VALUE_PROPERTY_WRITABLE),
            value);
        g_object_unref(value);
      }
      return object;
    }
    case Node::Kind::Function: return jsc_context_evaluate(context, "(function () {})", -1);
  }
  return jsc_value_new_undefined(context);
}

// ---------------------------------------------------------------------------
// The rules.

// Small limits, so that inputs meet them often and at their edges.
constexpr orvex::webshell::ScriptValueLimits kLimits{4, 12, 8};

struct Left {
  std::size_t bytes = kLimits.string_bytes;
  std::size_t items = kLimits.items;
};

struct Refusal {
  std::string text;
};
using Expected = std::variant<json, Refusal>;

const std::string kTooDeep = "nested deeper than " + std::to_string(kLimits.depth) + " levels";
const std::string kTooMuchText = "more than " + std::to_string(kLimits.string_bytes) + " bytes of text";
const std::string kTooManyItems =
    "more than " + std::to_string(kLimits.items) + " array items or object members";
const std::string kNoJsonForm = "a value with no JSON form";

json number_rule(double number) {
  if (!std::isfinite(number)) return nullptr;
  if (number == std::trunc(number)) {
    if (number >= 0 && number < 0x1p64) return static_cast<std::uint64_t>(number);
    if (number < 0 && number >= -0x1p63) return static_cast<std::int64_t>(number);
  }
  return number;
}

bool is_array_index(const std::string& name) {
  if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0')) return false;
  std::uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 4294967294u;
}

// The members as the language keeps them: one per name (a name made again
// keeps its place, with the later value), array indices first, ascending.
std::vector<std::pair<std::string, const Node*>> member_order(const Node& node) {
  std::vector<std::pair<std::string, const Node*>> made;
  for (std::size_t i = 0; i < node.names.size(); ++i) {
    bool again = false;
    for (auto& [known, value] : made)
      if (known == node.names[i]) value = &node.values[i], again = true;
    if (!again) made.emplace_back(node.names[i], &node.values[i]);
  }
  std::vector<std::pair<std::string, const Node*>> indices, others;
  for (auto& entry : made) (is_array_index(entry.first) ? indices : others).push_back(entry);
  std::stable_sort(indices.begin(), indices.end(),
                   [](const auto& a, const auto& b) { return std::stoull(a.first) < std::stoull(b.first); });
  indices.insert(indices.end(), others.begin(), others.end());
  return indices;
}

Expected expect(const Node& node, Left& left, int depth_left) {
  if (depth_left < 0) return Refusal{kTooDeep};
  switch (node.kind) {
    case Node::Kind::Null:
    case Node::Kind::Undefined: return json(nullptr);
    case Node::Kind::Boolean: return json(node.boolean);
    case Node::Kind::Number: return number_rule(node.number);
    case Node::Kind::String:
      if (node.text.size() > left.bytes) return Refusal{kTooMuchText};
      left.bytes -= node.text.size();
      return json(node.text);
    case Node::Kind::Function: return Refusal{kNoJsonForm};
    case Node::Kind::Array: {
      const std::uint64_t length = node.items.size() + std::uint64_t{node.holes};
      if (length > left.items) return Refusal{kTooManyItems};
      left.items -= length;
      json array = json::array();
      for (const Node& item : node.items) {
        Expected read = expect(item, left, depth_left - 1);
        if (auto* refusal = std::get_if<Refusal>(&read)) return *refusal;
        array.push_back(std::get<json>(std::move(read)));
      }
      for (std::uint32_t i = 0; i < node.holes; ++i) array.push_back(nullptr);
      return array;
    }
    case Node::Kind::Object: {
      const auto members = member_order(node);
      if (members.size() > left.items) return Refusal{kTooManyItems};
      left.items -= members.size();
      json object = json::object();
      for (const auto& [name, member] : members) {
        if (name.size() > left.bytes) return Refusal{kTooMuchText};
        left.bytes -= name.size();
        Expected read = expect(*member, left, depth_left - 1);
        if (auto* refusal = std::get_if<Refusal>(&read)) return *refusal;
        object[name] = std::get<json>(std::move(read));
      }
      return object;
    }
  }
  return Refusal{"unknown kind"};
}

[[noreturn]] void reader_fault(const Expected& expected, const orvex::Result<json>& answer) {
  const auto* refusal = std::get_if<Refusal>(&expected);
  std::fprintf(stderr, "script value reader: expected %s, answered %s\n",
               refusal ? ("refusal \"" + refusal->text + "\"").c_str()
                       : std::get<json>(expected).dump(-1, ' ', false, json::error_handler_t::replace).c_str(),
               answer ? answer->dump(-1, ' ', false, json::error_handler_t::replace).c_str()
                      : ("refusal \"" + answer.error() + "\"").c_str());
  std::abort();
}

void check_reader(const Expected& expected, const orvex::Result<json>& answer) {
  if (const auto* refusal = std::get_if<Refusal>(&expected)) {
    if (answer || answer.error() != refusal->text) reader_fault(expected, answer);
    return;
  }
  // Compared as text, so that an unsigned, a signed and a double of one
  // value stay different.
  const auto dump = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::strict); };
  if (!answer || dump(*answer) != dump(std::get<json>(expected))) reader_fault(expected, answer);
}

// ---------------------------------------------------------------------------
// The argument readers on what the reader accepted.

[[noreturn]] void fault(const char* reader, std::string_view key, const json& args) {
  std::fprintf(stderr, "%s on \"%.*s\" of %s\n", reader, static_cast<int>(key.size()), key.data(),
               args.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  std::abort();
}

// The member the readers see, null when absent.
const json* member(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  return found == args.end() || found->is_null() ? nullptr : &*found;
}

std::string error_text(std::string_view command, std::string_view key, std::string_view why) {
  return std::string(command) + ": invalid argument " + std::string(key) + ": " + std::string(why);
}

template <typename T>
bool refused_with(const orvex::Result<T>& answer, const std::string& text) {
  return !answer && answer.error() == text;
}

bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The unsigned integer a value stands for, if any: an unsigned JSON integer,
// or a float that is integral and in range.
std::optional<std::uint64_t> unsigned_value(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (!value.is_number_float()) return std::nullopt;
  const double number = value.get<double>();
  if (!(number >= 0) || std::floor(number) != number || number >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

void check_key(std::string_view command, const json& args, std::string_view key) {
  const arguments::CommandArguments call{command, args};
  const json* value = member(args, key);
  const std::string missing = error_text(command, key, "missing");
  const std::string not_string = error_text(command, key, "expected a string");
  const std::string not_number = error_text(command, key, "expected a number");

  const auto text = arguments::read_string(call, key);
  const auto optional_text = arguments::read_optional_string(call, key);
  if (!value) {
    if (!refused_with(text, missing)) fault("read_string", key, args);
    if (!optional_text || *optional_text) fault("read_optional_string", key, args);
  } else if (value->is_string()) {
    if (!text || *text != value->get<std::string>()) fault("read_string", key, args);
    if (!optional_text || *optional_text != value->get<std::string>()) fault("read_optional_string", key, args);
  } else {
    if (!refused_with(text, not_string)) fault("read_string", key, args);
    if (!refused_with(optional_text, not_string)) fault("read_optional_string", key, args);
  }

  const auto number = arguments::read_number(call, key);
  const auto optional_number = arguments::read_optional_number(call, key);
  if (!value) {
    if (!refused_with(number, missing)) fault("read_number", key, args);
    if (!optional_number || *optional_number) fault("read_optional_number", key, args);
  } else if (value->is_number()) {
    const double expected = value->get<double>();
    if (!number || !same_number(*number, expected)) fault("read_number", key, args);
    if (!optional_number || !*optional_number || !same_number(**optional_number, expected))
      fault("read_optional_number", key, args);
  } else {
    if (!refused_with(number, not_number)) fault("read_number", key, args);
    if (!refused_with(optional_number, not_number)) fault("read_optional_number", key, args);
  }

  const auto size = arguments::read_optional_u64(call, key);
  if (!value) {
    if (!size || *size) fault("read_optional_u64", key, args);
  } else if (const auto expected = unsigned_value(*value)) {
    if (!size || *size != expected) fault("read_optional_u64", key, args);
  } else if (!refused_with(size, error_text(command, key, "expected an unsigned integer"))) {
    fault("read_optional_u64", key, args);
  }
}

void check_arguments(std::string_view command, const json& args) {
  static const std::vector<std::string> command_keys = {"data",  "filename", "height", "label", "lang", "op",
                                                         "rate",  "text",     "title",  "total", "url",  "width",
                                                         ""};
  for (const auto& key : command_keys) check_key(command, args, key);
  if (!args.is_object()) return;
  int taken = 0;
  for (const auto& [key, ignored] : args.items()) {
    if (++taken > 16) break;
    check_key(command, args, key);
  }
}

// One context for the whole run, released at exit (before the leak check),
// which takes down what JavaScriptCore set up for it.
JSCContext* shared_context() {
  static JSCContext* context = [] {
    std::atexit([] { g_object_unref(shared_context()); });
    return jsc_context_new();
  }();
  return context;
}

}  // namespace

// JavaScriptCore keeps a few small blocks of its own set-up (eleven, of 24
// bytes, whatever the inputs) that it never frees, even when its last
// context goes; they are no leak of the reader's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)shared_context();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, data + size};
  const Node node = decode(in, 0);
  JSCContext* context = shared_context();
  JSCValue* value = build(context, node);
  const auto answer = orvex::webshell::json_from_script_value(value, kLimits);
  g_object_unref(value);
  Left left;
  check_reader(expect(node, left, kLimits.depth), answer);
  if (!answer) return 0;
  check_arguments("fuzz", *answer);
  // The posted message's form: [secret, document address, command, arguments].
  if (answer->is_array() && answer->size() == 4 && (*answer)[2].is_string())
    check_arguments((*answer)[2].get<std::string>(), (*answer)[3]);
  return 0;
}
