// The device lock on Windows: exclusive create with CREATE_NEW, the two
// "file exists" codes, the stale rule on the file's last-write time, the
// owner line and the lock held by another process.
//
// CreateFileW is wrapped at link time (--wrap=__imp_CreateFileW) so that a
// test can make the next creates of device.lock fail with a chosen code.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared_signin/device_lock.h"
#include "support/child_process.h"

extern "C" {
extern decltype(&CreateFileW) __real___imp_CreateFileW;
}

namespace {

namespace fs = std::filesystem;
using orvex::signin::DeviceLock;
using orvex::signin::LockFailure;
using std::chrono::milliseconds;

// Creates of a device.lock fail with this code while `injected_failures` > 0,
// once `injected_after` creates have gone through.
std::atomic<int> injected_failures{0};
std::atomic<int> injected_after{0};
std::atomic<DWORD> injected_code{0};
std::atomic<int> lock_creates{0};

bool names_lock_file(LPCWSTR path) {
  const std::wstring_view name(path);
  return name.ends_with(L"device.lock");
}

HANDLE WINAPI create_file_with_injection(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                         DWORD disposition, DWORD flags, HANDLE template_file) {
  if (names_lock_file(path) && disposition == CREATE_NEW) {
    ++lock_creates;
    if (injected_after > 0) {
      --injected_after;
    } else if (injected_failures > 0) {
      --injected_failures;
      SetLastError(injected_code);
      return INVALID_HANDLE_VALUE;
    }
  }
  return __real___imp_CreateFileW(path, access, share, security, disposition, flags, template_file);
}

}  // namespace

extern "C" {
decltype(&CreateFileW) __wrap___imp_CreateFileW = create_file_with_injection;
}

namespace {

class DeviceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    directory_ = fs::path(temp) / (std::string("orvex-lock-test-") + info->name());
    fs::remove_all(directory_);
    injected_failures = 0;
    injected_after = 0;
    lock_creates = 0;
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path lock_path() const { return directory_ / "device.lock"; }

  // Leaves a lock file as a holder that died would, last written `age` ago
  // (a negative age lies in the future).
  void leave_lock_file(std::chrono::seconds age) {
    fs::create_directories(directory_);
    std::ofstream(lock_path()) << "999\n";
    set_last_write(age);
  }

  // Sets the lock file's last-write time `age` before now.
  void set_last_write(std::chrono::seconds age) {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
    ticks.QuadPart -= static_cast<ULONGLONG>(age.count()) * 10000000ULL;
    FILETIME written{ticks.LowPart, ticks.HighPart};
    HANDLE file = __real___imp_CreateFileW(lock_path().c_str(), FILE_WRITE_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
  }

  // Seconds since the lock file was last written.
  double last_write_age() const {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(lock_path().c_str(), GetFileExInfoStandard, &data)) return -1;
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
      return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(now) - ticks(data.ftLastWriteTime)) / 1e7;
  }

  fs::path directory_;
};

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(DeviceLockTest, CreatesTheDirectoryAndWritesTheOwnerLineWithABareLineFeed) {
  auto lock = DeviceLock::acquire(directory_ / "nested", milliseconds(0));
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_EQ(file_bytes(directory_ / "nested" / "device.lock"), std::to_string(GetCurrentProcessId()) + "\n");
  lock->release();
  EXPECT_FALSE(fs::exists(directory_ / "nested" / "device.lock"));
  lock->release();  // a second release does nothing
}

TEST_F(DeviceLockTest, BothFileExistsCodesMeanHeldElsewhere) {
  for (const DWORD code : {DWORD{ERROR_FILE_EXISTS}, DWORD{ERROR_ALREADY_EXISTS}}) {
    injected_code = code;
    injected_failures = 2;
    lock_creates = 0;
    auto lock = DeviceLock::acquire(directory_, milliseconds(2000));
    ASSERT_TRUE(lock) << "code " << code << ": " << lock.error().text;
    EXPECT_EQ(lock_creates, 3) << "code " << code << ": waited and tried again";
    lock->release();
  }
}

TEST_F(DeviceLockTest, AnyOtherCreateFailureIsAnErrorAtOnce) {
  injected_code = ERROR_ACCESS_DENIED;
  injected_failures = 1;
  auto lock = DeviceLock::acquire(directory_, milliseconds(2000));
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::error);
  EXPECT_FALSE(lock.error().text.empty());
  EXPECT_EQ(lock_creates, 1);
}

// A stale lock deleted while a peer still holds a handle to it keeps its
// name, and the create after the break is denied: waited on like a fresh
// lock, not an error. Without a break before, a denied create stays one.
TEST_F(DeviceLockTest, ACreateDeniedAfterBreakingTheStaleLockWaits) {
  leave_lock_file(std::chrono::seconds(60));
  injected_code = ERROR_ACCESS_DENIED;
  injected_after = 1;  // the create that finds the stale file
  injected_failures = 1;
  auto lock = DeviceLock::acquire(directory_, milliseconds(2000));
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_EQ(lock_creates, 3) << "found the stale file, denied, then created";
  lock->release();
}

TEST_F(DeviceLockTest, LockFileIsStaleOnlyWhenLastWrittenMoreThan20SecondsAgo) {
  struct Case {
    std::chrono::seconds age;
    bool taken;
  };
  const Case cases[] = {{std::chrono::seconds(25), true},
                        {std::chrono::seconds(21), true},
                        {std::chrono::seconds(15), false},
                        {std::chrono::seconds(-60), false}};
  for (const auto& c : cases) {
    leave_lock_file(c.age);
    auto lock = DeviceLock::acquire(directory_, milliseconds(0));
    EXPECT_EQ(lock.ok(), c.taken) << "age " << c.age.count() << " s";
    if (lock) {
      EXPECT_EQ(file_bytes(lock_path()), std::to_string(GetCurrentProcessId()) + "\n");
      lock->release();
    } else {
      EXPECT_EQ(lock.error().kind, LockFailure::Kind::busy);
    }
    fs::remove(lock_path());
  }
}

// A held lock renews its file's last-write time (not its content) until the
// limit; one broken as stale neither renews nor removes its successor's file.
TEST_F(DeviceLockTest, KeepsItsOwnFileFreshAndLeavesASuccessorsFileAlone) {
  const orvex::signin::LockKeeping quick{milliseconds(50), milliseconds(10000)};
  {
    auto renewed = DeviceLock::acquire(directory_, milliseconds(0), quick);
    ASSERT_TRUE(renewed) << renewed.error().text;
    const std::string line = file_bytes(lock_path());
    set_last_write(std::chrono::seconds(60));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_LT(last_write_age(), 5.0) << "renewed";
    EXPECT_EQ(file_bytes(lock_path()), line);
    set_last_write(std::chrono::seconds(60));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_LT(last_write_age(), 5.0) << "renewed again: still its own file after a renewal";
    renewed->release();
    EXPECT_FALSE(fs::exists(lock_path())) << "its own file is removed after renewals";
  }

  auto first = DeviceLock::acquire(directory_, milliseconds(0), quick);
  ASSERT_TRUE(first) << first.error().text;
  // Wine's file index is the Unix inode, which ext4 hands to the next file as
  // soon as it is free; a second name keeps the old file's index in use, as
  // NTFS's sequence numbers would.
  ASSERT_TRUE(CreateHardLinkW((directory_ / "old-lock").c_str(), lock_path().c_str(), nullptr));
  set_last_write(std::chrono::seconds(60));
  auto successor = DeviceLock::acquire(directory_, milliseconds(0));
  ASSERT_TRUE(successor) << "the stale lock is broken";
  set_last_write(std::chrono::seconds(10));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_GT(last_write_age(), 9.0) << "the old holder renewed its successor's file";
  first->release();
  EXPECT_TRUE(fs::exists(lock_path())) << "the old holder removed its successor's file";
  successor->release();
  EXPECT_FALSE(fs::exists(lock_path()));
}

// Contenders meeting one stale lock, round after round: each breaks the
// stale file and holds, or waits a short budget and answers busy. Threads
// stand for the processes, as each acquire opens handles of its own. Never
// two holders at once, nothing left in the directory.
// The budget is not zero: where a deleted file keeps its name until its
// last handle closes (Wine, file systems without POSIX-style deletes), the
// peers that are judging it hold it there for a moment. On a loaded machine
// that moment can outlast every contender's budget, so busy all round is no
// fault then; once all have answered, though, the stale file must be gone,
// broken and its name let go, in such a round as in any other.
TEST_F(DeviceLockTest, ContendersBreakingOneStaleLockNeverMakeTwoHolders) {
  constexpr int kContenders = 8;
  constexpr int kRounds = 150;
  std::atomic<int> round{0}, answered{0}, holders{0}, inside{0}, overlaps{0}, errors{0};
  std::vector<std::thread> contenders;
  for (int i = 0; i < kContenders; ++i) {
    contenders.emplace_back([&, i] {
      for (int done = 0;;) {
        int now = round.load();
        while (now == done) now = round.load();
        if (now < 0) return;
        done = now;
        // Arrivals a few microseconds apart.
        const auto arrive = std::chrono::steady_clock::now() + std::chrono::microseconds((i * 7 + now * 13) % 40);
        while (std::chrono::steady_clock::now() < arrive) {
        }
        auto lock = DeviceLock::acquire(directory_, milliseconds(100));
        if (lock) {
          ++holders;
          if (inside.fetch_add(1) != 0) ++overlaps;
          std::this_thread::sleep_for(milliseconds(1));
          --inside;
          lock->release();
        } else if (lock.error().kind != LockFailure::Kind::busy) {
          ++errors;
        }
        ++answered;
      }
    });
  }
  int two_holders = 0, no_holder = 0, left_behind = 0, failed = 0;
  for (int next = 1; next <= kRounds; ++next) {
    leave_lock_file(std::chrono::seconds(60));
    answered = 0;
    holders = 0;
    overlaps = 0;
    errors = 0;
    round = next;
    while (answered < kContenders) std::this_thread::yield();
    two_holders += overlaps > 0;
    no_holder += holders == 0;
    failed += errors > 0;
    if (!fs::is_empty(directory_)) {
      ++left_behind;
      for (const auto& entry : fs::directory_iterator(directory_)) fs::remove(entry.path());
    }
  }
  round = -1;
  for (auto& contender : contenders) contender.join();
  std::printf("stale lock: %d rounds: two holders %d, no holder within the budget %d, left behind %d\n", kRounds,
              two_holders, no_holder, left_behind);
  EXPECT_EQ(two_holders, 0);
  EXPECT_EQ(left_behind, 0) << "a round left a file behind: a stale lock nobody broke, or a holder's";
  EXPECT_EQ(failed, 0) << "a lock error";
}

TEST_F(DeviceLockTest, DirectoryPathNamingAFileIsAnError) {
  fs::create_directories(directory_);
  std::ofstream(directory_ / "plain-file") << "x";
  auto lock = DeviceLock::acquire(directory_ / "plain-file", milliseconds(0));
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::error);
}

TEST_F(DeviceLockTest, LockHeldByAnotherProcessIsBusyUntilReleased) {
  fs::create_directories(directory_);
  std::atomic<bool> holder_done{false};
  orvex::wintest::ChildResult holder;
  std::thread run_holder([&] {
    holder = orvex::wintest::run_child(orvex::wintest::sibling_program(L"lock_holder.exe"),
                                       {directory_.wstring(), L"1500"});
    holder_done = true;
  });
  // The holder prints only after taking the lock, but its output is read at
  // its end; wait for the file instead.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(lock_path()) && !holder_done && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(lock_path())) << "the holder never took the lock";

  auto contended = DeviceLock::acquire(directory_, milliseconds(200));
  ASSERT_FALSE(contended);
  EXPECT_EQ(contended.error().kind, LockFailure::Kind::busy);

  auto waited = DeviceLock::acquire(directory_, milliseconds(10000));
  run_holder.join();
  EXPECT_EQ(holder.exit_code, 0u);
  EXPECT_EQ(holder.output, "held\r\n");
  ASSERT_TRUE(waited) << "taken once the holder released it";
}

}  // namespace
