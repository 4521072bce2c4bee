// The device lock's cost: acquire+release cycles uncontended, and the time
// for 8 processes to take the lock 50 times each. The contended run is shown
// beside two references measured in the same run: the same 400 cycles done
// one after another without contention, and the floor that the 40 ms pause
// sets (the longest time any one process must have spent pausing).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shared_signin/device_lock.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvex::signin::DeviceLock;

constexpr int kProcesses = 8;
constexpr int kTurns = 50;

std::filesystem::path scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "signin-lock-bench.XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

double uncontended_cycle_seconds(const std::filesystem::path& dir, int cycles) {
  const auto start = Clock::now();
  for (int i = 0; i < cycles; ++i) {
    auto lock = DeviceLock::acquire(dir, 3000ms);
    if (!lock.ok()) std::abort();
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / cycles;
}

void BM_UncontendedAcquireRelease(benchmark::State& state) {
  const auto dir = scratch_dir();
  for (auto _ : state) {
    auto lock = DeviceLock::acquire(dir, 3000ms);
    benchmark::DoNotOptimize(lock.ok());
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UncontendedAcquireRelease);

// One child: its turns, each holding the lock for `hold`, and how many
// 40 ms pauses they needed at least.
int run_turns(const std::filesystem::path& dir, std::chrono::microseconds hold) {
  int pauses = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    const auto start = Clock::now();
    auto lock = DeviceLock::acquire(dir, 60000ms);
    if (!lock.ok()) return -1;
    pauses += static_cast<int>((Clock::now() - start) / orvex::signin::kLockRetryPause);
    std::this_thread::sleep_for(hold);
  }
  return pauses;
}

void BM_EightProcessesFiftyTurnsEach(benchmark::State& state) {
  const auto dir = scratch_dir();
  const std::chrono::microseconds hold(state.range(0));
  const double sequential =
      (uncontended_cycle_seconds(dir, kProcesses * kTurns) + std::chrono::duration<double>(hold).count()) *
      kProcesses * kTurns;
  double total_pauses = 0;
  double pause_floor = 0;
  for (auto _ : state) {
    std::vector<std::pair<pid_t, int>> children;
    // All children start together once the parent closes the go pipe.
    int go[2];
    if (::pipe(go) != 0) std::abort();
    for (int i = 0; i < kProcesses; ++i) {
      int pipe_fds[2];
      if (::pipe(pipe_fds) != 0) std::abort();
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        char ignored;
        [[maybe_unused]] auto waited = ::read(go[0], &ignored, 1);
        const int pauses = run_turns(dir, hold);
        [[maybe_unused]] auto written = ::write(pipe_fds[1], &pauses, sizeof pauses);
        ::_exit(pauses < 0 ? 1 : 0);
      }
      ::close(pipe_fds[1]);
      children.emplace_back(pid, pipe_fds[0]);
    }
    const auto start = Clock::now();
    ::close(go[1]);
    ::close(go[0]);
    int most_pauses = 0;
    for (const auto& [pid, fd] : children) {
      int pauses = 0;
      if (::read(fd, &pauses, sizeof pauses) != sizeof pauses || pauses < 0) state.SkipWithError("a process failed");
      ::close(fd);
      ::waitpid(pid, nullptr, 0);
      total_pauses += pauses;
      most_pauses = std::max(most_pauses, pauses);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    pause_floor += most_pauses * std::chrono::duration<double>(orvex::signin::kLockRetryPause).count();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["pauses"] = total_pauses / iterations;
  state.counters["pause_floor_s"] = pause_floor / iterations;
  state.counters["sequential_s"] = sequential;
  std::filesystem::remove_all(dir);
}
// The argument is the time each turn holds the lock, in microseconds.
BENCHMARK(BM_EightProcessesFiftyTurnsEach)
    ->Arg(0)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
