// Starting the registry tool and collecting its standard output.
#include "startup/installer_language.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#endif

namespace orvex {

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::wstring system_reg_path() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(folder, length) + L"\\reg.exe";
}

// The end of the pipe and a broken pipe both end the output.
std::string read_to_end(HANDLE pipe) {
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  return data;
}

}  // namespace

std::optional<std::string> run_reg_query(const std::string& key) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return std::nullopt;
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
    CloseHandle(out_read);
    CloseHandle(out_write);
    return std::nullopt;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  // The key holds no quote or trailing backslash, so plain quoting suffices.
  std::wstring command = L"reg query \"" + widen(key) + L"\" /v \"Installer Language\"";
  // Named by its full path: a bare "reg" would also be looked for in the
  // current folder, where anyone who can write there could plant one.
  const std::wstring program = system_reg_path();
  PROCESS_INFORMATION process{};
  const BOOL started = !program.empty() && CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    return std::nullopt;
  }
  std::thread drain_errors([err_read] { read_to_end(err_read); });
  std::string output = read_to_end(out_read);
  drain_errors.join();
  CloseHandle(out_read);
  CloseHandle(err_read);
  const bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0;
  DWORD status = 0;
  const bool has_status = GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!waited || !has_status) return std::nullopt;
  return output;
}

#else

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

bool open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read = fds[0];
  pipe.write = fds[1];
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads both pipes together until both end, so a large output on either one
// cannot block the child.
std::string drain(int& out_fd, int& err_fd) {
  std::string output;
  char buffer[4096];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      if (fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close_fd(fd);
      } else if (i == 0) {
        output.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  close_fd(out_fd);
  close_fd(err_fd);
  return output;
}

}  // namespace

std::optional<std::string> run_reg_query(const std::string& key) {
  Pipe out, err;
  if (!open_pipe(out)) return std::nullopt;
  if (!open_pipe(err)) {
    close_fd(out.read);
    close_fd(out.write);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  std::string query = "query", value_switch = "/v", value_name = "Installer Language";
  std::string key_arg = key;
  char* argv[] = {const_cast<char*>("reg"), query.data(), key_arg.data(), value_switch.data(), value_name.data(),
                  nullptr};
  pid_t child = -1;
  const int spawn_error = posix_spawnp(&child, "reg", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(out.write);
  close_fd(err.write);
  if (spawn_error != 0) {
    close_fd(out.read);
    close_fd(err.read);
    return std::nullopt;
  }
  std::string output = drain(out.read, err.read);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) return std::nullopt;
  return output;
}

#endif

}  // namespace orvex
