#include "os/owner_only_folder.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvex::os {

#ifdef _WIN32

FolderStatus make_owner_only_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directory(folder, error);
  if (error) return fail(FolderError{FolderRefusal::system_error, error.message()});
  return {};
}

FolderStatus check_owner_only_folder(const std::filesystem::path&) { return {}; }

#else

namespace {

Unexpected<FolderError> system_error(int code) { return fail(FolderError{FolderRefusal::system_error, std::strerror(code)}); }

}  // namespace

FolderStatus make_owner_only_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
  return check_owner_only_folder(folder);
}

FolderStatus check_owner_only_folder(const std::filesystem::path& folder) {
  // Opened without following a link, so the checks and the mode change all
  // apply to one and the same folder, even if the name is swapped meanwhile.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(FolderError{FolderRefusal::not_a_folder, {}});
    return system_error(errno);
  }
  struct stat info {};
  FolderStatus status;
  if (::fstat(fd, &info) != 0) status = system_error(errno);
  else if (!S_ISDIR(info.st_mode)) status = fail(FolderError{FolderRefusal::not_a_folder, {}});
  else if (info.st_uid != ::geteuid()) status = fail(FolderError{FolderRefusal::another_owner, {}});
  else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) status = system_error(errno);
  ::close(fd);
  return status;
}

#endif

}  // namespace orvex::os
