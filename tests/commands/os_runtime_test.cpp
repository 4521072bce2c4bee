// Child processes and the async run time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "os/process.h"
#include "runtime/runtime.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

TEST(Process, RunAndWaitAnswersTheExitCode) {
  EXPECT_EQ(*os::run_and_wait("sh", {"-c", "exit 3"}), 3);
  EXPECT_EQ(*os::run_and_wait("true", {}), 0);
  EXPECT_EQ(*os::run_and_wait("sh", {"-c", "kill -TERM $$"}), 128 + 15);
  EXPECT_EQ(os::run_and_wait("orvex-no-such-program", {}).error(), "No such file or directory");
}

TEST(Process, SpawnDetachedDoesNotWaitAndPassesArgumentsUnchanged) {
  const std::string marker = "/tmp/orvex-spawn-test-" + std::to_string(getpid());
  const auto started = std::chrono::steady_clock::now();
  // The marker appears whole, renamed into place once written.
  ASSERT_TRUE(os::spawn_detached(
      "sh", {"-c", "sleep 0.3; printf '%s' \"$1\" > \"$2.part\" && mv \"$2.part\" \"$2\"", "sh", " -a \"b\" ", marker},
      {.quiet = true}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 250ms);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::ifstream in(marker);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), " -a \"b\" ");
  std::filesystem::remove(marker);
  EXPECT_EQ(os::spawn_detached("/nonexistent/program", {}).error(), "No such file or directory");
}

TEST(Process, WhichAndOwnPath) {
  const auto sh = os::which("sh");
  ASSERT_TRUE(sh);
  EXPECT_EQ(sh->front(), '/');
  EXPECT_FALSE(os::which("orvex-no-such-program"));
  const auto self = os::own_executable_path();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->ends_with("/commands_os_runtime_test")) << *self;
}

TEST(Runtime, BlockingJobsRunSideBySideAndHandBackTheirResult) {
  // Each job waits until all of them run: they only finish when the pool
  // gives every one its own thread.
  constexpr int jobs = 24;
  std::atomic<int> running = 0;
  std::promise<void> all_done;
  std::atomic<int> done = 0;
  std::atomic<int> sum = 0;
  for (int i = 0; i < jobs; ++i) {
    runtime::spawn_blocking(
        [&running, i] {
          ++running;
          const auto deadline = std::chrono::steady_clock::now() + 5s;
          while (running < jobs && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
          return running.load() == jobs ? i : -1000;
        },
        [&](std::optional<int> value) {
          sum += value.value_or(-1000);
          if (++done == jobs) all_done.set_value();
        });
  }
  ASSERT_EQ(all_done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sum, jobs * (jobs - 1) / 2);
}

TEST(Runtime, AJobThatThrowsGivesNoResult) {
  std::promise<std::optional<int>> result;
  runtime::spawn_blocking([]() -> int { throw std::runtime_error("broken"); },
                          [&](std::optional<int> value) { result.set_value(value); });
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(future.get().has_value());
}

TEST(Runtime, TasksTakeMoveOnlyCallablesAndRunConcurrently) {
  std::promise<void> second_ran;
  auto second = std::make_unique<std::promise<void>>();
  auto second_future = second->get_future();
  std::promise<bool> first_saw_second;
  runtime::spawn([&, future = std::move(second_future)]() mutable {
    first_saw_second.set_value(future.wait_for(5s) == std::future_status::ready);
  });
  runtime::spawn([owned = std::move(second)] { owned->set_value(); });
  auto seen = first_saw_second.get_future();
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(seen.get());
}

}  // namespace
}  // namespace orvex
