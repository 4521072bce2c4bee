// WHATWG URL parsing and serialization.
//
// A parsed address is one serialized buffer (its href) plus the offsets of
// its components; the getters are views into that buffer.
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

  // Implementation: buffer plus component offsets (see url.cpp).
  struct Components;
  Url();
  ~Url();
  Url(const Url&);
  Url(Url&&) noexcept;
  Url& operator=(const Url&);
  Url& operator=(Url&&) noexcept;

 private:
  friend struct Parser;
  std::string buffer_;
  struct Offsets {
    std::uint32_t scheme_end = 0, username_end = 0, host_start = 0, host_end = 0, port = 0xffffffff,
                  pathname_start = 0, search_start = 0xffffffff, hash_start = 0xffffffff;
  } offsets_;
  bool has_host_ = false;
};

// Parses `input` against an optional base. The error is a short description.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace orvex::url
