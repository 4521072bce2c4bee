// The shell's own refusal texts, in one place so that pages and tests see
// one wording for each kind of failure.
#pragma once

#include <string>
#include <string_view>

namespace orvex::webshell::errors {

// The refusals that take a command begin with its name, so "save" gives "save: not allowed".
inline std::string not_allowed(std::string_view command) { return std::string(command) + ": not allowed"; }
inline std::string command_not_found(std::string_view command) {
  return std::string(command) + ": command not found";
}
// Names the one argument at fault: "save", "path" and "empty" give "save: invalid argument path:
// empty".
inline std::string invalid_argument(std::string_view command, std::string_view key, std::string_view why) {
  return std::string(command) + ": invalid argument " + std::string(key) + ": " + std::string(why);
}
// Like invalid_argument but without a key, for a fault that lies in the arguments as a whole.
inline std::string invalid_arguments(std::string_view command, std::string_view why) {
  return std::string(command) + ": invalid arguments: " + std::string(why);
}
inline std::string no_answer(std::string_view command) {
  return std::string(command) + ": dropped without an answer";
}
inline std::string not_supported(std::string_view command) { return std::string(command) + ": not supported"; }
inline std::string state_not_managed(std::string_view type_name) {
  return "state not managed: " + std::string(type_name);
}
// The label stands in quotes, so an empty one can still be made out in the message.
inline std::string label_in_use(std::string_view label) {
  return "a window labelled \"" + std::string(label) + "\" already exists";
}
// These texts have no variable part and stay plain constants; a caller that needs a std::string
// makes its own copy.
inline constexpr const char* kWindowNotFound = "window not found";
inline constexpr const char* kLoopGone = "event loop is not running";
inline constexpr const char* kBadEventName = "invalid event name";
inline constexpr const char* kBadEventPayload = "invalid event payload";

}  // namespace orvex::webshell::errors
