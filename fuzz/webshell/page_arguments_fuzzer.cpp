// The page-command argument readers on any posted message: the message is
// read as the bridge's wire array [secret, address, command, args] (any
// other JSON value is taken as the arguments of a command of its own), and
// every reader is run on the commands' keys and on the keys the arguments
// hold. Each answer must be what the argument's JSON type calls for: the
// value itself, nothing for an absent optional, or the shell's argument
// error naming command, key and reason.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "arguments.h"
#include "page_api.h"

namespace {

using nlohmann::json;
namespace arguments = orvex::webshell::arguments;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json message = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return 0;
  check_arguments("fuzz", message);
  // The posted message's form: [secret, document address, command, arguments].
  if (message.is_array() && message.size() == 4 && message[2].is_string()) {
    check_arguments(message[2].get<std::string>(), message[3]);
  }
  return 0;
}
