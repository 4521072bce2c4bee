#include "shared_signin/device_lock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "shared_signin/result_codes.h"
#include "signin_dir_access.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace orvex::signin {
namespace {

// `denied` only on Windows: access denied, which is also the answer while
// a deleted file keeps its name.
enum class CreateOutcome { created, exists, denied, failed };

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

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

bool identity_of(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity = identity_of(info);
  return true;
}

CreateAttempt try_create(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return {CreateOutcome::exists, {}};
    if (code == ERROR_ACCESS_DENIED) return {CreateOutcome::denied, system_error_text(code)};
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

bool is_stale_write_time(const FILETIME& written) {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t ticks = file_time_ticks(now) - file_time_ticks(written);
  return is_stale_lock_age(std::chrono::nanoseconds(ticks * (1000000000 / kFileTimeTicksPerSecond)));
}

// Deletes the file the handle refers to, whatever name it has by now. The
// POSIX kind frees the name as soon as this handle closes, while peers may
// still hold handles to the file for judging it; older file systems know
// only the kind that waits for the last handle.
bool delete_through(HANDLE file) {
  // FileDispositionInfoEx and its flags, which the headers declare only for
  // builds that require Windows 10 1607.
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  constexpr DWORD kDeletePosixStyle = 0x1 | 0x2;  // FILE_DISPOSITION_FLAG_DELETE | _POSIX_SEMANTICS
  DWORD flags = kDeletePosixStyle;
  if (SetFileInformationByHandle(file, kDispositionInfoEx, &flags, sizeof flags)) return true;
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Breaks the lock file at `path` when it is stale; true when it was
// deleted. The file is judged and deleted through one handle, so a file a
// peer created after the judgement (having broken the same stale lock) can
// never be the one deleted. A directory in the lock's place is not opened.
bool break_if_stale(const std::filesystem::path&, const std::filesystem::path& path,
                    std::optional<FileIdentity>& broken) {
  HANDLE file = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool removed = GetFileInformationByHandle(file, &info) && identity_of(info) != broken &&
                       is_stale_write_time(info.ftLastWriteTime) && delete_through(file);
  CloseHandle(file);
  if (removed) broken = identity_of(info);
  return removed;
}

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

// A descriptor closed at the end of its scope.
struct OpenFile {
  int fd = -1;
  explicit OpenFile(int opened) : fd(opened) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

FileIdentity identity_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// Older than the stale age by the wall clock; a modification time in the
// future is fresh. In the shared temporary folder a lock file of another
// user was planted there (the applications that share it all run as this
// user) and is broken at once. Only what an exclusive create can leave, a
// regular file, or a link put in its place, is ever broken.
bool is_stale(const std::filesystem::path& directory, const struct stat& info) {
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return false;
  if (info.st_uid != ::geteuid() && is_in_shared_temporary_folder(directory)) return true;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  const std::int64_t modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return is_stale_lock_age(std::chrono::nanoseconds(now_ns - modified_ns));
}

// Opens the file now at `path` for judging, without following a link and
// without waiting on a FIFO. A link, or another user's file that this user
// may not read, gets a path descriptor: it pins the file as well, but
// cannot carry the breakers' flock (`serialisable` false).
int open_to_judge(const std::filesystem::path& path, bool& serialisable) {
  serialisable = true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 || (errno != ELOOP && errno != EACCES)) return fd;
  serialisable = false;
  return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// Breakers of one lock file, and its holder when it renews or releases it,
// take turns through a flock on the file itself. A turn lasts a few system
// calls; one kept for longer belongs to a process that was stopped, and the
// caller does without (false). A file system without flock leaves the turn
// open to everyone (true).
bool take_turn(int fd) {
  constexpr int kTries = 200;
  for (int tried = 0; tried < kTries; ++tried) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A name beside the lock that no other process or thread uses.
std::filesystem::path aside_path(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path aside = path;
  aside += "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".stale";
  return aside;
}

// Whether a rename failed only because the file system lacks the flag.
bool lacks_rename_flags() { return errno == EINVAL || errno == ENOSYS; }

// Moves the lock's name to `aside`, a name nobody else uses, so that what
// is compared next is what will be removed.
bool move_aside(const std::filesystem::path& path, const std::filesystem::path& aside) {
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
  return lacks_rename_flags() && ::rename(path.c_str(), aside.c_str()) == 0;
}

// Gives a moved file its name back, never replacing a file created under
// the name meanwhile. Without the flag a new link does the same: it fails
// when the name exists.
void put_back(const std::filesystem::path& aside, const std::filesystem::path& path) {
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return;
  if (lacks_rename_flags() && ::link(aside.c_str(), path.c_str()) == 0) ::unlink(aside.c_str());
}

// Removes the file at `path` only when it is the file `identity` names: the
// file is first moved aside, so that what is removed is what was compared.
// Another file that was moved (one created after the caller's judgement)
// goes back to its name at once. The caller keeps a descriptor of the judged
// file open, so that its inode number cannot be given to a new file.
// Answers true when the judged file is gone from the name.
bool remove_if_same(const std::filesystem::path& path, const FileIdentity& identity) {
  const std::filesystem::path aside = aside_path(path);
  if (!move_aside(path, aside)) return errno == ENOENT;
  struct stat moved {};
  if (::lstat(aside.c_str(), &moved) == 0 && identity_of(moved) == identity && ::unlink(aside.c_str()) == 0) {
    return true;
  }
  // Should the name have been taken in the meantime, the moved file is left
  // where it is rather than replace the newer one.
  put_back(aside, path);
  return false;
}

// Breaks the lock file at `path` when it is stale; true when it is gone and
// the create may be tried again at once. The age and owner are judged on an
// open descriptor, and only that file is removed: a peer may break the same
// file and create its own fresh lock at any moment in between.
bool break_if_stale(const std::filesystem::path& directory, const std::filesystem::path& path,
                    std::optional<FileIdentity>& broken) {
  bool serialisable = false;
  const OpenFile judged(open_to_judge(path, serialisable));
  struct stat info {};
  if (judged.fd < 0 || ::fstat(judged.fd, &info) != 0 || identity_of(info) == broken || !is_stale(directory, info)) {
    return false;
  }
  if (serialisable) {
    if (!take_turn(judged.fd)) return false;
    // Another breaker, or the holder, may have had its turn first: the file
    // is then removed already, or its holder renewed it.
    struct stat now {};
    if (::fstat(judged.fd, &now) != 0) return false;
    if (now.st_nlink == 0) return true;
    if (!is_stale(directory, now)) return false;
  }
  if (!remove_if_same(path, identity_of(info))) return false;
  broken = identity_of(info);
  return true;
}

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
    // While a breaker has its turn the renewal waits for the next one: the
    // breaker judges the time again within its turn.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return;
    ::futimens(fd, nullptr);
    ::flock(fd, LOCK_UN);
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
    delete_through(file);
    CloseHandle(file);
#else
    // In turn with the breakers: a file they removed first has no link
    // left. Without a turn (a breaker stopped within its own) the file is
    // left to go stale rather than risk removing a successor's.
    struct stat info {};
    if (!take_turn(fd) || ::fstat(fd, &info) != 0 || info.st_nlink == 0) return;
    remove_if_same(path, identity);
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
  std::optional<FileIdentity> broken;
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
    // On Windows a deleted file keeps its name until every handle to it (a
    // peer's judging it) is closed, and a create under the name is denied
    // meanwhile: once this call has deleted the stale file, that is waited
    // on like a fresh lock.
    const bool deleted_name_held = attempt.outcome == CreateOutcome::denied && broken;
    if (attempt.outcome != CreateOutcome::exists && !deleted_name_held) {
      return fail(LockFailure{LockFailure::Kind::error, attempt.error});
    }
    // Breaking a stale lock retries at once, outside the budget; a stale
    // file that cannot be removed is waited on like a fresh one, so the
    // call stays bounded. So is one this call removed already that is still
    // there under its name.
    if (!deleted_name_held && break_if_stale(directory, path, broken)) continue;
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
