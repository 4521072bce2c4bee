// Starting the program under test (the application, or a test's own helper
// program) from an end-to-end test: arguments, environment, captured output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "orvex/result.h"

namespace orvex::e2e {

struct LaunchSpec {
  std::string program;
  std::vector<std::string> args;
  // Added to (or replacing in) the test's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  // Prefix of the child's lines echoed to the test's stderr; empty: program's name.
  std::string label;
};

enum class Stream { out, err };

// A running child in its own process group. Its stdout and stderr are read
// continuously (so it never blocks on a full pipe), kept, and echoed to the
// test's stderr. The destructor kills the whole group if it still runs.
class ChildProcess {
 public:
  static Result<std::unique_ptr<ChildProcess>> start(const LaunchSpec& spec);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string output(Stream stream) const;

  // The first whole line holding `needle`, waiting for it until `timeout`.
  // Fails with "timed out" or "exited" (the output so far follows the reason).
  Result<std::string> wait_for_line(Stream stream, std::string_view needle, std::chrono::milliseconds timeout);

  // Exit code, or 128 + signal number; "timed out" when still running.
  Result<int> wait_exit(std::chrono::milliseconds timeout);
  Status send_signal(int signal);
  // SIGTERM, then SIGKILL after `grace`; the exit status.
  Result<int> stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

 private:
  ChildProcess(pid_t pid, int out_fd, int err_fd, std::string label);
  void read_loop(int out_fd, int err_fd, int stop_fd);
  bool reap(bool block);

  pid_t pid_;
  std::string label_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool streams_closed_ = false;
  std::optional<int> exit_status_;
  int stop_reader_[2] = {-1, -1};  // a byte here ends the reader, even if a daemon keeps the pipes open
  std::thread reader_;
};

// The application executable (ORVEX_APP, which the build sets for e2e tests).
Result<std::string> app_executable();

// What a shell command of the test's own (a tool such as xprop) writes to its
// standard output; "" when it cannot be started. The command runs in the
// C.UTF-8 locale, whatever the test's: tools such as xprop write text they
// cannot show in the locale's character set as octal escapes.
std::string command_output(const std::string& command);

// True inside run-e2e's namespaces, where the hosts file is the run's own
// mount and the network namespace the run's own: only there may a test
// rewrite /etc/hosts or change the kernel's network settings.
bool inside_run_e2e();

// `import -window root` into $ORVEX_TEST_OUTPUT/<name>.png; the file's path.
Result<std::string> take_screenshot(std::string_view name);

}  // namespace orvex::e2e
