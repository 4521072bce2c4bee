// The device lock: an exclusively created file "device.lock" in the sign-in
// directory that serialises every change of the shared sign-in across the
// maker's applications, their processes and threads. Not re-entrant.
//
// Other applications judge a lock by the file's modification time alone, so
// a holder keeps its file fresh while it works: a thread of the lock renews
// the time (never the content) every 5 s. Two server calls and a few store
// operations end within a minute by their own time-outs; after 60 s the
// renewal stops, so a holder that hangs still goes stale 20 s later.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "orvex/result.h"

namespace orvex::signin {

// A lock file older than this is left over by a holder that died.
inline constexpr std::chrono::seconds kStaleLockAge{20};
inline constexpr std::chrono::milliseconds kLockRetryPause{40};
inline constexpr const char* kLockFileName = "device.lock";

// How a held lock keeps its file fresh: the modification time is renewed
// every `interval` for as long as the lock has been held at most `limit`.
struct LockKeeping {
  std::chrono::milliseconds interval{5000};
  std::chrono::milliseconds limit{60000};
};

// The stale rule on a lock file's age by the wall clock: more than 20 s is
// stale, exactly 20 s is not yet, and a negative age (a modification time in
// the future) never is.
bool is_stale_lock_age(std::chrono::nanoseconds age);

struct LockFailure {
  enum class Kind { busy, error };
  Kind kind = Kind::busy;
  std::string text;
};

class DeviceLock {
 public:
  // Tries at once, then every 40 ms until the budget is spent (busy); at
  // least one attempt is made. A lock file more than 20 s old is broken and
  // tried again at once; one that cannot be removed waits like a fresh one.
  // Breaking removes only the very file judged stale, never the fresh lock
  // of a peer that broke the same file a moment earlier.
  // The directory is created when missing (an error when that fails).
  // `keeping` is shortened only by tests.
  static Result<DeviceLock, LockFailure> acquire(const std::filesystem::path& directory,
                                                 std::chrono::milliseconds budget, LockKeeping keeping = {});

  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  // Stops the renewal and removes the lock file when armed, but only while
  // the file at the path is still the one this lock created (a successor may
  // have broken it and made its own); errors are ignored. A second call does
  // nothing.
  void release();

  bool armed() const { return held_ != nullptr; }
  const std::filesystem::path& path() const { return path_; }

 private:
  // The created file's identity and the thread that renews it.
  struct Held;

  DeviceLock(std::filesystem::path path, std::unique_ptr<Held> held);

  std::filesystem::path path_;
  std::unique_ptr<Held> held_;
};

}  // namespace orvex::signin
