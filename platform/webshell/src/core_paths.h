// The path area of the core commands: POSIX path text operations, with no
// access to the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::webshell::core_paths {

std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
// Resolves like a shell walking the parts from `cwd`: an absolute part restarts.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);
std::string dirname(std::string_view path);
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

}  // namespace orvex::webshell::core_paths
