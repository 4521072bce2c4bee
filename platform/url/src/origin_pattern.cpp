#include "url/origin_pattern.h"

#include <algorithm>

#include "host.h"
#include "percent_encode.h"

namespace orvex::url {

namespace {

using detail::EncodeSet;

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

Unexpected<std::string> refuse(std::string_view reason) {
  return fail("origin pattern: " + std::string(reason));
}

// Characters that URL-pattern syntax gives a meaning other than themselves
// and that these patterns do not support.
constexpr bool is_unsupported_syntax(char c) {
  // Square brackets are not listed, so an IPv6 host such as [::1] gets through to the host parser.
  return c == '(' || c == ')' || c == '{' || c == '}' || c == '\\' || c == '+';
}

struct Pieces {
  std::string_view scheme, host, port, path, query, fragment;
  bool has_port = false;
};

// Cuts the fragment off first, then the query, then the path, so a '?' inside a fragment or a '/'
// inside a query stays with its part. The pieces are views into `text`, which must outlive them.
Result<Pieces> split(std::string_view text) {
  Pieces pieces;
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return refuse("expected scheme://host");
  pieces.scheme = text.substr(0, separator);
  std::string_view rest = text.substr(separator + 3);
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    pieces.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    if (question > 0 && rest[question - 1] == '*') return refuse("'*?' is ambiguous");
    pieces.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  const std::size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    pieces.path = rest.substr(slash);
    rest = rest.substr(0, slash);
  }
  if (rest.find('@') != std::string_view::npos) return refuse("user information is not supported");
  const std::size_t bracket = rest.rfind(']');
  // The search starts at the last ']' so that colons inside an IPv6 address are not taken for the
  // port: in "[::1]:8080" the bracket is at 4 and the colon found is at 5.
  const std::size_t colon = rest.find(':', bracket == std::string_view::npos ? 0 : bracket);
  if (colon != std::string_view::npos) {
    pieces.has_port = true;
    pieces.port = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
  }
  pieces.host = rest;
  return pieces;
}

Result<std::string> compile_scheme(std::string_view scheme) {
  // '*' can only stand for the whole scheme; "http*" is refused by the loop below.
  if (scheme == "*") return std::string("*");
  if (scheme.empty() || !is_alpha(scheme[0])) return refuse("bad scheme");
  std::string out;
  for (char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return refuse("bad scheme");
    out.push_back(to_lower(c));
  }
  return out;
}

Result<std::string> compile_host(std::string_view host, std::string_view scheme) {
  if (host.empty()) return refuse("missing host");
  std::string out;
  if (host.find('*') == std::string_view::npos) {
    // A host without wildcards takes the parser's own route, so it ends up in the same
    // serialization as the hostname it is compared with.
    if (!detail::parse_host(host, !is_special_scheme(scheme), out)) return refuse("bad host");
    return out;
  }
  for (char c : host) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '*') {
      return refuse("unsupported character in a wildcard host");
    }
    out.push_back(to_lower(c));
  }
  return out;
}

Result<std::string> compile_port(const Pieces& pieces, std::string_view scheme) {
  // An empty port pattern matches only URLs that show no port, which includes those on their
  // scheme's default port.
  if (!pieces.has_port || pieces.port.empty()) return std::string();
  if (pieces.port == "*") return std::string("*");
  unsigned value = 0;
  for (char c : pieces.port) {
    if (!is_digit(c)) return refuse("bad port");
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps `value` from overflowing on a long run of digits.
    if (value > 65535) return refuse("bad port");
  }
  if (static_cast<int>(value) == default_port(scheme)) return std::string();
  return std::to_string(value);
}

// A literal part, encoded the way the parser encodes that component; '*'
// is in none of these sets, so the wildcards survive.
std::string compile_literal(std::string_view part, EncodeSet set) {
  // A missing part places no restriction on the URL, and a bare '?' or '#' counts as missing.
  if (part.empty()) return "*";
  std::string out;
  detail::append_encoded(out, part, set);
  return out;
}

}  // namespace

// Greedy match that backtracks only to the latest '*', letting it swallow one more byte on each
// mismatch. With "a*bc" and "abbc", 'b' matches at 1, 'c' fails at 2, so the text resumes at 2 and
// "bc" fits.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<OriginPattern> OriginPattern::compile(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), is_unsupported_syntax)) return refuse("unsupported pattern syntax");
  auto pieces = split(text);
  if (!pieces) return fail(pieces.take_error());
  for (std::string_view part : {pieces->path, pieces->query, pieces->fragment}) {
    if (part.find(':') != std::string_view::npos) return refuse("named groups are not supported");
  }
  auto scheme = compile_scheme(pieces->scheme);
  if (!scheme) return fail(scheme.take_error());
  auto host = compile_host(pieces->host, *scheme);
  if (!host) return fail(host.take_error());
  auto port = compile_port(*pieces, *scheme);
  if (!port) return fail(port.take_error());

  OriginPattern pattern;
  pattern.text_ = std::string(text);
  pattern.scheme_ = std::move(*scheme);
  pattern.hostname_ = std::move(*host);
  pattern.port_ = std::move(*port);
  pattern.pathname_ = pieces->path == "/" ? "*" : compile_literal(pieces->path, EncodeSet::path);
  // Reads pattern.scheme_ because `scheme` has been moved from by now.
  const bool special = is_special_scheme(pattern.scheme_);
  pattern.search_ = compile_literal(pieces->query, special ? EncodeSet::special_query : EncodeSet::query);
  pattern.hash_ = compile_literal(pieces->fragment, EncodeSet::fragment);
  return pattern;
}

bool OriginPattern::matches(const Url& url) const {
  // An absent query or fragment is compared as empty text, which "*" also matches.
  const std::string_view query = url.query().value_or(std::string_view{});
  const std::string_view fragment = url.fragment().value_or(std::string_view{});
  return wildcard_match(scheme_, url.scheme()) && wildcard_match(hostname_, url.hostname()) &&
         wildcard_match(port_, url.port()) && wildcard_match(pathname_, url.pathname()) &&
         wildcard_match(search_, query) && wildcard_match(hash_, fragment);
}

}  // namespace orvex::url
