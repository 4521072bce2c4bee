// The device lock: an exclusively created file "device.lock" in the sign-in
// directory that serialises every change of the shared sign-in across the
// maker's applications, their processes and threads. Not re-entrant.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "orvex/result.h"

namespace orvex::signin {

// A lock file older than this is left over by a holder that died.
inline constexpr std::chrono::seconds kStaleLockAge{20};
inline constexpr std::chrono::milliseconds kLockRetryPause{40};
inline constexpr const char* kLockFileName = "device.lock";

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
  // The directory is created when missing (an error when that fails).
  static Result<DeviceLock, LockFailure> acquire(const std::filesystem::path& directory,
                                                 std::chrono::milliseconds budget);

  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  // Removes the lock file when armed; errors are ignored. A second call does nothing.
  void release();

  bool armed() const { return armed_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit DeviceLock(std::filesystem::path path) : path_(std::move(path)), armed_(true) {}

  std::filesystem::path path_;
  bool armed_ = false;
};

}  // namespace orvex::signin
