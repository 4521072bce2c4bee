// The gnome-keyring daemons of a test's own keyring session
// (tests/support/with-keyring), found by the home folder they serve, so that
// a test can stop, continue or kill them.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvex::testing_support {

inline std::string proc_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The keyring daemons that serve this run's home folder.
inline std::vector<pid_t> keyring_daemons() {
  const char* home_value = std::getenv("HOME");
  if (!home_value) return {};
  const std::string home = std::string("HOME=") + home_value;
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (proc_file_text(entry.path() / "comm") != "gnome-keyring-d\n") continue;
    const std::string environ = proc_file_text(entry.path() / "environ");
    if (environ.find(std::string(1, '\0') + home + '\0') == std::string::npos && !environ.starts_with(home + '\0'))
      continue;
    found.push_back(std::stoi(name));
  }
  return found;
}

// How many sessions the run's Secret Service holds for its clients: the
// objects below its session path, as its introspection lists them. -1 when
// it cannot be asked.
inline int secret_service_session_count() {
  FILE* pipe = ::popen("gdbus introspect --session --dest org.freedesktop.secrets "
                       "--object-path /org/freedesktop/secrets/session 2>/dev/null",
                       "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  if (::pclose(pipe) != 0) return -1;
  // The listing opens with the session path's own node; each session is a
  // child node below it.
  int nodes = 0;
  for (std::size_t at = text.find("node "); at != std::string::npos; at = text.find("node ", at + 1)) ++nodes;
  return nodes - 1;
}

}  // namespace orvex::testing_support
