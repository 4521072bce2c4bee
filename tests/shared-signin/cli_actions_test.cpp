// The command-line sign-in actions, run as separate processes: exact output
// bytes on each stream and exit codes, with a real keyring and a loopback
// sign-in server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "shared_signin/device_lock.h"
#include "shared_signin/signed_out_marker.h"
#include "shared_signin/signin_dir.h"
#include "shared_signin/vault.h"
#include "signin_test_server.h"

namespace orvex::signin {
namespace {

using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;

// The default code of -1 survives only when the pipes could not be created; a finished probe gives
// 0 or more.
struct ProbeRun {
  std::string out;
  std::string err;
  int code = -1;
};

// Reads until end of file, which arrives only once every write end of the pipe is closed. That is
// why run_probe closes the parent's own write ends before calling this.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// Runs the probe with `argv` (argv[0] included) and the environment changes
// given (an empty value unsets); stdout can be closed instead of captured.
ProbeRun run_probe(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
                   bool close_stdout = false) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (close_stdout) {
      ::close(STDOUT_FILENO);
    } else {
      ::dup2(out[1], STDOUT_FILENO);
    }
    ::dup2(err[1], STDERR_FILENO);
    // The duplicates on the standard streams stay open; the original descriptors must go, or the
    // probe would inherit extra ends of both pipes.
    for (const int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    // The pointers refer to the strings in `argv`, which stay untouched until execv, and the list
    // has to end in a null pointer. If execv returns, the child leaves with 127 without running
    // the parent's exit handlers.
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    ::execv(ORVEX_SIGNIN_CLI_PROBE, raw.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ProbeRun run;
  run.out = drain(out[0]);
  run.err = drain(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A probe killed by a signal is reported the way shells do it, so signal 9 becomes 137 and
  // cannot be mistaken for the exit codes 0, 2 and 3 expected below.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class CliActionsTest : public testing_support::SigninServerTest {
 protected:
  // The base setup runs first because `server_` is used right after it. The keyring outlives a
  // single test, so the record is deleted to give each one the same start.
  void SetUp() override {
    SigninServerTest::SetUp();
    server_->answer("/api/auth/logout", 200, "{}");
    ASSERT_TRUE(delete_record(vault_entry()).ok());
  }

  ProbeRun run(std::vector<std::string> switches, std::map<std::string, std::string> env = {},
               std::string argv0 = "orvex-legislation", bool close_stdout = false) {
    std::vector<std::string> argv = {std::move(argv0), "--ca", server_->ca_file()};
    argv.insert(argv.end(), switches.begin(), switches.end());
    // emplace leaves an existing key alone, so a test can pass its own value for either variable,
    // as the offline sign-out does with the origin.
    env.emplace("ORVEX_SIGNIN_DIR", dir_.string());
    env.emplace("ORVEX_SIGNIN_ORIGIN", server_->origin());
    return run_probe(argv, env, close_stdout);
  }
  void store_record() {
    ASSERT_TRUE(write_record(vault_entry(), record_json(*SharedRecord::create("u-7", "0123456789abcdef"))).ok());
  }
  // False covers both an absent record and a store error, since only a parsed record counts.
  bool has_record() { return std::holds_alternative<SharedRecord>(read_record(vault_entry())); }

  ScratchDir scratch_;
  // Initialised from `scratch_`, so it must stay declared after it. The folder is only named here,
  // not created, which lets the state test check that it still does not exist.
  std::filesystem::path dir_ = scratch_.path() / "signin";
};

TEST_F(CliActionsTest, StateReportsWhetherARecordExists) {
  auto run1 = run({"--orvex-signin-state"});
  EXPECT_EQ(run1.out, "shared sign-in: signed out\n");
  EXPECT_EQ(run1.err, "");
  EXPECT_EQ(run1.code, 0);

  store_record();
  auto run2 = run({"https://app.orvex.ir/app/legislation", "--orvex-signin-state"});
  EXPECT_EQ(run2.out, "shared sign-in: signed in\n");
  EXPECT_EQ(run2.err, "");
  EXPECT_EQ(run2.code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_)) << "the state query touches no file";
}

TEST_F(CliActionsTest, StateWinsOverSignOutInAnyOrder) {
  store_record();
  // Besides the output, the record must survive and the server must see no request, which shows
  // that the sign-out did not run at all.
  for (const auto& switches : {std::vector<std::string>{"--orvex-signout", "--orvex-signin-state"},
                               std::vector<std::string>{"--orvex-signin-state", "--orvex-signout", "--orvex-signout"}}) {
    auto result = run(switches);
    EXPECT_EQ(result.out, "shared sign-in: signed in\n");
    EXPECT_EQ(result.code, 0);
  }
  EXPECT_TRUE(has_record());
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(CliActionsTest, SignOutRemovesTheRecordAndTellsTheServer) {
  store_record();
  // Turning shared sign-in off through the environment does not disable the explicit sign-out.
  auto result = run({"--orvex-signout"}, {{"ORVEX_SHARED_SIGNIN", "0"}});
  EXPECT_EQ(result.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.code, 0);
  EXPECT_FALSE(has_record());
  EXPECT_GT(read_signed_out_at(dir_), 0);
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  // The token is the one store_record wrote, so the request was built from the record before it
  // was removed.
  EXPECT_EQ(seen[0].body, R"({"everywhere":true,"refreshToken":"0123456789abcdef"})");
}

TEST_F(CliActionsTest, SignOutWithoutRecordOrServerStillSucceeds) {
  auto none = run({"--orvex-signout"});
  EXPECT_EQ(none.out, "shared sign-in: signed out (no record)\n");
  EXPECT_EQ(none.code, 0);
  const std::int64_t first = read_signed_out_at(dir_);
  EXPECT_GT(first, 0);

  store_record();
  // Overrides the fixture's origin with a loopback port where no server is expected. The local
  // removal must succeed regardless of the server's answer.
  auto offline = run({"--orvex-signout"}, {{"ORVEX_SIGNIN_ORIGIN", "https://127.0.0.1:9"}});
  EXPECT_EQ(offline.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(offline.code, 0);
  EXPECT_FALSE(has_record());
  // A later sign-out must move the marker strictly forward, not keep the first time.
  EXPECT_GT(read_signed_out_at(dir_), first);
}

TEST_F(CliActionsTest, SignOutWhileTheLockIsHeldIsBusy) {
  store_record();
  // Held by this process until the test ends, so the probe, a separate process, finds the lock
  // taken. The record must then be left in place.
  auto held = DeviceLock::acquire(dir_, 0ms);
  ASSERT_TRUE(held.ok());
  auto result = run({"--orvex-signout"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(result.code, 2);
  EXPECT_TRUE(has_record());
}

TEST_F(CliActionsTest, UnreachableStoreIsSignedOutForStateAndNoVaultForSignOut) {
  // Empty values make run_probe unset both variables, which cuts the probe off from the session
  // bus while the test process can still reach the keyring.
  const std::map<std::string, std::string> no_bus = {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", ""}};
  store_record();
  auto state = run({"--orvex-signin-state"}, no_bus);
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");
  EXPECT_EQ(state.code, 0);
  auto sign_out = run({"--orvex-signout"}, no_bus);
  EXPECT_EQ(sign_out.out, "");
  EXPECT_EQ(sign_out.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_EQ(sign_out.code, 2);
  EXPECT_TRUE(has_record());
  // Zero shows that no marker was written: a sign-out that cannot reach the store leaves no trace
  // of having happened.
  EXPECT_EQ(read_signed_out_at(dir_), 0);
}

TEST_F(CliActionsTest, OnlyTheExactSwitchCounts) {
  // Each string differs from a real switch by case, suffix, dash count, trailing space or length.
  // Exit code 3 with both streams empty is the probe's result when no action was recognised.
  for (const char* near : {"--ORVEX-SIGNOUT", "--orvex-signout=1", "-orvex-signout", "--orvex-signin-state ",
                           "orvex-signout", "--orvex-signin"}) {
    auto result = run({near});
    EXPECT_EQ(result.code, 3) << near;
    EXPECT_EQ(result.out + result.err, "") << near;
  }
  // The program's own name is part of the list as well.
  EXPECT_EQ(run({}, {}, "--orvex-signin-state").out, "shared sign-in: signed out\n");
}

// Standard output is closed before the probe starts, so its report cannot be delivered; the exit
// code must still be 0 and nothing may appear on the error stream.
TEST_F(CliActionsTest, AClosedStandardOutputDoesNotChangeTheExitCode) {
  auto result = run({"--orvex-signin-state"}, {}, "orvex-legislation", /*close_stdout=*/true);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace orvex::signin
