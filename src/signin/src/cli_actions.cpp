#include "signin/cli_actions.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <variant>

#include "shared_signin/sign_out.h"
#include "shared_signin/signin_context.h"
#include "shared_signin/signin_dir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvex::signin {
namespace {

bool has_switch(const std::vector<std::string>& args, const char* name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

// A standard stream that the caller left closed is held on /dev/null, so
// that no file or socket opened on the way (keyring bus, server connection)
// takes its number and receives the line meant for the stream.
void reserve_standard_streams() {
#ifndef _WIN32
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      const int held = ::open("/dev/null", O_RDWR);
      if (held >= 0 && held != fd) ::close(held);
    }
  }
#endif
}

// The caller may have connected no stream, or a pipe that is gone: the line
// is then dropped and the exit code stays as it is.
void print_line(std::FILE* stream, const std::string& line) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int report_state(const SigninContext& context) {
  const bool signed_in = std::holds_alternative<SharedRecord>(read_record(context));
  print_line(stdout, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out"));
  return 0;
}

int perform_sign_out(const SigninContext& context) {
  const auto result = sign_out(context);
  if (!result) {
    print_line(stderr, "shared sign-in: sign-out failed (" + result.error().code() + ")");
    return 2;
  }
  print_line(stdout, std::string("shared sign-in: signed out (") + (*result ? "record removed" : "no record") + ")");
  return 0;
}

}  // namespace

std::optional<int> run_cli_action(const std::vector<std::string>& args, const HttpClientConfig& client_config) {
  const bool sign_out_asked = has_switch(args, kSignoutSwitch);
  const bool state_asked = has_switch(args, kSigninStateSwitch);
  if (!sign_out_asked && !state_asked) return std::nullopt;
  reserve_standard_streams();
  SigninContext context;
  context.directory = signin_dir();
  const VaultEntry entry = vault_entry();
  context.service = entry.service;
  context.user = entry.user;
  context.client = http_client(client_config);
  context.lock_budget = kDeviceLockBudget;
  return state_asked ? report_state(context) : perform_sign_out(context);
}

std::optional<int> run_cli_action(const std::vector<std::string>& args) {
  return run_cli_action(args, HttpClientConfig{});
}

}  // namespace orvex::signin
