#include "signin_dir_access.h"

#include <cerrno>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvex::signin {

#ifdef _WIN32

Status prepare_signin_dir(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return fail(error.message());
  return {};
}

Status check_signin_dir(const std::filesystem::path&) { return {}; }

int signin_file_open_flags() { return 0; }

#else

namespace {

Status check_owned_directory(const std::filesystem::path& directory) {
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) return fail(std::strerror(errno));
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) return fail("sign-in directory is not a directory");
  if (info.st_uid != ::geteuid()) return fail("sign-in directory belongs to another user");
  // Open to others, anyone could plant a lock (every sign-in busy) or bump
  // the marker (every application forgets its browsing data again).
  if ((info.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) return fail(std::strerror(errno));
  return {};
}

}  // namespace

Status prepare_signin_dir(const std::filesystem::path& directory) {
  if (!is_in_shared_temporary_folder(directory)) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return fail(error.message());
    return {};
  }
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  return check_owned_directory(directory);
}

Status check_signin_dir(const std::filesystem::path& directory) {
  if (!is_in_shared_temporary_folder(directory)) return {};
  return check_owned_directory(directory);
}

int signin_file_open_flags() { return O_NOFOLLOW; }

bool is_usable_signin_file(const std::filesystem::path& directory, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return info.st_uid == ::geteuid() || !is_in_shared_temporary_folder(directory);
}

#endif

}  // namespace orvex::signin
