#include "shared_signin/device_lock.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "shared_signin/result_codes.h"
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

// Which file a lock created: device and inode on POSIX, volume serial number
// and file index on Windows. Windows holds no handle while the lock is held,
// since a peer that breaks a stale lock must be able to delete the name and
// create it anew at once; NTFS never gives a new file the index of a deleted
// one (the index carries a sequence number).
struct FileIdentity {
#ifdef _WIN32
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
#else
  dev_t device = 0;
  ino_t inode = 0;
#endif
  bool operator==(const FileIdentity&) const = default;
};

struct CreateAttempt {
  CreateOutcome outcome;
  std::string error;
  FileIdentity identity{};
#ifndef _WIN32
  // Kept open while the lock is held: the renewal touches this very inode,
  // and as long as it is open no successor's file can get the same number.
  int fd = -1;
#endif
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

bool identity_of(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

CreateAttempt try_create(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return {CreateOutcome::exists, {}};
    return {CreateOutcome::failed, system_error_text(code)};
  }
  CreateAttempt attempt{CreateOutcome::created, {}};
  identity_of(file, attempt.identity);
  const std::string line = owner_line();
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);  // a failed write still holds the lock
  CloseHandle(file);
  return attempt;
}

bool is_stale(const std::filesystem::path&, const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t ticks = file_time_ticks(now) - file_time_ticks(data.ftLastWriteTime);
  return is_stale_lock_age(std::chrono::nanoseconds(ticks * (1000000000 / kFileTimeTicksPerSecond)));
}

bool remove_file(const std::filesystem::path& path) { return DeleteFileW(path.c_str()) != 0; }

// Opens the file at `path` when it is still the one with `identity`; the
// caller closes the answer. Peers may open, judge and delete the file at any
// time, so every kind of sharing is allowed.
HANDLE open_if_same(const std::filesystem::path& path, const FileIdentity& identity, DWORD access) {
  HANDLE file = CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  FileIdentity found;
  if (!identity_of(file, found) || found != identity) {
    CloseHandle(file);
    return nullptr;
  }
  return file;
}

#else

CreateAttempt try_create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | signin_file_open_flags(), 0644);
  if (fd < 0) {
    if (errno == EEXIST) return {CreateOutcome::exists, {}};
    return {CreateOutcome::failed, std::strerror(errno)};
  }
  CreateAttempt attempt{CreateOutcome::created, {}};
  struct stat info {};
  if (::fstat(fd, &info) == 0) attempt.identity = {info.st_dev, info.st_ino};
  attempt.fd = fd;
  const std::string line = owner_line();
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());  // a failed write still holds the lock
  return attempt;
}

// Older than the stale age by the wall clock; a modification time that
// cannot be read, or one in the future, is fresh. In the shared temporary
// folder a lock file of another user was planted there (the applications
// that share it all run as this user) and is broken at once.
bool is_stale(const std::filesystem::path& directory, const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (info.st_uid != ::geteuid() && is_in_shared_temporary_folder(directory)) return true;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  const std::int64_t modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return is_stale_lock_age(std::chrono::nanoseconds(now_ns - modified_ns));
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

#endif

}  // namespace

// The file a held lock created, and the thread that keeps it fresh.
struct DeviceLock::Held {
  std::filesystem::path path;
  FileIdentity identity;
#ifndef _WIN32
  int fd = -1;
#endif
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread keeper;

  ~Held() {
#ifndef _WIN32
    if (fd >= 0) ::close(fd);
#endif
  }

  // Renews the modification time of this lock's own file, never the content
  // and never a successor's file.
  void renew() {
#ifdef _WIN32
    HANDLE file = open_if_same(path, identity, FILE_WRITE_ATTRIBUTES);
    if (!file) return;
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    SetFileTime(file, nullptr, nullptr, &now);
    CloseHandle(file);
#else
    ::futimens(fd, nullptr);
#endif
  }

  void keep_fresh(LockKeeping keeping) {
    const auto taken = std::chrono::steady_clock::now();
    std::unique_lock guard(mutex);
    for (auto next = taken + keeping.interval; next - taken <= keeping.limit; next += keeping.interval) {
      if (wake.wait_until(guard, next, [this] { return stopping; })) return;
      renew();
    }
  }

  void start_keeping(LockKeeping keeping) {
    try {
      keeper = std::thread([this, keeping] { keep_fresh(keeping); });
    } catch (const std::system_error&) {
      // Without a thread the lock is held all the same, only not renewed.
    }
  }

  void stop_keeping() {
    {
      std::lock_guard guard(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (keeper.joinable()) keeper.join();
  }

  // Removes the file only while it is still this lock's own: a lock broken
  // as stale has been replaced by its successor's file under the same name.
  void remove_own_file() {
#ifdef _WIN32
    // Deleting through the handle that was checked leaves no gap between
    // the check and the removal.
    HANDLE file = open_if_same(path, identity, DELETE);
    if (!file) return;
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
#else
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (FileIdentity{info.st_dev, info.st_ino} != identity) return;
    ::unlink(path.c_str());
#endif
  }
};

bool is_stale_lock_age(std::chrono::nanoseconds age) { return age > kStaleLockAge; }

Result<DeviceLock, LockFailure> DeviceLock::acquire(const std::filesystem::path& directory,
                                                    std::chrono::milliseconds budget, LockKeeping keeping) {
  if (auto ready = prepare_signin_dir(directory); !ready) {
    return fail(LockFailure{LockFailure::Kind::error, ready.error()});
  }
  const std::filesystem::path path = directory / kLockFileName;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const CreateAttempt attempt = try_create(path);
    if (attempt.outcome == CreateOutcome::created) {
      auto held = std::make_unique<Held>();
      held->path = path;
      held->identity = attempt.identity;
#ifndef _WIN32
      held->fd = attempt.fd;
#endif
      held->start_keeping(keeping);
      return DeviceLock(path, std::move(held));
    }
    if (attempt.outcome == CreateOutcome::failed) return fail(LockFailure{LockFailure::Kind::error, attempt.error});
    // Breaking a stale lock retries at once, outside the budget; a stale
    // file that cannot be removed is waited on like a fresh one, so the
    // call stays bounded.
    if (is_stale(directory, path) && remove_file(path)) continue;
    if (std::chrono::steady_clock::now() - start >= budget) {
      return fail(LockFailure{LockFailure::Kind::busy, result_code::busy});
    }
    std::this_thread::sleep_for(kLockRetryPause);
  }
}

DeviceLock::DeviceLock(std::filesystem::path path, std::unique_ptr<Held> held)
    : path_(std::move(path)), held_(std::move(held)) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept = default;

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    held_ = std::move(other.held_);
  }
  return *this;
}

DeviceLock::~DeviceLock() { release(); }

void DeviceLock::release() {
  if (!held_) return;
  const std::unique_ptr<Held> held = std::move(held_);
  held->stop_keeping();
  // On POSIX the descriptor stays open until after the removal (the Held's
  // destructor closes it), so the inode compared cannot have been reused.
  held->remove_own_file();
}

}  // namespace orvex::signin
