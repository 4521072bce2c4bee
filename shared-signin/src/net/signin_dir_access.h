// Safe use of the sign-in directory when it lies in the shared temporary
// folder, where another local user could create it first or plant links in
// it: there it is created with mode 0700, used only while it is a real
// directory owned by this user, and its files are opened without following
// symbolic links. A directory elsewhere (the per-user runtime directory, or
// one named by ORVEX_SIGNIN_DIR) is used as it stands.
#pragma once

#include <filesystem>

#include "orvex/result.h"

namespace orvex::signin {

bool is_in_shared_temporary_folder(const std::filesystem::path& directory);

// Creates the directory with its missing parents and checks it.
Status prepare_signin_dir(const std::filesystem::path& directory);

// Checks an existing directory before its files are read.
Status check_signin_dir(const std::filesystem::path& directory);

// Extra open(2) flags for the files in the directory (O_NOFOLLOW where the
// directory is guarded); 0 on Windows.
int signin_file_open_flags(const std::filesystem::path& directory);

}  // namespace orvex::signin
