#include "signin_dir_access.h"

#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "os/owner_only_folder.h"

namespace orvex::signin {

namespace {

// Open to others, anyone could plant a lock (every sign-in busy) or bump the
// marker (every application forgets its browsing data again): the folder
// helper closes it again.
Status as_signin_status(const os::FolderStatus& status) {
  if (status) return {};
  switch (status.error().refusal) {
    case os::FolderRefusal::not_a_folder: return fail("sign-in directory is not a directory");
    case os::FolderRefusal::another_owner: return fail("sign-in directory belongs to another user");
    case os::FolderRefusal::system_error: break;
  }
  return fail(status.error().text);
}

}  // namespace

Status prepare_signin_dir(const std::filesystem::path& directory) {
  if (!is_in_shared_temporary_folder(directory)) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return fail(error.message());
    return {};
  }
  return as_signin_status(os::make_owner_only_folder(directory));
}

Status check_signin_dir(const std::filesystem::path& directory) {
  if (!is_in_shared_temporary_folder(directory)) return {};
  return as_signin_status(os::check_owner_only_folder(directory));
}

#ifdef _WIN32

int signin_file_open_flags() { return 0; }

#else

int signin_file_open_flags() { return O_NOFOLLOW; }

bool is_usable_signin_file(const std::filesystem::path& directory, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return info.st_uid == ::geteuid() || !is_in_shared_temporary_folder(directory);
}

#endif

}  // namespace orvex::signin
