// The two command-line sign-in switches, which shell_main looks for before
// anything else: --orvex-signin-state and --orvex-signout.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shared_signin/http_client.h"

namespace orvex::signin {

inline constexpr const char* kSigninStateSwitch = "--orvex-signin-state";
inline constexpr const char* kSignoutSwitch = "--orvex-signout";

// std::nullopt when neither switch is in `args` (the program's name
// included; only an element that is exactly the switch counts). Otherwise
// performs the action, prints its one line and answers the exit code: 0,
// or 2 when the sign-out fails. The state query wins when both are given.
std::optional<int> run_cli_action(const std::vector<std::string>& args);

// The same with the sign-in client built from `client_config`.
std::optional<int> run_cli_action(const std::vector<std::string>& args, const HttpClientConfig& client_config);

}  // namespace orvex::signin
