// WHATWG URL parsing and serialization.
//
// A parsed address is one serialized buffer (its href) plus the offsets of
// its components; the getters are views into that buffer:
//
//   https://user:pass@example.com:1234/foo/bar?baz#quux
//        |  |   |    |          |    |       |   |
//        |  |   |    host_start |    |       |   hash_start
//        |  |   password_start  |    |       search_start
//        |  username_start      |    pathname_start
//        scheme_end             host_end (port_start is one further)
//
// Every component is a [start, end) range; an absent query or fragment has
// start == npos. A URL without a host but with a path that begins with an
// empty segment serializes as "scheme:/.//path"; pathname_start then skips
// the "/." so that pathname() stays the path itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvex/result.h"

namespace orvex::url {

class Url {
 public:
  std::string_view href() const;
  std::string origin() const;          // serialized origin ("null" for opaque origins)
  std::string_view protocol() const;   // scheme followed by ':'
  std::string_view scheme() const;     // scheme without ':'
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;       // hostname plus ":port" when a port is set
  std::string_view hostname() const;
  std::string_view port() const;       // empty when the default port or none
  std::string_view pathname() const;
  std::string_view search() const;     // "" or "?query"
  std::string_view hash() const;       // "" or "#fragment"
  bool has_host() const;
  bool is_special() const;
  std::optional<std::uint16_t> port_number() const;

  // Query and fragment without their leading '?' / '#'; absent when the
  // address has none (an empty one is present and empty).
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  bool has_opaque_path() const;

  Url();
  ~Url();
  Url(const Url&);
  Url(Url&&) noexcept;
  Url& operator=(const Url&);
  Url& operator=(Url&&) noexcept;

 private:
  friend struct Parser;
  friend struct FastPath;
  static constexpr std::uint32_t npos = 0xffffffff;
  std::string_view slice(std::uint32_t start, std::uint32_t end) const;

  std::string buffer_;
  struct Offsets {
    std::uint32_t scheme_end = 0;
    std::uint32_t username_start = 0, username_end = 0;
    std::uint32_t password_start = 0, password_end = 0;
    std::uint32_t host_start = 0, host_end = 0;
    std::uint32_t port_start = 0, port_end = 0;
    std::uint32_t pathname_start = 0, pathname_end = 0;
    std::uint32_t search_start = npos, search_end = npos;  // search_start at '?'
    std::uint32_t hash_start = npos;                       // at '#'
    std::int32_t port = -1;                                 // -1: no port
  } offsets_;
  bool has_host_ = false;
  bool special_ = false;
  bool opaque_path_ = false;
};

// Parses `input` against an optional base. The error is a short description.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Default port of a special scheme, or -1 (none, or not special).
int default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace orvex::url
