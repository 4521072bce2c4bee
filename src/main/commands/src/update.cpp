#include "commands/update.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "commands/base64.h"
#include "orvex/utf8.h"
#include "os/owner_only_folder.h"
#include "os/process.h"

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvex {

namespace {

constexpr std::size_t max_installer_name = 128;
constexpr std::array<std::string_view, 4> installer_endings = {".exe", ".msi", ".appimage", ".deb"};

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

bool ends_with_any(std::string_view lowered, std::initializer_list<std::string_view> endings) {
  for (auto ending : endings)
    if (lowered.ends_with(ending)) return true;
  return false;
}

std::string last_component(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string errno_text(int code) { return std::strerror(code); }

#ifndef _WIN32

// Descriptors here are opened without following a final symlink: the
// temporary folder is shared, and a planted link must not redirect a write.
Result<int> open_no_follow(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text(errno));
  return fd;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Makes a new empty file of ours under `path`. One that appeared there
// meanwhile (another instance's) is left for the caller to judge.
Status create_missing_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? Status{} : fail(errno_text(errno));
  ::close(fd);
  return {};
}

// Only a regular file of this user with no other name may be reused: one
// left by someone else, or a second link to a file elsewhere, would have
// that file cut and written through.
bool is_reusable_download(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The download folder may have been open to others before it was closed
// again, so what stands under the chosen name is looked at before it is
// opened: a FIFO would block the open, another user's file or a link would be
// written through. Anything but our own file is removed and the file made
// anew.
Status place_own_file(const std::string& path) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) == 0) {
    if (is_reusable_download(seen)) return {};
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
  } else if (errno != ENOENT) {
    return fail(errno_text(errno));
  }
  return create_missing_file(path);
}

enum class Cut { done, not_that_file };

// Cuts the claimed file to zero length through a writer of its own (the
// claim's descriptor only reads), provided the name still leads to it.
Result<Cut> cut_claimed_file(const std::string& path, const struct stat& claimed) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ELOOP ? Result<Cut>(Cut::not_that_file) : fail(errno_text(errno));
  struct stat opened {};
  Result<Cut> cut = Cut::done;
  if (::fstat(fd, &opened) != 0) cut = fail(errno_text(errno));
  else if (!same_file(opened, claimed) || !is_reusable_download(opened)) cut = Cut::not_that_file;
  else if (::ftruncate(fd, 0) != 0) cut = fail(errno_text(errno));
  ::close(fd);
  return cut;
}

// A few rounds cover a name that another instance replaces between our look
// and our open; the folder is this user's alone, so nobody else can.
constexpr int claim_rounds = 3;

// Takes the file under `path` for this instance's download: placed when
// missing or not ours, locked, and only then cut to zero length, so that a
// download another instance holds is left as it is.
Result<DownloadClaim> claim_download_file(const std::string& path) {
  for (int round = 0; round < claim_rounds; ++round) {
    if (auto placed = place_own_file(path); !placed) return fail(placed.error());
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) continue;
      return fail(errno_text(errno));
    }
    DownloadClaim claim(fd);
    struct stat claimed {};
    if (::fstat(fd, &claimed) != 0) return fail(errno_text(errno));
    if (!is_reusable_download(claimed)) continue;
    // flock, not fcntl: its lock belongs to this open file, so it holds
    // against a second claim in this process too and no other descriptor's
    // close drops it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return fail(update_file_busy);
      return fail(errno_text(errno));
    }
    auto cut = cut_claimed_file(path, claimed);
    if (!cut) return fail(cut.take_error());
    if (*cut == Cut::done) return claim;
  }
  return fail(update_file_busy);
}

// Cuts the file this instance already holds, if the name still leads to it.
Result<bool> restart_claimed_file(const DownloadClaim& claim, const std::string& path) {
  struct stat claimed {};
  if (::fstat(static_cast<int>(claim.handle()), &claimed) != 0) return fail(errno_text(errno));
  auto cut = cut_claimed_file(path, claimed);
  if (!cut) return fail(cut.take_error());
  return *cut == Cut::done;
}

Status append_to_file(const std::string& path, std::string_view bytes) {
  auto fd = open_no_follow(path, O_WRONLY | O_APPEND | O_NONBLOCK);
  if (!fd) return fail(fd.take_error());
  struct stat before {};
  if (::fstat(*fd, &before) != 0) {
    const int error = errno;
    ::close(*fd);
    return fail(errno_text(error));
  }
  auto written = write_all(*fd, bytes);
  // A write that fails part way (a full disk) is undone, so the file holds
  // no more than `received` counts and the same piece can be sent again.
  if (!written) (void)::ftruncate(*fd, before.st_size);
  ::close(*fd);
  return written;
}

Result<std::uint64_t> file_size(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(errno_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Status add_owner_execute(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(errno_text(errno));
  if (::chmod(path.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0) return fail(errno_text(errno));
  return {};
}

#else

Status create_empty_file(const std::string& path) {
  std::ofstream file(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  if (!file) return fail(errno_text(errno));
  return {};
}

// The claim locks one byte far beyond any installer: Windows' locks bar
// others from the bytes they cover, and the installer must read them all.
constexpr DWORD claim_offset_high = 0x40000000;  // byte 2^62

// Takes the file under `path` for this instance's download: opened (made
// when missing), locked, and only then cut to zero length, so that a
// download another instance holds is left as it is. The handle reads only (a
// writer would keep the installer from starting) and does not share
// deletion, so the name leads to the claimed file as long as it is held.
Result<DownloadClaim> claim_download_file(const std::string& path) {
  const HANDLE file = CreateFileW(std::filesystem::u8path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(os::system_error_text(GetLastError()));
  DownloadClaim claim(reinterpret_cast<std::intptr_t>(file));
  OVERLAPPED at{};
  at.OffsetHigh = claim_offset_high;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION) return fail(update_file_busy);
    return fail(os::system_error_text(code));
  }
  if (auto cut = create_empty_file(path); !cut) return fail(cut.error());
  return claim;
}

Result<bool> restart_claimed_file(const DownloadClaim&, const std::string& path) {
  if (auto cut = create_empty_file(path); !cut) return fail(cut.error());
  return true;
}

Status append_to_file(const std::string& path, std::string_view bytes) {
  const auto file_path = std::filesystem::u8path(path);
  std::error_code error;
  const auto before = std::filesystem::file_size(file_path, error);
  if (error) return fail(errno_text(ENOENT));
  std::ofstream file(file_path, std::ios::binary | std::ios::app);
  if (!file) return fail(errno_text(errno));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) {
    const int code = errno;
    file.close();
    // Undo a piece that reached the file only in part (a full disk).
    std::filesystem::resize_file(file_path, before, error);
    return fail(errno_text(code));
  }
  return {};
}

Result<std::uint64_t> file_size(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(std::filesystem::u8path(path), error);
  if (error) return fail(error.message());
  return static_cast<std::uint64_t>(size);
}

Status add_owner_execute(const std::string&) { return {}; }

#endif

// The path as UTF-8, the form every later step (and the page) takes it in.
std::string utf8_path(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

}  // namespace

void DownloadClaim::release() {
  if (handle_ == none) return;
#ifdef _WIN32
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
  ::close(static_cast<int>(handle_));
#endif
  handle_ = none;
}

Result<std::string> clean_installer_name(std::string_view filename) {
  const auto slash = filename.find_last_of("/\\");
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  std::string name;
  for (char c : filename)
    if (is_name_char(c)) name.push_back(c);
  const auto first = name.find_first_not_of('.');
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.empty() || name.size() > max_installer_name) return fail("bad installer name");
  const std::string lowered = ascii_lower(name);
  for (auto ending : installer_endings)
    if (lowered.ends_with(ending)) return name;
  return fail("unsupported installer kind");
}

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double share = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return share > 100.0 ? 100 : static_cast<std::int32_t>(share);
}

std::string progress_payload_text(const UpdateProgress& progress) {
  return "{\"received\":" + std::to_string(progress.received) + ",\"total\":" + std::to_string(progress.total) +
         ",\"percent\":" + std::to_string(progress.percent) + "}";
}

Result<InstallerStart> installer_start_for(const std::string& path) {
  const std::string name = ascii_lower(last_component(path));
  if (ends_with_any(name, {".exe", ".msi"})) {
    if (path.find_first_of("\"%") != std::string::npos) return fail("the path holds \" or %, which cmd cannot take");
    // The empty first word is the window title that start expects.
    return InstallerStart{"cmd", {"/C", "start", "\"\"", "\"" + path + "\"", "/S", "/UPDATE", "/R"}, true, false, true};
  }
  if (name.ends_with(".appimage")) return InstallerStart{path, {}, false, true, false};
  return InstallerStart{"xdg-open", {path}, false, false, false};
}

#ifdef _WIN32
// GetTempPath2W where the system has it (it gives SYSTEM processes their own
// folder), GetTempPathW elsewhere.
std::filesystem::path system_temporary_folder() {
  using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto newer = kernel ? reinterpret_cast<TempPathFunction>(
                              reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")))
                        : nullptr;
    return newer ? newer : &GetTempPathW;
  }();
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = get_temp_path(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) {
    std::error_code error;
    return std::filesystem::temp_directory_path(error);
  }
  return std::filesystem::path(std::wstring(buffer, length));
}
#else
std::filesystem::path system_temporary_folder() {
  std::error_code error;
  auto temporary = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : temporary;
}
#endif

std::filesystem::path update_folder() { return system_temporary_folder() / "orvex-update"; }

namespace {

constexpr const char* update_folder_refused = "update folder refused: not a directory of this user";

// The text a failure to make or take the update folder answers with.
std::string folder_failure_text(const os::FolderError& error) {
  return error.refusal == os::FolderRefusal::system_error ? error.text : update_folder_refused;
}

#ifdef _WIN32
std::optional<std::filesystem::path> folder_of_this_user_beside(const std::filesystem::path&) { return std::nullopt; }
#else
// The temporary folder is shared and the first user to update takes the
// name: whoever finds it held by another user (a folder, a link, anything)
// takes the name with their uid added instead. That one is held to the same
// rules, so what another user planted under it is refused, not followed.
std::optional<std::filesystem::path> folder_of_this_user_beside(const std::filesystem::path& folder) {
  struct stat taken {};
  if (::lstat(folder.c_str(), &taken) != 0 || taken.st_uid == ::geteuid()) return std::nullopt;
  return std::filesystem::path(folder.string() + "-" + std::to_string(::geteuid()));
}
#endif

}  // namespace

Result<std::filesystem::path> prepare_update_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return fail(error.message());
  // A folder left open to others by an older build is closed again.
  const auto made = os::make_owner_only_folder(folder);
  if (made) return folder;
  if (made.error().refusal == os::FolderRefusal::system_error) return fail(made.error().text);
  const auto own = folder_of_this_user_beside(folder);
  if (!own) return fail(update_folder_refused);
  if (auto own_made = os::make_owner_only_folder(*own); !own_made) return fail(folder_failure_text(own_made.error()));
  return *own;
}

std::string path_text(std::string_view path) { return utf8::replace_errors(path); }

namespace {

// A begin of the name this instance is downloading under starts it again in
// the file it holds; answers false when the name leads elsewhere by now.
Result<bool> restart_current_download(UpdateSlot& slot, const std::string& path, std::uint64_t total) {
  std::lock_guard guard(slot.lock);
  if (!slot.current || slot.current->path != path) return false;
  auto restarted = restart_claimed_file(slot.current->claim, path);
  if (!restarted) return fail(restarted.take_error());
  if (!*restarted) return false;
  slot.current->total = total;
  slot.current->received = 0;
  return true;
}

}  // namespace

Result<std::string> update_begin(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total,
                                 const std::filesystem::path& folder) {
  auto name = clean_installer_name(filename);
  if (!name) return fail(name.take_error());
  auto chosen = prepare_update_folder(folder);
  if (!chosen) return fail(chosen.take_error());
  const std::string path = utf8_path(*chosen / *name);
  auto restarted = restart_current_download(slot, path, total.value_or(0));
  if (!restarted) return fail(restarted.take_error());
  if (*restarted) return path_text(path);
  auto claim = claim_download_file(path);
  if (!claim) return fail(claim.take_error());
  {
    // The replaced download's claim ends here; its file stays as it is.
    std::lock_guard guard(slot.lock);
    slot.current = UpdateDownload{path, total.value_or(0), 0, std::move(*claim)};
  }
  return path_text(path);
}

Result<UpdateProgress> update_chunk(UpdateSlot& slot, std::string_view data) {
  const auto bytes = decode_base64_lenient(data);
  if (!bytes) return fail("bad base64");
  UpdateProgress progress;
  {
    std::lock_guard guard(slot.lock);
    if (!slot.current) return fail("no download in progress");
    if (auto appended = append_to_file(slot.current->path, *bytes); !appended) return fail(appended.error());
    slot.current->received += bytes->size();
    progress.received = slot.current->received;
    progress.total = slot.current->total;
  }
  progress.percent = progress_percent(progress.received, progress.total);
  return progress;
}

Result<std::string> update_install(UpdateSlot& slot, const InstallerLauncher& launch) {
  // The claim stays with the download: the installer reads the file all the
  // same, and no other instance may cut it while it is being started. It
  // ends with the application.
  UpdateDownload download;
  {
    std::lock_guard guard(slot.lock);
    if (!slot.current) return fail("no download in progress");
    download = {slot.current->path, slot.current->total, slot.current->received, {}};
  }
  const auto size = file_size(download.path);
  if (!size || *size == 0 || *size != download.received) return fail("incomplete download");
  if (download.total != 0 && download.total != download.received) return fail("size mismatch");
  auto start = installer_start_for(download.path);
  if (!start) return fail("Failed to start installer: " + start.error());
  if (auto started = launch(*start); !started) return fail("Failed to start installer: " + started.error());
  return path_text(download.path);
}

Status launch_installer(const InstallerStart& start) {
  // A downloaded AppImage arrives without the execute bit and could not be
  // started otherwise.
  if (start.make_executable) {
    if (auto marked = add_owner_execute(start.program); !marked) return marked;
  }
  return os::spawn_detached(start.program, start.args,
                            {.quiet = true, .no_window = start.no_window, .verbatim_args = start.verbatim_args});
}

}  // namespace orvex
