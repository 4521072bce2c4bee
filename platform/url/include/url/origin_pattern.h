// Origin patterns: URL patterns in constructor-string form, limited to what
// a capability's remote origins use: literal components with `*`
// wildcards, such as "https://app.orvex.ir" or "https://*.orvex.ir".
//
// The text is completed before it is compiled: user name and password match
// anything; a port left out (with a host given) is the empty port, so only
// the scheme's default port matches; a path that is absent, empty or "/",
// and a query or fragment that is absent or empty, match anything. A `*`
// matches any run of characters (dots included in a host), the empty run
// too. Other URL-pattern syntax (groups, regular expressions, modifiers,
// escapes, user information) is refused when compiling.
#pragma once

#include <string>
#include <string_view>

#include "orvex/result.h"
#include "url/url.h"

namespace orvex::url {

class OriginPattern {
 public:
  static Result<OriginPattern> compile(std::string_view text);

  // Matches the parsed address component by component; allocates nothing.
  bool matches(const Url& url) const;

  const std::string& text() const { return text_; }

  // The compiled components, in canonical URL form; "*" matches anything.
  const std::string& protocol() const { return scheme_; }
  const std::string& hostname() const { return hostname_; }
  const std::string& port() const { return port_; }
  const std::string& pathname() const { return pathname_; }
  const std::string& search() const { return search_; }
  const std::string& hash() const { return hash_; }

 private:
  std::string text_;
  std::string scheme_, hostname_, port_, pathname_, search_, hash_;
};

// True when `pattern` (with `*` matching any run) covers all of `text`.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace orvex::url
