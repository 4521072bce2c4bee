#include "os/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "orvex/utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace orvex::os {

namespace {

#ifdef _WIN32

using utf8::widen;

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

}  // namespace

std::string system_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return narrow(text);
}

namespace {

// The quoting that CommandLineToArgvW and the C run time undo.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Where a program named without a folder is taken from: the system folder,
// the Windows folder, then the absolute folders of PATH. The current folder is
// never searched, so a program planted there cannot stand in for a system tool.
std::optional<std::wstring> resolve_program(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  const std::wstring name = program.find(L'.') == std::wstring::npos ? program + L".exe" : program;
  std::vector<std::wstring> folders;
  wchar_t buffer[MAX_PATH];
  if (UINT length = GetSystemDirectoryW(buffer, MAX_PATH); length > 0 && length < MAX_PATH) folders.emplace_back(buffer, length);
  if (UINT length = GetWindowsDirectoryW(buffer, MAX_PATH); length > 0 && length < MAX_PATH) folders.emplace_back(buffer, length);
  if (const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0); size > 0) {
    std::wstring path(size, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t end = std::min(path.find(L';', start), path.size());
      std::wstring folder = path.substr(start, end - start);
      const bool absolute = folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/');
      if (absolute || folder.starts_with(L"\\\\")) folders.push_back(std::move(folder));
      start = end + 1;
    }
  }
  for (const auto& folder : folders) {
    std::wstring candidate = folder;
    if (!candidate.empty() && candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += name;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Standard output to `capture` (with input and error on the null device)
// when it is set; otherwise as `options.quiet` says.
Result<HANDLE> start(const std::string& program, const std::vector<std::string>& args, ProcessOptions options,
                     HANDLE capture = nullptr) {
  const auto resolved = resolve_program(widen(program));
  if (!resolved) return fail(system_error_text(ERROR_FILE_NOT_FOUND));
  std::wstring line;
  append_quoted(line, widen(program));
  for (const auto& arg : args) {
    if (options.verbatim_args) line += L' ' + widen(arg);
    else append_quoted(line, widen(arg));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  HANDLE null_device = INVALID_HANDLE_VALUE;
  const bool own_handles = options.quiet || capture != nullptr;
  if (own_handles) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = capture ? null_device : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = capture ? capture : null_device;
    startup.hStdError = null_device;
  }
  PROCESS_INFORMATION info{};
  const DWORD flags = options.no_window ? CREATE_NO_WINDOW : 0;
  const BOOL started = CreateProcessW(resolved->c_str(), line.data(), nullptr, nullptr, own_handles, flags, nullptr,
                                      nullptr, &startup, &info);
  const DWORD error = GetLastError();
  if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
  if (!started) return fail(system_error_text(error));
  CloseHandle(info.hThread);
  return info.hProcess;
}

#else

std::string errno_text(int code) { return std::strerror(code); }

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Standard output to `capture_fd` (with input and error on the null device)
// when it is set; otherwise as `options.quiet` says.
Result<pid_t> start(const std::string& program, const std::vector<std::string>& args, ProcessOptions options,
                    int capture_fd = -1) {
  SpawnSetup setup;
  // The child starts with default signal handling and nothing blocked,
  // whatever this process (GLib, the sanitizers) set up for itself.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (capture_fd >= 0) {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, capture_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (options.quiet) {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  }
  auto argv = argv_of(program, args);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (error != 0) return fail(errno_text(error));
  return pid;
}

// Waits for `pid`; answers its exit code, or 128 + signal.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

#endif

}  // namespace

#ifdef _WIN32

Status spawn_detached(const std::string& program, const std::vector<std::string>& args, ProcessOptions options) {
  auto process = start(program, args, options);
  if (!process) return fail(process.take_error());
  CloseHandle(*process);
  return {};
}

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args, ProcessOptions options) {
  auto process = start(program, args, options);
  if (!process) return fail(process.take_error());
  WaitForSingleObject(*process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(*process, &code);
  CloseHandle(*process);
  return static_cast<int>(code);
}

Result<CapturedRun> run_and_capture(const std::string& program, const std::vector<std::string>& args,
                                    ProcessOptions options) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return fail(system_error_text(GetLastError()));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  auto process = start(program, args, options, write_end);
  // Only the child holds the writing end now, so its exit ends the reading.
  CloseHandle(write_end);
  if (!process) {
    CloseHandle(read_end);
    return fail(process.take_error());
  }
  CapturedRun run;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
  CloseHandle(read_end);
  const bool waited = WaitForSingleObject(*process, INFINITE) == WAIT_OBJECT_0;
  DWORD code = 0;
  const bool has_code = GetExitCodeProcess(*process, &code);
  const DWORD error = GetLastError();
  CloseHandle(*process);
  if (!waited || !has_code) return fail(system_error_text(error));
  run.exit_code = static_cast<int>(code);
  return run;
}

std::optional<std::string> which(const std::string& program) {
  const auto found = resolve_program(widen(program));
  if (!found || !is_file(*found)) return std::nullopt;
  return narrow(*found);
}

Result<std::string> own_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail(system_error_text(GetLastError()));
    if (length < path.size()) {
      path.resize(length);
      return narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

#else

Status spawn_detached(const std::string& program, const std::vector<std::string>& args, ProcessOptions options) {
  auto pid = start(program, args, options);
  if (!pid) return fail(pid.take_error());
  // Nobody waits for the child; this thread only collects its exit status so
  // that it does not linger as a zombie.
  std::thread([child = *pid] { wait_for(child); }).detach();
  return {};
}

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args, ProcessOptions options) {
  auto pid = start(program, args, options);
  if (!pid) return fail(pid.take_error());
  const int code = wait_for(*pid);
  if (code < 0) return fail(errno_text(errno));
  return code;
}

Result<CapturedRun> run_and_capture(const std::string& program, const std::vector<std::string>& args,
                                    ProcessOptions options) {
  int pipe_ends[2];
  // Close-on-exec, so no other child started meanwhile holds the pipe open.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return fail(errno_text(errno));
  auto pid = start(program, args, options, pipe_ends[1]);
  ::close(pipe_ends[1]);
  if (!pid) {
    ::close(pipe_ends[0]);
    return fail(pid.take_error());
  }
  CapturedRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  run.exit_code = wait_for(*pid);
  if (run.exit_code < 0) return fail(errno_text(errno));
  return run;
}

std::optional<std::string> which(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return program;
    return std::nullopt;
  }
  const char* raw_path = std::getenv("PATH");
  std::string_view path = raw_path ? raw_path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const auto colon = path.find(':');
    std::string folder(path.substr(0, colon));
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
}

Result<std::string> own_executable_path() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return fail(errno_text(errno));
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

#endif

}  // namespace orvex::os
