/*
 * Works on path text by cutting it at slashes and rebuilding it. Joining and resolving first glue
 * their parts together and leave the cleanup of dots and repeated slashes to normalization, while
 * the functions that take a path apart drop trailing slashes first and leave dot segments as they
 * are.
 */
#include "core_paths.h"

namespace orvex::webshell::core_paths {
namespace {

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    // Empty pieces are dropped, so "/a//b/" gives "a" and "b"; the caller has to remember the
    // leading slash itself.
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  bool absolute = is_absolute(path);
  std::vector<std::string_view> kept;
  for (std::string_view part : split(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." cancels the segment before it, but not an earlier kept "..": "a/../../b" becomes
      // "../b". At the root there is nothing to climb, so "/../a" becomes "/a".
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(part);  // a relative path may climb above its start
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  // An absolute part does not restart the path here: "a" and "/b" give "a/b".
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path(cwd);
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // From "/home", the parts "a", "/b", "c" end as "/b/c".
    path = is_absolute(part) ? part : path + "/" + part;
  }
  return normalize(path);
}

std::string basename(std::string_view path, std::optional<std::string_view> ext) {
  path = strip_trailing_slashes(path);
  if (path == "/") return "";
  std::size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The name must be longer than the extension, so ".txt" with ext ".txt" stays whole.
  if (ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext)) base.remove_suffix(ext->size());
  return std::string(base);
}

std::string dirname(std::string_view path) {
  path = strip_trailing_slashes(path);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // Strips again because slashes may repeat before the last segment: "/a//b" gives "/a".
  return std::string(strip_trailing_slashes(path.substr(0, slash)));
}

std::string extname(std::string_view path) {
  std::string base = basename(path);
  std::size_t dot = base.rfind('.');
  // A dot that begins the name marks no extension, so ".profile" has none.
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

}  // namespace orvex::webshell::core_paths
