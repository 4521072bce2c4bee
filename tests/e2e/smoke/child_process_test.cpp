// The harness's child-process helper: what tests rely on to drive programs.
#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;

// Takes the spec by value and overwrites only program and arguments, so a caller can preset the
// environment and leave the rest empty. A failed start is recorded as a test failure and gives
// null, which is why callers assert on the pointer before using it.
std::unique_ptr<ChildProcess> run_shell(const std::string& script, LaunchSpec spec = {}) {
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  auto child = ChildProcess::start(spec);
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : nullptr;
}

TEST(ChildProcess, KeepsEachStreamAndTheExitCode) {
  auto child = run_shell("echo 'first out'; echo 'the err line' >&2; printf 'second out\\n'; exit 3");
  ASSERT_NE(child, nullptr);
  // The streams are waited on in the opposite order to the script's first writes, so a line must
  // stay findable on its own stream however late it is asked for.
  auto err = child->wait_for_line(Stream::err, "err", 10s);
  ASSERT_TRUE(err) << err.error();
  EXPECT_EQ(*err, "the err line");
  auto out = child->wait_for_line(Stream::out, "second", 10s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "second out");
  EXPECT_EQ(child->wait_exit(10s).value_or(-1), 3);
  // Lines already returned by a wait still count here, with their newlines, which the single-line
  // results leave out.
  EXPECT_EQ(child->output(Stream::out), "first out\nsecond out\n");
}

TEST(ChildProcess, WaitingForALineEndsWhenTheChildEndsOrTimeIsUp) {
  // The tr strips the newline, so the text arrives but never becomes a complete line, and the wait
  // has to end with the child's exit.
  auto ended = run_shell("echo partial-line-without-end | tr -d '\\n'; exit 0");
  ASSERT_NE(ended, nullptr);
  auto missing = ended->wait_for_line(Stream::out, "partial", 10s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("exited (0)", 0), 0u) << missing.error();

  auto running = run_shell("sleep 30");
  ASSERT_NE(running, nullptr);
  auto late = running->wait_for_line(Stream::out, "never", 200ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().rfind("timed out", 0), 0u) << late.error();
}

TEST(ChildProcess, SetsAndRemovesEnvironmentVariables) {
  setenv("ORVEX_CHILD_TEST_REMOVED", "still here", 1);
  LaunchSpec spec;
  spec.env = {{"ORVEX_CHILD_TEST_ADDED", "a b"}, {"HOME", "/nowhere"}};
  spec.unset_env = {"ORVEX_CHILD_TEST_REMOVED"};
  // The ${NAME-unset} form prints "unset" only for a variable that does not exist; one merely set
  // to empty would print nothing between the bars.
  auto child = run_shell("echo \"[$ORVEX_CHILD_TEST_ADDED|${ORVEX_CHILD_TEST_REMOVED-unset}|$HOME]\"", spec);
  ASSERT_NE(child, nullptr);
  auto line = child->wait_for_line(Stream::out, "[", 10s);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "[a b|unset|/nowhere]");
}

TEST(ChildProcess, StopEscalatesToKillForAChildThatIgnoresTerm) {
  auto child = run_shell("trap '' TERM; echo ready; while :; do sleep 0.1; done");
  ASSERT_NE(child, nullptr);
  // "ready" is printed after the trap is in place, so the TERM cannot arrive while it would still
  // end the shell.
  ASSERT_TRUE(child->wait_for_line(Stream::out, "ready", 10s));
  EXPECT_EQ(child->stop(300ms).value_or(-1), 128 + SIGKILL);
}

TEST(ChildProcess, LetsGoOfADaemonThatKeepsItsPipesOpen) {
  // The daemon leaves the child's process group and outlives the child.
  auto child = run_shell("setsid sh -c 'echo daemon $$; exec sleep 60' &");
  ASSERT_NE(child, nullptr);
  auto daemon = child->wait_for_line(Stream::out, "daemon ", 10s);
  ASSERT_TRUE(daemon) << daemon.error();
  ASSERT_TRUE(child->wait_exit(10s));
  child.reset();  // must come back although the pipes are still open
  // substr(7) skips "daemon " and leaves the pid. The exec keeps that pid, so this kills the sleep
  // itself.
  kill(std::atoi(daemon->substr(7).c_str()), SIGKILL);
}

TEST(ChildProcess, FailsToStartAMissingProgram) {
  auto child = ChildProcess::start({"/nonexistent/program", {}, {}, {}, ""});
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().find("/nonexistent/program"), std::string::npos) << child.error();
}

}  // namespace
}  // namespace orvex::e2e
