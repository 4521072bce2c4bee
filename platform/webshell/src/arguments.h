// The argument readers on a command's name and argument object alone, apart
// from the window and reply of a request; the public readers on a Request
// forward here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvex/result.h"

namespace orvex::webshell::arguments {

struct CommandArguments {
  std::string_view command;
  const nlohmann::json& args;
};

Result<std::string> read_string(const CommandArguments& call, std::string_view key);
// A view into the arguments, which live as long as the request.
Result<std::string_view> read_string_view(const CommandArguments& call, std::string_view key);
Result<std::optional<std::string>> read_optional_string(const CommandArguments& call, std::string_view key);
Result<double> read_number(const CommandArguments& call, std::string_view key);
Result<std::optional<double>> read_optional_number(const CommandArguments& call, std::string_view key);
Result<std::optional<std::uint64_t>> read_optional_u64(const CommandArguments& call, std::string_view key);

}  // namespace orvex::webshell::arguments
