// Child processes and the async run time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "os/owner_only_folder.h"
#include "os/process.h"
#include "runtime/blocking_pool.h"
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

// The child waits for a go that the test gives only once spawn_detached has
// answered: a spawn that waited for its child would find it given up.
TEST(Process, SpawnDetachedDoesNotWaitAndPassesArgumentsUnchanged) {
  const std::string marker = "/tmp/orvex-spawn-test-" + std::to_string(getpid());
  const std::string go = marker + ".go";
  std::filesystem::remove(go);
  // The marker appears whole, renamed into place once written.
  const char* script =
      "i=0; while [ ! -e \"$3\" ]; do i=$((i+1)); [ $i -lt 1000 ] || { printf 'gave up' > \"$2\"; exit; }; "
      "sleep 0.01; done; printf '%s' \"$1\" > \"$2.part\" && mv \"$2.part\" \"$2\"";
  ASSERT_TRUE(os::spawn_detached("sh", {"-c", script, "sh", " -a \"b\" ", marker, go}, {.quiet = true}));
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the child ended before spawn_detached answered";
  std::ofstream(go) << "go";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::ifstream in(marker);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), " -a \"b\" ");
  std::filesystem::remove(marker);
  std::filesystem::remove(go);
  EXPECT_EQ(os::spawn_detached("/nonexistent/program", {}).error(), "No such file or directory");
}

TEST(Process, RunAndCaptureCollectsStandardOutputAlone) {
  struct Case {
    const char* script;
    std::string output;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"printf 'out'; printf 'err' >&2; exit 4", "out", 4},
      {"cat; printf 'end'", "end", 0},  // standard input is empty, not the test's
      {"kill -TERM $$", "", 128 + 15},
      // More than a pipe holds: the child is never left blocked on a full pipe.
      {"head -c 300000 /dev/zero | tr '\\0' x", std::string(300000, 'x'), 0},
  };
  for (const auto& c : cases) {
    const auto run = os::run_and_capture("sh", {"-c", c.script});
    ASSERT_TRUE(run) << c.script << ": " << run.error();
    EXPECT_EQ(run->output, c.output) << c.script;
    EXPECT_EQ(run->exit_code, c.exit_code) << c.script;
  }
  EXPECT_EQ(os::run_and_capture("orvex-no-such-program", {}).error(), "No such file or directory");
}

// What this thread blocks or ignores (GLib and the sanitizers do both) is not
// passed on: the child starts with nothing blocked and default handlers.
TEST(Process, ChildrenStartWithNoSignalBlockedOrIgnored) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  const auto old_handler = std::signal(SIGUSR2, SIG_IGN);
  const auto run = os::run_and_capture("grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"});
  std::signal(SIGUSR2, old_handler);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(run) << run.error();
  // Bits of the signals 1 to 31; glibc's spawn leaves its own two real-time
  // signals (32 and 33) ignored in every child.
  const auto standard_signals = [&](const std::string& field) {
    const auto at = run->output.find(field + ":\t");
    EXPECT_NE(at, std::string::npos) << run->output;
    if (at == std::string::npos) return ~0ULL;
    return std::stoull(run->output.substr(at + field.size() + 2, 16), nullptr, 16) & 0x7FFFFFFFULL;
  };
  EXPECT_EQ(standard_signals("SigBlk"), 0u) << run->output;
  EXPECT_EQ(standard_signals("SigIgn"), 0u) << run->output;
}

// A scratch folder standing in for the shared temporary folder.
class OwnerOnlyFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvex-owner-only-test-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  std::filesystem::path root_;
  std::filesystem::path folder_ = root_ / "ours";
};

TEST_F(OwnerOnlyFolder, IsMadeOrSetBackToOwnerOnly) {
  for (const unsigned mode : {0u, 0700u, 0777u, 0755u, 0500u, 02700u, 01777u}) {
    if (mode != 0) {
      ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder_.c_str(), mode), 0);
    }
    const auto made = os::make_owner_only_folder(folder_);
    ASSERT_TRUE(made) << std::oct << mode << ": " << made.error().text;
    EXPECT_EQ(mode_of(folder_), 0700u) << std::oct << mode;
    ::chmod(folder_.c_str(), mode == 0 ? 0700 : mode);
    EXPECT_TRUE(os::check_owner_only_folder(folder_)) << std::oct << mode;
    EXPECT_EQ(mode_of(folder_), 0700u) << "checked: " << std::oct << mode;
    std::filesystem::remove(folder_);
  }
}

TEST_F(OwnerOnlyFolder, RefusesWhatIsNoFolderOfOurs) {
  const auto elsewhere = root_ / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  const auto refusal_for = [&](const char* what) {
    const auto made = os::make_owner_only_folder(folder_);
    const auto checked = os::check_owner_only_folder(folder_);
    EXPECT_FALSE(made) << what;
    EXPECT_FALSE(checked) << what;
    if (made || checked) return os::FolderRefusal::system_error;
    EXPECT_EQ(made.error().refusal, checked.error().refusal) << what;
    return made.error().refusal;
  };

  std::filesystem::create_directory_symlink(elsewhere, folder_);
  EXPECT_EQ(refusal_for("a link to a folder of ours"), os::FolderRefusal::not_a_folder);
  EXPECT_EQ(mode_of(elsewhere), 0755u) << "the link's target is left alone";
  std::filesystem::remove(folder_);

  std::ofstream(folder_.string()) << "a file";
  EXPECT_EQ(refusal_for("a file"), os::FolderRefusal::not_a_folder);
  std::filesystem::remove(folder_);

  ASSERT_EQ(geteuid(), 0u) << "giving a file to another user needs root, as the end-to-end tests do: run the tests as root";
  ASSERT_EQ(::mkdir(folder_.c_str(), 0777), 0);
  ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(refusal_for("another user's folder"), os::FolderRefusal::another_owner);
  std::filesystem::remove(folder_);

  const auto orphan = os::make_owner_only_folder(root_ / "missing" / "ours");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().refusal, os::FolderRefusal::system_error);
  EXPECT_EQ(orphan.error().text, "No such file or directory");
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

// Jobs that note their start and then block until the test lets each go.
class JobGate {
 public:
  void enter(int id) {
    std::unique_lock lock(mutex_);
    started_.push_back(id);
    changed_.notify_all();
    changed_.wait(lock, [&] { return all_released_ || released_.count(id) > 0; });
  }
  bool wait_started(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return started_.size() >= count; });
  }
  std::vector<int> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  void release(int id) {
    std::lock_guard lock(mutex_);
    released_.insert(id);
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    all_released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> started_;
  std::set<int> released_;
  bool all_released_ = false;
};

runtime::BlockingJob gate_job(JobGate& gate, int id) {
  return {[&gate, id] { gate.enter(id); }, [] { ADD_FAILURE() << "a job was abandoned"; }};
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

unsigned process_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return static_cast<unsigned>(std::stoul(line.substr(8)));
  return 0;
}

TEST(BlockingPool, JobsSubmittedTogetherAllStartWhateverThreadsAreIdle) {
  struct Case {
    unsigned idle, jobs;
  };
  for (const Case c : {Case{0, 3}, Case{1, 2}, Case{2, 5}, Case{4, 4}, Case{3, 9}}) {
    SCOPED_TRACE("idle " + std::to_string(c.idle) + ", jobs " + std::to_string(c.jobs));
    runtime::BlockingPool pool({.max_threads = 64, .idle_limit = 60s});
    JobGate warm_up;
    for (unsigned i = 0; i < c.idle; ++i) pool.submit(gate_job(warm_up, static_cast<int>(i)));
    ASSERT_TRUE(warm_up.wait_started(c.idle));
    warm_up.release_all();
    ASSERT_TRUE(wait_until([&] { return pool.counts().idle == c.idle; }));

    JobGate gate;
    for (unsigned i = 0; i < c.jobs; ++i) pool.submit(gate_job(gate, static_cast<int>(i)));
    EXPECT_TRUE(gate.wait_started(c.jobs)) << gate.started().size() << " of " << c.jobs << " started";
    EXPECT_EQ(pool.counts().threads, std::max(c.idle, c.jobs));
    gate.release_all();
  }
}

// After a burst, a steady trickle of jobs keeps one thread busy and lets the
// others end: waking idle threads in turn would keep every one of them alive.
TEST(BlockingPool, ThreadsABurstLeftBehindEndUnderASteadyTrickle) {
  runtime::BlockingPool pool({.max_threads = 64, .idle_limit = 300ms});
  JobGate burst;
  for (int i = 0; i < 8; ++i) pool.submit(gate_job(burst, i));
  ASSERT_TRUE(burst.wait_started(8));
  burst.release_all();
  ASSERT_TRUE(wait_until([&] { return pool.counts().idle == 8; }));

  // One short job every 20 ms for 1.5 s: eight threads woken in turn would
  // each run one every 160 ms, well inside their idle limit.
  std::atomic<int> done = 0;
  for (int i = 0; i < 75; ++i) {
    const int before = done;
    pool.submit({[&done] { ++done; }, [] { ADD_FAILURE() << "a job was abandoned"; }});
    ASSERT_TRUE(wait_until([&] { return done > before; }));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(pool.counts().threads, 2u);
}

TEST(BlockingPool, BeyondItsBoundJobsWaitTheirTurnInOrder) {
  runtime::BlockingPool pool({.max_threads = 3, .idle_limit = 60s});
  JobGate gate;
  for (int i = 0; i < 7; ++i) pool.submit(gate_job(gate, i));
  ASSERT_TRUE(gate.wait_started(3));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gate.started().size(), 3u);
  EXPECT_EQ(pool.counts().threads, 3u);
  EXPECT_EQ(pool.counts().queued, 4u);
  // Each job that ends hands its thread to the oldest waiting one.
  for (int next = 3; next < 7; ++next) {
    gate.release(next - 3);
    ASSERT_TRUE(gate.wait_started(static_cast<std::size_t>(next) + 1));
    EXPECT_EQ(gate.started().back(), next);
  }
  EXPECT_EQ(pool.counts().threads, 3u);
  gate.release_all();
}

TEST(BlockingPool, AJobWithoutAThreadIsAbandonedAndThePoolLivesOn) {
  std::atomic<int> starts = 0;
  std::atomic<bool> refuse = false;
  runtime::BlockingPool pool({.max_threads = 8, .idle_limit = 60s, .start_thread = [&](std::function<void()> body) {
                                ++starts;
                                if (refuse) throw std::system_error(EAGAIN, std::generic_category());
                                runtime::BlockingPool::detached_thread(std::move(body));
                              }});
  JobGate gate;
  pool.submit(gate_job(gate, 0));
  ASSERT_TRUE(gate.wait_started(1));

  refuse = true;
  bool ran = false, abandoned = false;
  pool.submit({[&] { ran = true; }, [&] { abandoned = true; }});
  EXPECT_TRUE(abandoned);  // at once, on the submitting thread
  EXPECT_EQ(pool.counts().threads, 1u);
  EXPECT_EQ(pool.counts().queued, 0u);

  // The thread it has still serves later jobs.
  gate.release_all();
  ASSERT_TRUE(wait_until([&] { return pool.counts().idle == 1; }));
  std::promise<void> later;
  pool.submit({[&] { later.set_value(); }, [] { ADD_FAILURE() << "abandoned"; }});
  EXPECT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(ran);
  EXPECT_EQ(starts, 2);
}

TEST(BlockingPool, AJobThatThrowsEndsOnlyItself) {
  runtime::BlockingPool pool({.max_threads = 1, .idle_limit = 60s});
  pool.submit({[] { throw std::runtime_error("broken"); }, [] {}});
  pool.submit({[] { throw 7; }, [] {}});
  std::promise<void> next;
  pool.submit({[&] { next.set_value(); }, [] {}});
  EXPECT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, TheBlockingPoolHoldsAtMostItsBoundOfThreads) {
  constexpr unsigned extra = 6;
  constexpr unsigned jobs = runtime::blocking_thread_limit + extra;
  const unsigned threads_before = process_threads();
  JobGate gate;
  std::atomic<unsigned> results = 0;
  for (unsigned i = 0; i < jobs; ++i) {
    runtime::spawn_blocking(
        [&gate, i] {
          gate.enter(static_cast<int>(i));
          return i;
        },
        [&](std::optional<unsigned> value) {
          if (value) ++results;
        });
  }
  ASSERT_TRUE(gate.wait_started(runtime::blocking_thread_limit, 20s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gate.started().size(), runtime::blocking_thread_limit);
  EXPECT_LE(process_threads(), threads_before + runtime::blocking_thread_limit);
  gate.release_all();
  EXPECT_TRUE(wait_until([&] { return results == jobs; }, 20s)) << results << " of " << jobs;
}

TEST(Runtime, ATaskThatThrowsEndsOnlyItself) {
  for (unsigned i = 0; i < 2 * runtime::task_worker_limit; ++i) {
    runtime::spawn([] { throw std::runtime_error("broken"); });
  }
  std::promise<void> next;
  runtime::spawn([&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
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
