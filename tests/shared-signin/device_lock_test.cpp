// The device lock within one process and across processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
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

// The budget every caller passes. The tests of the budget use it, so that
// the margin below stays well under it: a wait of twice the budget fails.
constexpr auto kCallersBudget = 3000ms;

// Room for one attempt and for the scheduler on a loaded machine (an
// AddressSanitizer build beside a full load of other builds and tests can
// keep a woken process off the processor for a good part of a second).
constexpr auto kLoadedMachineSlack = 1500ms;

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
  for (const auto budget : {0ms, kCallersBudget}) {
    const auto start = Clock::now();
    auto second = DeviceLock::acquire(dir_, budget);
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, LockFailure::Kind::busy);
    EXPECT_GE(elapsed, budget);
    EXPECT_LT(elapsed, budget + kLockRetryPause + kLoadedMachineSlack)
        << "the budget is checked after each failed attempt";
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

// A link in the lock file's place is judged by its own time, never
// followed: a stale one is removed and what it points to is left alone.
TEST_F(DeviceLockTest, AStaleLinkInTheLocksPlaceIsBrokenAndItsTargetLeftAlone) {
  std::filesystem::create_directories(dir_);
  const auto target = scratch_.path() / "target";
  write_file(target, "kept\n");
  std::filesystem::create_symlink(target, lock_file_);
  set_mtime(lock_file_, -60s);
  auto lock = DeviceLock::acquire(dir_, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error().text;
  EXPECT_FALSE(std::filesystem::is_symlink(lock_file_));
  EXPECT_EQ(read_file(target), "kept\n");
}

TEST(StaleLockAgeTest, ExactlyTwentySecondsIsNotYetStale) {
  EXPECT_FALSE(is_stale_lock_age(20s));
  EXPECT_TRUE(is_stale_lock_age(20s + 1ns));
  EXPECT_FALSE(is_stale_lock_age(-1h));
}

TEST_F(DeviceLockTest, AStaleLockThatCannotBeRemovedCountsAgainstTheBudget) {
  // A non-empty directory in the lock file's place: it exists and is old,
  // but it cannot be removed (nor could a lock have left it).
  std::filesystem::create_directories(lock_file_ / "inside");
  set_mtime(lock_file_, -60s);
  const auto start = Clock::now();
  auto lock = DeviceLock::acquire(dir_, kCallersBudget);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::busy);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, kCallersBudget);
  EXPECT_LT(elapsed, kCallersBudget + kLockRetryPause + kLoadedMachineSlack);
}

TEST_F(DeviceLockTest, ADirectoryThatCannotBeMadeIsAnError) {
  write_file(scratch_.path() / "file", "x");
  auto lock = DeviceLock::acquire(scratch_.path() / "file", 1000ms);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::error);
  EXPECT_FALSE(lock.error().text.empty());
}

// A forked child that reports over a pipe and can be told to go on.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      ::_exit(body(up[1], down[0]));
    }
    ::close(up[1]);
    ::close(down[0]);
    from_ = up[0];
    to_ = down[1];
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      exit_code();
    }
    ::close(from_);
    ::close(to_);
  }
  // The child's next byte, or 0 when it ended first.
  char next() {
    char byte = 0;
    return ::read(from_, &byte, 1) == 1 ? byte : 0;
  }
  void go_on() { [[maybe_unused]] auto written = ::write(to_, "g", 1); }
  int exit_code() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }

 private:
  pid_t pid_ = -1;
  int from_ = -1, to_ = -1;
  bool waited_ = false;
};

void say(int fd, char byte) { [[maybe_unused]] auto written = ::write(fd, &byte, 1); }
void wait_for_word(int fd) {
  char byte;
  [[maybe_unused]] auto got = ::read(fd, &byte, 1);
}

std::int64_t mtime_ns(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// A job under the lock may take longer than the stale age (two server calls
// of up to 16 s each): the holder keeps its file fresh, so a peer that waits
// the whole time never breaks it.
TEST_F(DeviceLockTest, AHolderThatWorksThirtySecondsKeepsItsLockAgainstAWaitingPeer) {
  Child holder([&](int up, int) {
    auto lock = DeviceLock::acquire(dir_, 3000ms);
    if (!lock.ok()) return 2;
    const std::string line = read_file(lock_file_);
    say(up, 'h');
    std::this_thread::sleep_for(30s);
    if (read_file(lock_file_) != line) return 3;  // broken and taken by the peer
    return 0;
  });
  ASSERT_EQ(holder.next(), 'h');
  // Every wait ends well before the holder's work does.
  const auto until = Clock::now() + 28s;
  int attempts = 0;
  while (Clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    auto peer = DeviceLock::acquire(dir_, std::min<std::chrono::milliseconds>(3000ms, left));
    ++attempts;
    ASSERT_FALSE(peer.ok()) << "the peer took the lock after " << attempts << " waits of 3 s";
    ASSERT_EQ(peer.error().kind, LockFailure::Kind::busy);
  }
  EXPECT_EQ(holder.exit_code(), 0);
  EXPECT_FALSE(std::filesystem::exists(lock_file_));
  EXPECT_TRUE(DeviceLock::acquire(dir_, 0ms).ok());
}

// A holder that hung past the stale age had its lock broken, and a peer
// holds its own file under the same name: the late release leaves it.
TEST_F(DeviceLockTest, AHolderWhoseLockWasBrokenDoesNotRemoveItsSuccessorsFile) {
  Child holder([&](int up, int down) {
    auto lock = DeviceLock::acquire(dir_, 3000ms);
    if (!lock.ok()) return 2;
    say(up, 'h');
    wait_for_word(down);
    lock->release();
    say(up, 'r');
    return 0;
  });
  ASSERT_EQ(holder.next(), 'h');
  set_mtime(lock_file_, -60s);
  auto successor = DeviceLock::acquire(dir_, 0ms);
  ASSERT_TRUE(successor.ok()) << successor.error().text;
  holder.go_on();
  EXPECT_EQ(holder.next(), 'r');
  EXPECT_EQ(holder.exit_code(), 0);
  EXPECT_EQ(read_file(lock_file_), std::to_string(::getpid()) + "\n");
  successor->release();
  EXPECT_FALSE(std::filesystem::exists(lock_file_));
}

// The renewal touches only the time of the holder's own file, and stops once
// the lock has been held longer than the limit.
TEST_F(DeviceLockTest, RenewsOnlyItsOwnFilesTimeAndStopsAfterTheLimit) {
  const LockKeeping quick{50ms, 400ms};
  auto lock = DeviceLock::acquire(dir_, 0ms, quick);
  ASSERT_TRUE(lock.ok());
  const std::string line = read_file(lock_file_);
  set_mtime(lock_file_, -60s);
  const std::int64_t backdated = mtime_ns(lock_file_);
  std::this_thread::sleep_for(150ms);
  EXPECT_GT(mtime_ns(lock_file_), backdated + 50'000'000'000) << "renewed to about now";
  EXPECT_EQ(read_file(lock_file_), line);

  std::this_thread::sleep_for(400ms);  // past the limit
  set_mtime(lock_file_, -60s);
  const std::int64_t after_limit = mtime_ns(lock_file_);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(mtime_ns(lock_file_), after_limit) << "no renewal after the limit";

  // Broken and taken by a successor: the old holder's renewal does not reach
  // the successor's file.
  auto young = DeviceLock::acquire(dir_ / "young", 0ms, quick);
  ASSERT_TRUE(young.ok());
  set_mtime(young->path(), -60s);
  auto successor = DeviceLock::acquire(dir_ / "young", 0ms);
  ASSERT_TRUE(successor.ok());
  set_mtime(young->path(), -10s);
  const std::int64_t successors = mtime_ns(young->path());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(mtime_ns(young->path()), successors);
}

// The number of turns of the contention test: ORVEX_LOCK_TURNS, else 125.
int contention_turns() {
  const char* text = std::getenv("ORVEX_LOCK_TURNS");
  return text && *text ? std::atoi(text) : 125;
}

// Eight processes take the lock in turns with the callers' 3 s budget; a
// "busy" is counted and tried again, so no turn is lost. Each holder checks,
// while it holds the lock, that nobody else is inside, and adds its turn to
// a shared tally. The figures go to standard output.
TEST_F(DeviceLockTest, EightProcessesNeverHoldItAtOnceAndLoseNoTurn) {
  constexpr int kProcesses = 8;
  const int turns = contention_turns();
  const auto inside = scratch_.path() / "inside";
  const auto tally = scratch_.path() / "tally";
  write_file(tally, "0");
  const auto figures_of = [&](int child) { return scratch_.path() / ("figures-" + std::to_string(child)); };
  const auto start = Clock::now();
  const auto codes = run_processes(kProcesses, [&](int child) {
    long long busy = 0, pauses = 0;
    std::vector<long long> waits_us;
    for (int turn = 0; turn < turns; ++turn) {
      const auto asked = Clock::now();
      auto lock = DeviceLock::acquire(dir_, 3000ms);
      while (!lock.ok()) {
        if (lock.error().kind != LockFailure::Kind::busy) return 2;
        ++busy;
        lock = DeviceLock::acquire(dir_, 3000ms);
      }
      const auto waited = Clock::now() - asked;
      waits_us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(waited).count());
      pauses += waited / kLockRetryPause;
      const int marker = ::open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
      if (marker < 0) return 3;  // another holder is inside
      ::close(marker);
      const int count = std::stoi(read_file(tally));
      std::this_thread::sleep_for(1ms);
      write_file(tally, std::to_string(count + 1));
      ::unlink(inside.c_str());
    }
    std::string figures = std::to_string(busy) + " " + std::to_string(pauses);
    for (const long long wait : waits_us) figures += " " + std::to_string(wait);
    write_file(figures_of(child), figures);
    return 0;
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(codes, std::vector<int>(kProcesses, 0)) << "2: a lock error, 3: two holders at once";
  EXPECT_EQ(read_file(tally), std::to_string(kProcesses * turns));
  EXPECT_FALSE(std::filesystem::exists(lock_file_));

  long long busy = 0, most_pauses = 0;
  std::vector<long long> waits;
  for (int child = 0; child < kProcesses; ++child) {
    std::istringstream in(read_file(figures_of(child)));
    long long child_busy = 0, child_pauses = 0, wait = 0;
    in >> child_busy >> child_pauses;
    busy += child_busy;
    most_pauses = std::max(most_pauses, child_pauses);
    while (in >> wait) waits.push_back(wait);
  }
  ASSERT_EQ(waits.size(), static_cast<std::size_t>(kProcesses * turns));
  std::sort(waits.begin(), waits.end());
  const auto at = [&](double share) { return waits[static_cast<std::size_t>(share * (waits.size() - 1))] / 1000.0; };
  const double floor = most_pauses * std::chrono::duration<double>(kLockRetryPause).count();
  std::printf(
      "lock contention: %d processes x %d turns in %.2f s (%.0f turns/s); busy answers retried: %lld; "
      "wait ms p50 %.2f p99 %.2f max %.2f; pause floor %.2f s (the most 40 ms pauses one process needed: %lld)\n",
      kProcesses, turns, seconds, kProcesses * turns / seconds, busy, at(0.5), at(0.99), at(1.0), floor, most_pauses);
}

// What rounds of contenders meeting one stale lock ended with.
struct StaleRounds {
  int two_holders = 0;  // a holder found another inside
  int no_holder = 0;    // every contender answered busy
  int left_behind = 0;  // a lock file, or anything else, left in the directory
  int errors = 0;       // a lock error
};

// Shared by the contenders of `meet_stale_lock` and the test: the round to
// run (-1: stop) and the answers of the current round.
struct StaleRoundBoard {
  std::atomic<int> round{0};
  std::atomic<int> answered{0};
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> errors{0};
};

// One contender's rounds: at each new round it tries once with a zero budget
// (it breaks the stale file and holds, or answers busy when a peer was
// first), and a holder stays inside a moment, long enough for a second
// holder to find its exclusively created marker.
int contend_in_rounds(StaleRoundBoard& board, const std::filesystem::path& dir, const std::filesystem::path& inside) {
  std::minstd_rand random(static_cast<unsigned>(::getpid()));
  for (int done = 0;;) {
    int round = board.round.load();
    while (round == done) round = board.round.load();  // spin, so that the contenders start together
    if (round < 0) return 0;
    done = round;
    // Arrivals a few microseconds apart, so that one contender's break falls
    // between another's judgement and its removal.
    const auto arrive = Clock::now() + std::chrono::microseconds(random() % 40);
    while (Clock::now() < arrive) {
    }
    auto lock = DeviceLock::acquire(dir, 0ms);
    if (lock.ok()) {
      ++board.holders;
      const int marker = ::open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
      if (marker < 0) ++board.overlaps;
      std::this_thread::sleep_for(300us);
      if (marker >= 0) {
        ::close(marker);
        ::unlink(inside.c_str());
      }
      lock->release();
    } else if (lock.error().kind != LockFailure::Kind::busy) {
      ++board.errors;
    }
    ++board.answered;
  }
}

// `processes` contenders meet one lock file a minute old, `rounds` times:
// one that a holder which died left behind, or with `holder_releases`, the
// file of a holder that hung and lets go of it just as they break it.
StaleRounds meet_stale_lock(const std::filesystem::path& scratch, int processes, int rounds, bool holder_releases) {
  const auto dir = scratch / "signin";
  const auto lock_file = dir / "device.lock";
  const auto inside = scratch / "inside";
  std::filesystem::create_directories(dir);
  void* shared = ::mmap(nullptr, sizeof(StaleRoundBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return {0, 0, 0, rounds};
  auto* board = new (shared) StaleRoundBoard;
  std::vector<pid_t> pids;
  for (int i = 0; i < processes; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // no spinning orphans should the test die
      ::_exit(contend_in_rounds(*board, dir, inside));
    }
    pids.push_back(pid);
  }
  StaleRounds seen;
  std::minstd_rand random(static_cast<unsigned>(::getpid()));
  for (int round = 1; round <= rounds; ++round) {
    std::optional<DeviceLock> hung;
    if (holder_releases) {
      auto lock = DeviceLock::acquire(dir, 0ms);
      if (!lock.ok()) {
        ++seen.errors;
        break;
      }
      hung.emplace(std::move(*lock));
    } else {
      write_file(lock_file, "4242\n");
    }
    set_mtime(lock_file, -60s);
    board->answered = 0;
    board->holders = 0;
    board->overlaps = 0;
    board->errors = 0;
    board->round = round;
    if (hung) {
      const auto late = Clock::now() + std::chrono::microseconds(random() % 40);
      while (Clock::now() < late) {
      }
      hung->release();
    }
    while (board->answered < processes) std::this_thread::yield();
    seen.two_holders += board->overlaps > 0;
    seen.no_holder += board->holders == 0;
    seen.errors += board->errors > 0;
    std::error_code ignored;
    if (std::filesystem::directory_iterator(dir) != std::filesystem::directory_iterator()) {
      ++seen.left_behind;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove(entry.path(), ignored);
    }
    std::filesystem::remove(inside, ignored);
  }
  board->round = -1;
  for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  board->~StaleRoundBoard();
  ::munmap(shared, sizeof(StaleRoundBoard));
  return seen;
}

// Contenders that all judged one file stale must not remove a file a peer
// created after that judgement: of each round's contenders one breaks the
// stale lock, nobody holds at the same time as another, and the directory
// is empty once they have all released.
TEST_F(DeviceLockTest, ContendersBreakingOneStaleLockNeverMakeTwoHolders) {
  struct Case {
    int processes;
    int rounds;
    bool holder_releases;
  };
  for (const Case c : {Case{2, 2000, false}, Case{3, 800, false}, Case{8, 300, false}, Case{4, 600, true}}) {
    const std::string setting =
        std::to_string(c.processes) + " processes" + (c.holder_releases ? ", holder releasing" : "");
    SCOPED_TRACE(setting);
    ScratchDir scratch;
    const auto start = Clock::now();
    const StaleRounds seen = meet_stale_lock(scratch.path(), c.processes, c.rounds, c.holder_releases);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("stale lock: %s x %d rounds in %.2f s: two holders %d, no holder %d, left behind %d, errors %d\n",
                setting.c_str(), c.rounds, seconds, seen.two_holders, seen.no_holder, seen.left_behind, seen.errors);
    EXPECT_EQ(seen.two_holders, 0);
    // A holder that lets go first leaves its contenders nothing to break:
    // with a zero budget they may all have met its file and answered busy.
    if (!c.holder_releases) {
      EXPECT_EQ(seen.no_holder, 0);
    }
    EXPECT_EQ(seen.left_behind, 0);
    EXPECT_EQ(seen.errors, 0);
  }
}

// While the lock is held elsewhere, every waiter gives up within its budget
// plus one pause and one attempt.
TEST_F(DeviceLockTest, WaitersInOtherProcessesGiveUpWithinTheirBudget) {
  auto held = DeviceLock::acquire(dir_, 0ms);
  ASSERT_TRUE(held.ok());
  constexpr auto kBudget = kCallersBudget;
  const auto codes = run_processes(4, [&](int) {
    const auto start = Clock::now();
    auto lock = DeviceLock::acquire(dir_, kBudget);
    const auto elapsed = Clock::now() - start;
    if (lock.ok() || lock.error().kind != LockFailure::Kind::busy) return 2;
    if (elapsed < kBudget || elapsed >= kBudget + kLockRetryPause + kLoadedMachineSlack) return 3;
    return 0;
  });
  EXPECT_EQ(codes, std::vector<int>(4, 0));
  EXPECT_TRUE(held->armed());
  EXPECT_TRUE(std::filesystem::exists(lock_file_));
}

}  // namespace
}  // namespace orvex::signin
