// Folders of our own inside a folder that every user may write to (the
// shared temporary folder): whoever comes first picks the name, so a folder
// found there is taken only when it is a real folder (not a link) that
// belongs to this user, and it is kept at mode 0700.
#pragma once

#include <filesystem>
#include <string>

#include "orvex/result.h"

namespace orvex::os {

enum class FolderRefusal {
  system_error,   // a call failed; `text` is the system's error text
  not_a_folder,   // a link, a file or anything else that is no folder
  another_owner,  // a folder that belongs to another user
};

struct FolderError {
  FolderRefusal refusal = FolderRefusal::system_error;
  std::string text;
};

using FolderStatus = Result<void, FolderError>;

// Creates `folder` with mode 0700 when it is missing (its parent must exist),
// then checks it as check_owner_only_folder does. On Windows the folder is
// created when missing and nothing more: the temporary folder is the user's.
FolderStatus make_owner_only_folder(const std::filesystem::path& folder);

// Refuses `folder` unless it is a folder of this user, links not followed;
// one left open to others (or otherwise not 0700) is set back to 0700,
// through the folder that was checked.
FolderStatus check_owner_only_folder(const std::filesystem::path& folder);

}  // namespace orvex::os
