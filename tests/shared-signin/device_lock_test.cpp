// The device lock within one process and across processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shared_signin/device_lock.h"
#include "test_support.h"

namespace orvex::signin {
namespace {

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;
using Clock = std::chrono::steady_clock;

// Room for one attempt and for the scheduler on a busy machine.
constexpr auto kSchedulingSlack = 250ms;

// Sets a file's modification time `offset` away from now.
void set_mtime(const std::filesystem::path& path, std::chrono::seconds offset) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  timespec times[2] = {now, now};
  times[1].tv_sec += offset.count();
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Runs `child` in `count` forked processes; answers their exit codes.
template <typename Body>
std::vector<int> run_processes(int count, Body child) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(child(i));
    pids.push_back(pid);
  }
  std::vector<int> codes;
  for (const pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
  }
  return codes;
}

class DeviceLockTest : public ::testing::Test {
 protected:
  ScratchDir scratch_;
  std::filesystem::path dir_ = scratch_.path() / "signin";
  std::filesystem::path lock_file_ = dir_ / "device.lock";
};

TEST_F(DeviceLockTest, CreatesTheFileWithThePidAndRemovesItOnRelease) {
  auto lock = DeviceLock::acquire(dir_, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error().text;
  EXPECT_TRUE(lock->armed());
  EXPECT_EQ(read_file(lock_file_), std::to_string(::getpid()) + "\n");
  lock->release();
  EXPECT_FALSE(lock->armed());
  EXPECT_FALSE(std::filesystem::exists(lock_file_));
  // A second release must not remove another holder's file.
  write_file(lock_file_, "other\n");
  lock->release();
  EXPECT_TRUE(std::filesystem::exists(lock_file_));
}

TEST_F(DeviceLockTest, DestroyingAnArmedLockReleasesIt) {
  {
    auto lock = DeviceLock::acquire(dir_, 0ms);
    ASSERT_TRUE(lock.ok());
    DeviceLock moved = std::move(*lock);
    EXPECT_FALSE(lock->armed());
    EXPECT_TRUE(moved.armed());
  }
  EXPECT_FALSE(std::filesystem::exists(lock_file_));
}

TEST_F(DeviceLockTest, IsNotReentrantAndAnswersBusyAfterTheBudget) {
  auto held = DeviceLock::acquire(dir_, 0ms);
  ASSERT_TRUE(held.ok());
  for (const auto budget : {0ms, 200ms}) {
    const auto start = Clock::now();
    auto second = DeviceLock::acquire(dir_, budget);
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, LockFailure::Kind::busy);
    EXPECT_GE(elapsed, budget);
    EXPECT_LT(elapsed, budget + kLockRetryPause + kSchedulingSlack) << "the budget is checked after each failed attempt";
  }
}

TEST_F(DeviceLockTest, BreaksOnlyLocksOlderThanTwentySeconds) {
  struct Case {
    std::chrono::seconds age;
    bool taken;
  };
  for (const Case c : {Case{21s, true}, Case{3600s, true}, Case{19s, false}, Case{0s, false}, Case{-60s, false}}) {
    SCOPED_TRACE(c.age.count());
    std::filesystem::create_directories(dir_);
    write_file(lock_file_, "4242\n");
    set_mtime(lock_file_, -c.age);
    // A zero budget: a stale lock is broken even when the budget is spent.
    auto lock = DeviceLock::acquire(dir_, 0ms);
    EXPECT_EQ(lock.ok(), c.taken);
    if (lock.ok()) {
      EXPECT_EQ(read_file(lock_file_), std::to_string(::getpid()) + "\n");
    } else {
      std::filesystem::remove(lock_file_);
    }
  }
}

TEST(StaleLockAgeTest, ExactlyTwentySecondsIsNotYetStale) {
  EXPECT_FALSE(is_stale_lock_age(20s));
  EXPECT_TRUE(is_stale_lock_age(20s + 1ns));
  EXPECT_FALSE(is_stale_lock_age(-1h));
}

TEST_F(DeviceLockTest, AStaleLockThatCannotBeRemovedCountsAgainstTheBudget) {
  // A non-empty directory in the lock file's place: it exists and is old,
  // but unlink cannot remove it.
  std::filesystem::create_directories(lock_file_ / "inside");
  set_mtime(lock_file_, -60s);
  const auto start = Clock::now();
  auto lock = DeviceLock::acquire(dir_, 120ms);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::busy);
  EXPECT_LT(Clock::now() - start, 120ms + kLockRetryPause + kSchedulingSlack);
}

TEST_F(DeviceLockTest, ADirectoryThatCannotBeMadeIsAnError) {
  write_file(scratch_.path() / "file", "x");
  auto lock = DeviceLock::acquire(scratch_.path() / "file", 1000ms);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::error);
  EXPECT_FALSE(lock.error().text.empty());
}

// Several processes take the lock in turns; each checks, while it holds the
// lock, that nobody else is inside, and counts its turn in a shared file.
TEST_F(DeviceLockTest, ExactlyOneProcessHoldsItAtATime) {
  constexpr int kProcesses = 6;
  constexpr int kTurns = 25;
  const auto inside = scratch_.path() / "inside";
  const auto counter = scratch_.path() / "counter";
  write_file(counter, "0");
  const auto codes = run_processes(kProcesses, [&](int) {
    for (int turn = 0; turn < kTurns; ++turn) {
      auto lock = DeviceLock::acquire(dir_, 10000ms);
      if (!lock.ok()) return 2;
      const int marker = ::open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
      if (marker < 0) return 3;  // another holder is inside
      ::close(marker);
      const int count = std::stoi(read_file(counter));
      std::this_thread::sleep_for(1ms);
      write_file(counter, std::to_string(count + 1));
      ::unlink(inside.c_str());
    }
    return 0;
  });
  EXPECT_EQ(codes, std::vector<int>(kProcesses, 0));
  EXPECT_EQ(read_file(counter), std::to_string(kProcesses * kTurns));
  EXPECT_FALSE(std::filesystem::exists(lock_file_));
}

// While the lock is held elsewhere, every waiter gives up within its budget
// plus one pause and one attempt.
TEST_F(DeviceLockTest, WaitersInOtherProcessesGiveUpWithinTheirBudget) {
  auto held = DeviceLock::acquire(dir_, 0ms);
  ASSERT_TRUE(held.ok());
  constexpr auto kBudget = 300ms;
  const auto codes = run_processes(4, [&](int) {
    const auto start = Clock::now();
    auto lock = DeviceLock::acquire(dir_, kBudget);
    const auto elapsed = Clock::now() - start;
    if (lock.ok() || lock.error().kind != LockFailure::Kind::busy) return 2;
    if (elapsed < kBudget || elapsed >= kBudget + kLockRetryPause + kSchedulingSlack) return 3;
    return 0;
  });
  EXPECT_EQ(codes, std::vector<int>(4, 0));
  EXPECT_TRUE(held->armed());
  EXPECT_TRUE(std::filesystem::exists(lock_file_));
}

}  // namespace
}  // namespace orvex::signin
