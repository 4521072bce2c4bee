#include "commands/update.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

Status create_exclusive_file(const std::string& path) {
  auto fd = open_no_follow(path, O_WRONLY | O_CREAT | O_EXCL);
  if (!fd) return fail(fd.take_error());
  ::close(*fd);
  return {};
}

// Only a regular file of this user with no other name may be reused: one
// left by someone else, or a second link to a file elsewhere, would have
// that file cut and written through.
bool is_reusable_download(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

// Cuts our own file of that name to zero length. Answers false when the
// name holds anything else, or changed between the look and the open.
bool truncate_own_file(const std::string& path, const struct stat& seen) {
  if (!is_reusable_download(seen)) return false;
  auto fd = open_no_follow(path, O_WRONLY | O_NONBLOCK);
  if (!fd) return false;
  struct stat opened {};
  const bool same = ::fstat(*fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
                    is_reusable_download(opened);
  const bool cut = same && ::ftruncate(*fd, 0) == 0;
  ::close(*fd);
  return cut;
}

// The download folder may have been open to others before it was closed
// again, so what stands under the chosen name is looked at before it is
// opened: a FIFO would block the open, another user's file or a link would be
// written through. Anything but our own file is removed and the file made
// anew.
Status create_empty_file(const std::string& path) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) {
    if (errno != ENOENT) return fail(errno_text(errno));
    return create_exclusive_file(path);
  }
  if (truncate_own_file(path, seen)) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
  return create_exclusive_file(path);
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

Status prepare_update_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return fail(error.message());
  // A folder left open to others by an older build is closed again.
  const auto made = os::make_owner_only_folder(folder);
  if (made) return {};
  if (made.error().refusal == os::FolderRefusal::system_error) return fail(made.error().text);
  return fail("update folder refused: not a directory of this user");
}

std::string path_text(std::string_view path) { return utf8::replace_errors(path); }

Result<std::string> update_begin(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total,
                                 const std::filesystem::path& folder) {
  auto name = clean_installer_name(filename);
  if (!name) return fail(name.take_error());
  if (auto prepared = prepare_update_folder(folder); !prepared) return fail(prepared.error());
  const std::string path = utf8_path(folder / *name);
  if (auto created = create_empty_file(path); !created) return fail(created.error());
  {
    std::lock_guard guard(slot.lock);
    slot.current = UpdateDownload{path, total.value_or(0), 0};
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
  UpdateDownload download;
  {
    std::lock_guard guard(slot.lock);
    if (!slot.current) return fail("no download in progress");
    download = *slot.current;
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
