// Reading a posted JavaScript value as JSON without a text round trip: a
// large string argument is converted once instead of being lexed.
#pragma once

#include <jsc/jsc.h>

#include <optional>

#include <nlohmann/json.hpp>

namespace orvex::webshell {

// The value as JSON; nothing when it nests deeper than `depth_limit` or holds
// something JSON has no form for.
std::optional<nlohmann::json> json_from_script_value(JSCValue* value, int depth_limit = 64);

}  // namespace orvex::webshell
