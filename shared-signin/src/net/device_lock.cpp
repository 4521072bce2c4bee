#include "shared_signin/device_lock.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "signin_dir_access.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace orvex::signin {
namespace {

enum class CreateOutcome { created, exists, failed };

struct CreateAttempt {
  CreateOutcome outcome;
  std::string error;
};

std::string owner_line() {
#ifdef _WIN32
  return std::to_string(GetCurrentProcessId()) + "\n";
#else
  return std::to_string(::getpid()) + "\n";
#endif
}

#ifdef _WIN32

constexpr std::int64_t kFileTimeTicksPerSecond = 10000000;

std::int64_t file_time_ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

std::string system_error_text(DWORD code) { return "system error " + std::to_string(code); }

CreateAttempt try_create(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return {CreateOutcome::exists, {}};
    return {CreateOutcome::failed, system_error_text(code)};
  }
  const std::string line = owner_line();
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);  // a failed write still holds the lock
  CloseHandle(file);
  return {CreateOutcome::created, {}};
}

bool is_stale(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t ticks = file_time_ticks(now) - file_time_ticks(data.ftLastWriteTime);
  return is_stale_lock_age(std::chrono::nanoseconds(ticks * (1000000000 / kFileTimeTicksPerSecond)));
}

bool remove_file(const std::filesystem::path& path) { return DeleteFileW(path.c_str()) != 0; }

#else

CreateAttempt try_create(const std::filesystem::path& path, int extra_flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | extra_flags, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return {CreateOutcome::exists, {}};
    return {CreateOutcome::failed, std::strerror(errno)};
  }
  const std::string line = owner_line();
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());  // a failed write still holds the lock
  ::close(fd);
  return {CreateOutcome::created, {}};
}

// Older than the stale age by the wall clock; a modification time that
// cannot be read, or one in the future, is fresh.
bool is_stale(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  const std::int64_t modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return is_stale_lock_age(std::chrono::nanoseconds(now_ns - modified_ns));
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

#endif

CreateAttempt create_lock_file(const std::filesystem::path& directory, const std::filesystem::path& path) {
#ifdef _WIN32
  (void)directory;
  return try_create(path);
#else
  return try_create(path, signin_file_open_flags(directory));
#endif
}

}  // namespace

bool is_stale_lock_age(std::chrono::nanoseconds age) { return age > kStaleLockAge; }

Result<DeviceLock, LockFailure> DeviceLock::acquire(const std::filesystem::path& directory,
                                                    std::chrono::milliseconds budget) {
  if (auto ready = prepare_signin_dir(directory); !ready) {
    return fail(LockFailure{LockFailure::Kind::error, ready.error()});
  }
  const std::filesystem::path path = directory / kLockFileName;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const CreateAttempt attempt = create_lock_file(directory, path);
    if (attempt.outcome == CreateOutcome::created) return DeviceLock(path);
    if (attempt.outcome == CreateOutcome::failed) return fail(LockFailure{LockFailure::Kind::error, attempt.error});
    // Breaking a stale lock retries at once, outside the budget; a stale
    // file that cannot be removed is waited on like a fresh one, so the
    // call stays bounded.
    if (is_stale(path) && remove_file(path)) continue;
    if (std::chrono::steady_clock::now() - start >= budget) {
      return fail(LockFailure{LockFailure::Kind::busy, "busy"});
    }
    std::this_thread::sleep_for(kLockRetryPause);
  }
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept : path_(std::move(other.path_)), armed_(other.armed_) {
  other.armed_ = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    armed_ = other.armed_;
    other.armed_ = false;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release(); }

void DeviceLock::release() {
  if (!armed_) return;
  armed_ = false;
  remove_file(path_);
}

}  // namespace orvex::signin
