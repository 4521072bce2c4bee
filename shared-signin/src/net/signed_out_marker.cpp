#include "shared_signin/signed_out_marker.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string>

#include "orvex/utf8.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/unicode_text.h"
#include "signin_dir_access.h"

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvex::signin {
namespace {

// A marker is a few bytes; anything much longer is not one.
constexpr std::size_t kMaxMarkerBytes = 4096;

std::optional<std::string> read_small_file(const std::filesystem::path& directory, const std::filesystem::path& path) {
#ifdef _WIN32
  (void)directory;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxMarkerBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
#else
  // Never blocks: a FIFO in the marker's place opens at once and is refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | signin_file_open_flags());
  if (fd < 0) return std::nullopt;
  if (!is_usable_signin_file(directory, fd)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[1024];
  ssize_t got = 0;
  while (text.size() <= kMaxMarkerBytes && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (got < 0) return std::nullopt;
#endif
  if (text.size() > kMaxMarkerBytes) return std::nullopt;
  return text;
}

void write_small_file(const std::filesystem::path& directory, const std::filesystem::path& path,
                      const std::string& text) {
#ifdef _WIN32
  (void)directory;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
#else
  // The sign-out writes this while it holds the device lock, so the open
  // must not block (a FIFO without a reader fails at once) and only a
  // regular file is truncated and written; anything else is left alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | signin_file_open_flags(), 0644);
  if (fd < 0) return;
  if (is_usable_signin_file(directory, fd) && ::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
  }
  ::close(fd);
#endif
}

}  // namespace

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  text = trim_unicode_white_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Parsed with its sign so that the smallest value fits.
  std::string digits = negative ? "-" : "";
  digits.append(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::int64_t read_signed_out_at(const std::filesystem::path& directory) {
  if (!check_signin_dir(directory)) return 0;
  const auto text = read_small_file(directory, directory / kMarkerFileName);
  if (!text || !utf8::is_valid(*text)) return 0;
  return parse_signed_decimal(*text).value_or(0);
}

std::int64_t next_signed_out_at(std::int64_t now, std::int64_t previous) {
  const std::int64_t after_previous = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
  return std::max(now, after_previous);
}

void advance_signed_out_at(const std::filesystem::path& directory) {
  // Without a usable directory the marker is not written: a planted one in
  // the shared temporary folder must not receive it.
  if (!prepare_signin_dir(directory)) return;
  const std::int64_t value = next_signed_out_at(now_ms(), read_signed_out_at(directory));
  write_small_file(directory, directory / kMarkerFileName, std::to_string(value) + "\n");
}

}  // namespace orvex::signin
