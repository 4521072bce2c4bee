/*
 * Runs a program in a process group of its own and keeps what it prints, next to helpers that read
 * the test's environment or take a screenshot. `start` spawns the child with a pipe for each
 * output stream and hands the read ends to a reader thread, which collects text until both streams
 * end or the destructor wakes it. Captured text, stream state and exit status are shared under one
 * mutex. The exit status is collected in `reap` alone, and the waiting, signalling and stopping
 * methods go through it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace orvex::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Splits each inherited entry at its first `=`, so `A=b=c` is A with the value `b=c`. The map
// leaves one entry per name, and `env` goes in after `unset_env` is taken out, so a name in both
// ends up set.
std::vector<std::string> child_environment(const LaunchSpec& spec) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq != std::string_view::npos) vars[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  for (const auto& name : spec.unset_env) vars.erase(name);
  for (const auto& [name, value] : spec.env) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into the strings' own buffers, so `texts` must outlive the result and stay
// unchanged while it is used.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// `partial` carries an unfinished line from one chunk to the next: with `ab` held, the chunk
// `c\nde` prints `abc` and leaves `de`.
void echo_lines(const std::string& label, std::string_view stream, std::string_view chunk, std::string& partial) {
  partial.append(chunk);
  size_t start = 0;
  for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::fprintf(stderr, "[%s %.*s] %.*s\n", label.c_str(), static_cast<int>(stream.size()), stream.data(),
                 static_cast<int>(nl - start), partial.data() + start);
  }
  partial.erase(0, start);
}

// Exit code 3 stays 3; an end by SIGKILL (9) becomes 137.
int status_code(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// The whole line around `pos`, without its line feed.
std::string line_at(const std::string& text, size_t pos) {
  // In `a\nfoo bar\nb` with `pos` 2, the line feeds around it are at 1 and 9, so characters 2 to
  // 8, `foo bar`, are returned.
  size_t begin = text.rfind('\n', pos);
  begin = begin == std::string::npos ? 0 : begin + 1;
  size_t end = text.find('\n', pos);
  return text.substr(begin, end - begin);
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const LaunchSpec& spec) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that stopping it also reaches what it started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered by the child's own pid, which is why `kill(-pid_, ...)`
  // reaches it.
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<std::string> argv_texts{spec.program};
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_texts = child_environment(spec);
  auto argv = pointers_to(argv_texts);
  auto envp = pointers_to(env_texts);
  pid_t pid = 0;
  // Returns the error number itself, hence `strerror(rc)` below and not errno.
  const int rc = posix_spawnp(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's write ends must be closed, or the reader would never see the end of the streams.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return fail("cannot start " + spec.program + ": " + std::strerror(rc));
  }
  std::string label = spec.label.empty() ? std::filesystem::path(spec.program).filename().string() : spec.label;
  std::unique_ptr<ChildProcess> child(new ChildProcess(pid, out_pipe[0], err_pipe[0], std::move(label)));
  return child;
}

ChildProcess::ChildProcess(pid_t pid, int out_fd, int err_fd, std::string label)
    : pid_(pid), label_(std::move(label)) {
  if (pipe2(stop_reader_, O_CLOEXEC) != 0) stop_reader_[0] = stop_reader_[1] = -1;
  const int stop_fd = stop_reader_[0];
  reader_ = std::thread([this, out_fd, err_fd, stop_fd] { read_loop(out_fd, err_fd, stop_fd); });
}

ChildProcess::~ChildProcess() {
  if (!reap(false)) {
    kill(-pid_, SIGKILL);
    reap(true);
  }
  // The child itself is collected by now, but processes it started may live on in its group.
  kill(-pid_, SIGKILL);
  // What the group's last processes wrote is still read before the reader
  // stops; a process outside the group that holds the pipes does not hold it up.
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(2), [this] { return streams_closed_; });
  // The reader needs this mutex to store output and to mark the streams closed, so joining it with
  // the lock held could deadlock.
  lock.unlock();
  if (stop_reader_[1] >= 0) {
    [[maybe_unused]] const ssize_t written = write(stop_reader_[1], "x", 1);
  }
  if (reader_.joinable()) reader_.join();
  for (int fd : stop_reader_) {
    if (fd >= 0) close(fd);
  }
}

// Waits on both streams and the stop pipe at once, so a quiet stream does not hold up the other.
// Closes `out_fd` and `err_fd` itself; `stop_fd` is left to the destructor.
void ChildProcess::read_loop(int out_fd, int err_fd, int stop_fd) {
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  std::string partial[2];
  int open_count = 2;
  char buffer[8192];
  while (open_count > 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up may come alone, and the read that follows
      // then returns 0 and ends the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      std::string_view chunk(buffer, static_cast<size_t>(n));
      echo_lines(label_, i == 0 ? "stdout" : "stderr", chunk, partial[i]);
      std::lock_guard lock(mutex_);
      (i == 0 ? out_ : err_).append(chunk);
      changed_.notify_all();
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
  std::lock_guard lock(mutex_);
  streams_closed_ = true;
  changed_.notify_all();
}

// waitpid hands out an ended child's status once, so it is kept and later calls answer from
// `exit_status_`. The lock is held even while blocking, which stalls the reader; both blocking
// calls come right after a SIGKILL.
bool ChildProcess::reap(bool block) {
  std::lock_guard lock(mutex_);
  if (exit_status_) return true;
  int wait_status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &wait_status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return false;
  exit_status_ = status_code(wait_status);
  changed_.notify_all();
  return true;
}

std::string ChildProcess::output(Stream stream) const {
  std::lock_guard lock(mutex_);
  return stream == Stream::out ? out_ : err_;
}

Result<std::string> ChildProcess::wait_for_line(Stream stream, std::string_view needle,
                                                std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Must come before the lock: `reap` takes the same mutex, which is not recursive.
    reap(false);
    std::unique_lock lock(mutex_);
    const std::string& text = stream == Stream::out ? out_ : err_;
    // Only whole lines count, so a line that is still being written is not cut.
    const size_t complete = text.rfind('\n');
    const size_t pos = text.find(needle);
    if (pos != std::string::npos && complete != std::string::npos && pos < complete) return line_at(text, pos);
    // The exit alone is not enough, since the reader may still have the child's last output to
    // take from the pipes.
    if (exit_status_ && streams_closed_) return fail("exited (" + std::to_string(*exit_status_) + "): " + text);
    if (Clock::now() >= deadline) return fail("timed out: " + text);
    // The child's exit is noticed by polling; output wakes the wait at once.
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

// Looks at least once, so a timeout of 0 still gives the status of a child that has ended. It does
// not wait for the streams, so the last output may be stored later.
Result<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reap(false)) {
    if (Clock::now() >= deadline) return fail("timed out");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard lock(mutex_);
  return *exit_status_;
}

// Signals the child alone, not its group as `stop` does. Reaping first avoids signalling a pid
// that was already collected.
Status ChildProcess::send_signal(int signal) {
  if (reap(false)) return fail("already exited");
  if (kill(pid_, signal) != 0) return fail(std::string("kill: ") + std::strerror(errno));
  return {};
}

// A child that has already ended gets no signal, and its status is returned. If it ends within
// `grace`, what remains of its group is left to the destructor.
Result<int> ChildProcess::stop(std::chrono::milliseconds grace) {
  if (!reap(false)) kill(-pid_, SIGTERM);
  auto code = wait_exit(grace);
  if (code) return code;
  kill(-pid_, SIGKILL);
  reap(true);
  std::lock_guard lock(mutex_);
  return *exit_status_;
}

std::string command_output(const std::string& command) {
  std::string out;
  // Exported in a statement of its own, the locale reaches every program in `command`, such as
  // both sides of a pipeline.
  const std::string in_utf8 = "LC_ALL=C.UTF-8; export LC_ALL; " + command;
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(in_utf8.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, got);
  return out;
}

Result<std::string> app_executable() {
  const char* path = std::getenv("ORVEX_APP");
  if (path == nullptr || *path == '\0') return fail("ORVEX_APP is not set: the application target is not built");
  return std::string(path);
}

// Needs both signs: the scratch variable, and a mount on `/etc/hosts`, read from the fifth field
// of the mount table's lines.
bool inside_run_e2e() {
  if (std::getenv("ORVEX_E2E_SCRATCH") == nullptr) return false;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    fields >> id >> parent >> device >> root >> mount_point;
    if (mount_point == "/etc/hosts") return true;
  }
  return false;
}

Result<std::string> take_screenshot(std::string_view name) {
  const char* dir = std::getenv("ORVEX_TEST_OUTPUT");
  std::filesystem::path folder = dir != nullptr && *dir != '\0' ? dir : "test-output";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("cannot create " + folder.string() + ": " + error.message());
  const std::string file = (folder / (std::string(name) + ".png")).string();
  auto import = ChildProcess::start({"import", {"-window", "root", file}, {}, {}, "import"});
  if (!import) return fail(import.error());
  auto code = (*import)->wait_exit(std::chrono::seconds(20));
  if (!code) return fail("import: " + code.error());
  if (*code != 0) return fail("import failed: " + (*import)->output(Stream::err));
  return file;
}

}  // namespace orvex::e2e
