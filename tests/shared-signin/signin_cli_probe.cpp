// Runs the command-line sign-in actions as the program would, for the tests:
// signin_cli_probe [--ca FILE] ARGS... passes its whole argument list (its
// own name included) to run_cli_action; "--ca FILE" first makes the sign-in
// client trust the loopback test server. Exit code 3 means no action ran.
#include <string>
#include <vector>

#include "signin/cli_actions.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  orvex::signin::HttpClientConfig config;
  if (args.size() >= 3 && args[1] == "--ca") {
    config.ca_file = args[2];
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  return orvex::signin::run_cli_action(args, config).value_or(3);
}
