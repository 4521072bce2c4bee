/*
 * Looks up the schemes with built-in rules and reads the parts of a parsed address. An address is
 * one string, `buffer_`, with offsets marking its parts, so most accessors cut a view out of it
 * without copying. Those views point into the Url's own buffer and must not outlive it or a change
 * to it. An offset of `npos` marks an absent query or fragment, which differs from an empty one.
 */
#include "url/url.h"

namespace orvex::url {

namespace {

struct SpecialScheme {
  std::string_view name;
  int port;
};

// A port of -1 means special but without a default port. `default_port` also returns -1 for an
// unknown scheme, so use `is_special_scheme` to tell them apart. Names match exactly, in lower
// case.
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) { return find_special(scheme) != nullptr; }

int default_port(std::string_view scheme) {
  const SpecialScheme* special = find_special(scheme);
  return special ? special->port : -1;
}

Url::Url() = default;
Url::~Url() = default;
Url::Url(const Url&) = default;
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(const Url&) = default;
Url& Url::operator=(Url&&) noexcept = default;

// `end` is exclusive and must not be below `start`: the unsigned difference would wrap and the
// view would run to the end of the buffer.
std::string_view Url::slice(std::uint32_t start, std::uint32_t end) const {
  return std::string_view(buffer_).substr(start, end - start);
}

std::string_view Url::href() const { return buffer_; }
std::string_view Url::protocol() const { return slice(0, offsets_.scheme_end + 1); }
std::string_view Url::scheme() const { return slice(0, offsets_.scheme_end); }
std::string_view Url::username() const { return slice(offsets_.username_start, offsets_.username_end); }
std::string_view Url::password() const { return slice(offsets_.password_start, offsets_.password_end); }
// Runs through `port_end`, so it takes in the colon and the port that `hostname` leaves out.
std::string_view Url::host() const { return slice(offsets_.host_start, offsets_.port_end); }
std::string_view Url::hostname() const { return slice(offsets_.host_start, offsets_.host_end); }
std::string_view Url::port() const { return slice(offsets_.port_start, offsets_.port_end); }
std::string_view Url::pathname() const { return slice(offsets_.pathname_start, offsets_.pathname_end); }
bool Url::has_host() const { return has_host_; }
bool Url::is_special() const { return special_; }
bool Url::has_opaque_path() const { return opaque_path_; }

std::string_view Url::search() const {
  // A lone "?" has length 1 and reads as empty here, while `query` returns an empty view for it
  // rather than nullopt.
  if (offsets_.search_start == npos || offsets_.search_end - offsets_.search_start <= 1) return {};
  return slice(offsets_.search_start, offsets_.search_end);
}

std::string_view Url::hash() const {
  if (offsets_.hash_start == npos || buffer_.size() - offsets_.hash_start <= 1) return {};
  return std::string_view(buffer_).substr(offsets_.hash_start);
}

std::optional<std::string_view> Url::query() const {
  if (offsets_.search_start == npos) return std::nullopt;
  return slice(offsets_.search_start + 1, offsets_.search_end);
}

std::optional<std::string_view> Url::fragment() const {
  if (offsets_.hash_start == npos) return std::nullopt;
  return std::string_view(buffer_).substr(offsets_.hash_start + 1);
}

std::optional<std::uint16_t> Url::port_number() const {
  if (offsets_.port < 0) return std::nullopt;
  return static_cast<std::uint16_t>(offsets_.port);
}

std::string Url::origin() const {
  const std::string_view name = scheme();
  if (name == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (name == "file" || !special_) return "null";
  std::string out;
  out.reserve(name.size() + 3 + host().size());
  out += name;
  out += "://";
  out += host();
  return out;
}

}  // namespace orvex::url
