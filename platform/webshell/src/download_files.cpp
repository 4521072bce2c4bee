/*
 * Turns a suggested download name into a usable file name and claims it in a folder by creating an
 * empty file there. The reservation records the file's device and inode, so that a later removal
 * can tell the reserved file from another one that has since taken its path.
 */
#include "download_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvex::webshell {
namespace {

// Well below NAME_MAX (255 bytes), leaving room for " (n)" and the partial suffix.
constexpr std::size_t kMaxNameBytes = 200;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Cuts `name` to at most `limit` bytes at a UTF-8 character boundary.
std::string cut_utf8(std::string name, std::size_t limit) {
  if (name.size() <= limit) return name;
  // The byte at the cut is the first one dropped; if it continues a character, the cut moves back
  // to that character's lead byte. A three-byte character at bytes 199 to 201 with limit 200 is
  // dropped whole.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
  return name;
}

// Where " (n)" goes: before the extension, unless the dot begins the name.
std::size_t extension_at(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

bool exists(const std::string& path) {
  struct stat status {};
  // lstat does not follow links, so a dangling link counts as existing. An error other than ENOENT
  // also counts as taken.
  return lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

}  // namespace

std::string clean_download_name(std::string_view suggested) {
  std::string name;
  for (char c : suggested)
    if (c != '/' && c != '\\' && !is_control(static_cast<unsigned char>(c))) name.push_back(c);
  // Slashes are already gone, so "../x.pdf" arrives as "..x.pdf" and leaves as "x.pdf"; the result
  // never starts with a dot.
  std::size_t start = name.find_first_not_of(". ");
  name = start == std::string::npos ? std::string() : name.substr(start);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return "download";
  std::size_t at = extension_at(name);
  std::string extension = name.substr(at);
  if (extension.size() > kMaxNameBytes / 2) extension.clear();
  // Only the stem is shortened: with ".pdf" it may keep 196 bytes. An extension over 100 bytes was
  // dropped above.
  return cut_utf8(name.substr(0, at), kMaxNameBytes - extension.size()) + extension;
}

std::string numbered_name(std::string_view name, int number) {
  if (number == 0) return std::string(name);
  std::size_t at = extension_at(name);
  return std::string(name.substr(0, at)) + " (" + std::to_string(number) + ")" + std::string(name.substr(at));
}

Result<ReservedFile> reserve_download_file(const std::string& folder, std::string_view name,
                                           std::string_view partial_suffix) {
  for (int number = 0; number < 10000; ++number) {
    std::string path = folder + "/" + numbered_name(name, number);
    // A leftover or running partial file also blocks its number, even when the final name is free.
    if (exists(path + std::string(partial_suffix))) continue;
    // O_EXCL makes the check and the creation one step, so two downloads cannot claim the same
    // name; the loser gets EEXIST and tries the next number.
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) {
      if (errno == EEXIST) continue;
      return fail(path + ": " + std::strerror(errno));
    }
    struct stat status {};
    int stat_failed = fstat(file, &status);
    close(file);
    if (stat_failed != 0) return fail(path + ": " + std::strerror(errno));
    return ReservedFile{path, status.st_dev, status.st_ino};
  }
  return fail(folder + ": no free name for " + std::string(name));
}

void remove_reserved_file(const ReservedFile& file) {
  struct stat status {};
  if (lstat(file.path.c_str(), &status) != 0) return;
  if (status.st_dev == file.device && status.st_ino == file.inode) unlink(file.path.c_str());
}

}  // namespace orvex::webshell
