// orvex-legislation-console: the first step of shell_main for a Windows build
// without the window shell. The two command-line sign-in switches run
// exactly as in the application (same actions, same lines, same exit
// codes); anything else has no window to open here.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "signin/cli_actions.h"

namespace {

// The arguments as UTF-8, the way the rest of the program holds text; the
// narrow argv of the C runtime would pass them through the ANSI code page.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
    arg.pop_back();  // the terminating zero
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (const auto code = orvex::signin::run_cli_action(utf8_arguments(argc, argv))) {
    std::fflush(stdout);
    return *code;
  }
  std::fprintf(stderr, "orvex-legislation-console: this build has no window; use %s or %s\n",
               orvex::signin::kSigninStateSwitch, orvex::signin::kSignoutSwitch);
  return 1;
}
