// Argument readers: a page's argument object is outside input, so every
// member is checked for presence and JSON type before a command sees it.
#include "arguments.h"

#include <cmath>
#include <limits>

#include "shell_errors.h"
#include "webshell/webshell.h"

namespace orvex::webshell {

namespace arguments {
namespace {

// The member under `key`, or null when the arguments are no object or lack it.
const Json* member(const CommandArguments& call, std::string_view key) {
  // A call without arguments carries null here, so every key then counts as missing. The returned
  // pointer leads into the call's arguments and holds only while they stay unchanged.
  if (!call.args.is_object()) return nullptr;
  auto found = call.args.find(key);
  return found == call.args.end() ? nullptr : &*found;
}

// An explicit null counts as a missing key, so {"x": null} and {} read the same. Readers test this
// before they dereference the member.
bool absent(const Json* value) { return value == nullptr || value->is_null(); }

Unexpected<std::string> argument_error(const CommandArguments& call, std::string_view key, std::string_view why) {
  return fail(errors::invalid_argument(call.command, key, why));
}

}  // namespace

Result<std::string> read_string(const CommandArguments& call, std::string_view key) {
  const Json* value = member(call, key);
  if (absent(value)) return argument_error(call, key, "missing");
  if (!value->is_string()) return argument_error(call, key, "expected a string");
  return value->get<std::string>();
}

// The view refers to the string stored in the JSON arguments, not to the short-lived
// CommandArguments, so it stays valid after the return. get_ref throws on another type, hence the
// string test first.
Result<std::string_view> read_string_view(const CommandArguments& call, std::string_view key) {
  const Json* value = member(call, key);
  if (absent(value)) return argument_error(call, key, "missing");
  if (!value->is_string()) return argument_error(call, key, "expected a string");
  return std::string_view(value->get_ref<const std::string&>());
}

Result<std::optional<std::string>> read_optional_string(const CommandArguments& call, std::string_view key) {
  const Json* value = member(call, key);
  if (absent(value)) return std::optional<std::string>();
  // Optional covers absence only: a member of the wrong type, such as 5, is still an error, and an
  // empty string is returned as a value.
  if (!value->is_string()) return argument_error(call, key, "expected a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<double> read_number(const CommandArguments& call, std::string_view key) {
  const Json* value = member(call, key);
  if (absent(value)) return argument_error(call, key, "missing");
  if (!value->is_number()) return argument_error(call, key, "expected a number");
  // Integers pass the number test too, so 3 reads as 3.0; integers beyond 2^53 may be rounded.
  return value->get<double>();
}

Result<std::optional<double>> read_optional_number(const CommandArguments& call, std::string_view key) {
  const Json* value = member(call, key);
  if (absent(value)) return std::optional<double>();
  if (!value->is_number()) return argument_error(call, key, "expected a number");
  return std::optional<double>(value->get<double>());
}

Result<std::optional<std::uint64_t>> read_optional_u64(const CommandArguments& call, std::string_view key) {
  const Json* value = member(call, key);
  if (absent(value)) return std::optional<std::uint64_t>();
  // The JSON parser stores non-negative integers as unsigned and negative ones as signed, so -1
  // passes neither this test nor the float test and ends in the error below.
  if (value->is_number_unsigned()) return std::optional<std::uint64_t>(value->get<std::uint64_t>());
  // Pages send JSON numbers; an integral float within range (e.g. 4096.0) is still an integer.
  if (value->is_number_float()) {
    double number = value->get<double>();
    // The bound is 2^64, which a double holds exactly; casting a value at or above it would be
    // undefined. 4096.5 fails the floor test, and NaN fails the first comparison.
    if (number >= 0 && std::floor(number) == number && number < 18446744073709551616.0)
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(number));
  }
  return argument_error(call, key, "expected an unsigned integer");
}

}  // namespace arguments

namespace {
// Borrows the request's command and arguments without copying, so the result must not outlive the
// request.
arguments::CommandArguments of(const Request& request) { return {request.command, request.args}; }
}  // namespace

Result<std::string> arg_string(const Request& request, std::string_view key) {
  return arguments::read_string(of(request), key);
}
Result<std::string_view> arg_string_view(const Request& request, std::string_view key) {
  return arguments::read_string_view(of(request), key);
}
Result<std::optional<std::string>> arg_optional_string(const Request& request, std::string_view key) {
  return arguments::read_optional_string(of(request), key);
}
Result<double> arg_number(const Request& request, std::string_view key) {
  return arguments::read_number(of(request), key);
}
Result<std::optional<double>> arg_optional_number(const Request& request, std::string_view key) {
  return arguments::read_optional_number(of(request), key);
}
Result<std::optional<std::uint64_t>> arg_optional_u64(const Request& request, std::string_view key) {
  return arguments::read_optional_u64(of(request), key);
}

}  // namespace orvex::webshell
