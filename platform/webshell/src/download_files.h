// Where a download is saved: a cleaned name that no existing file has, the
// file created exclusively so that no other download can take the name.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "orvex/result.h"

namespace orvex::webshell {

// The server's suggested name without path separators, control characters
// and leading dots (or blanks); "download" when nothing is left.
std::string clean_download_name(std::string_view suggested);

// "law-1402.pdf" with the number 1 is "law-1402 (1).pdf"; 0 is the name itself.
std::string numbered_name(std::string_view name, int number);

// A file reserved for one download: created empty by us, never another's.
struct ReservedFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// Creates the first free name of `name`, "name (1)", "name (2)", ... in
// `folder`, with O_EXCL; a name whose partial file (`partial_suffix`
// appended) exists is not free either.
Result<ReservedFile> reserve_download_file(const std::string& folder, std::string_view name,
                                           std::string_view partial_suffix);

// Removes the reserved file if it is still the one we created (a download
// that failed or was cancelled before it was moved into place).
void remove_reserved_file(const ReservedFile& file);

}  // namespace orvex::webshell
