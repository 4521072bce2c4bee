#include "private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvex::webshell {

Status make_private_folder(const std::string& path) {
  std::error_code ignored;
  // Parents are ordinary folders (~/.local/share and the like); only our own is private.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(path + ": " + std::strerror(errno));
  // A link the user made to a folder elsewhere is followed; the mode is set
  // through the descriptor, so that it applies to the folder that was checked.
  int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return fail(path + ": " + std::strerror(errno));
  struct stat status {};
  Status result;
  if (fstat(folder, &status) != 0)
    result = fail(path + ": " + std::strerror(errno));
  else if (status.st_uid != geteuid())
    result = fail(path + ": the folder belongs to another user");
  else if ((status.st_mode & 07777) != 0700 && fchmod(folder, 0700) != 0)
    result = fail(path + ": " + std::strerror(errno));
  close(folder);
  return result;
}

}  // namespace orvex::webshell
