// Safe use of the sign-in directory when it lies in the shared temporary
// folder, where another local user could create it first or plant files in
// it: there it is created with mode 0700, used only while it is a real
// directory owned by this user, and set back to 0700 when it was left open
// to others (another application may have made it with a loose umask). A
// directory elsewhere (the per-user runtime directory, or one named by
// ORVEX_SIGNIN_DIR) is used as it stands. Wherever the directory is, its
// files are opened without following a symbolic link in their place.
#pragma once

#include <filesystem>

#include "orvex/result.h"

namespace orvex::signin {

bool is_in_shared_temporary_folder(const std::filesystem::path& directory);

// Creates the directory with its missing parents and checks it.
Status prepare_signin_dir(const std::filesystem::path& directory);

// Checks an existing directory before its files are read.
Status check_signin_dir(const std::filesystem::path& directory);

// Extra open(2) flags for the files in the directory (O_NOFOLLOW); 0 on
// Windows.
int signin_file_open_flags();

#ifndef _WIN32
// Whether an opened file of the directory may be read or written: a regular
// file (a FIFO or a device would block or mislead its reader), and in the
// shared temporary folder one of this user.
bool is_usable_signin_file(const std::filesystem::path& directory, int fd);
#endif

}  // namespace orvex::signin
