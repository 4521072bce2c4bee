// The fast path for the common shape of address: a special scheme followed
// by an authority ("https://user@host:port/path?query#fragment", and file
// addresses with a host or none). It writes straight into the Url's one
// buffer, reserved from the input's length, in one pass over the input. It
// either gives exactly what the state machine gives or declines and leaves
// the address to it: at anything the input cleaning would change (tabs,
// newlines, ill-formed UTF-8, leading or trailing blanks), at every failure,
// and at a drive letter in a file address's host.
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "host.h"
#include "orvex/utf8.h"
#include "parse_internal.h"
#include "percent_encode.h"
#include "url/url.h"
#include "url_chars.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ORVEX_URL_SSE2 1
#endif

namespace orvex::url {

using detail::EncodeSet;
using detail::is_alpha;
using detail::is_digit;
using detail::is_double_dot;
using detail::is_drive_letter;
using detail::is_scheme_char;
using detail::is_single_dot;
using detail::to_lower;

namespace {

constexpr std::size_t kDecline = std::string_view::npos;

constexpr bool is_slash(char c) { return c == '/' || c == '\\'; }  // special schemes take both

struct SpecialScheme {
  std::string_view name;
  int default_port;
};

constexpr SpecialScheme kSchemes[] = {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", -1}};

// The special scheme that `text` names in any case, or none.
const SpecialScheme* find_special_scheme(std::string_view text) {
  if (text.size() < 2 || text.size() > 5) return nullptr;
  char lower[5];
  for (std::size_t k = 0; k < text.size(); ++k) lower[k] = to_lower(static_cast<unsigned char>(text[k]));
  const std::string_view name(lower, text.size());
  for (const auto& scheme : kSchemes) {
    if (scheme.name == name) return &scheme;
  }
  return nullptr;
}

// What a byte does in an authority and in a path.
enum ByteClass : std::uint8_t { kPlain, kEncoded, kSegmentEnd, kPathEnd, kAtSign, kColon, kBracket, kNonAscii };

constexpr std::array<std::uint8_t, 256> make_path_classes() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (c == '/' || c == '\\') table[c] = kSegmentEnd;
    else if (c == '?' || c == '#') table[c] = kPathEnd;
    else if (detail::in_encode_set(static_cast<unsigned char>(c), EncodeSet::path)) table[c] = kEncoded;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> make_authority_classes() {
  std::array<std::uint8_t, 256> table{};
  for (const char c : {'/', '\\', '?', '#'}) table[static_cast<unsigned char>(c)] = kPathEnd;
  table['@'] = kAtSign;
  table[':'] = kColon;
  table['['] = table[']'] = kBracket;
  for (int c = 0x80; c < 0x100; ++c) table[c] = kNonAscii;
  return table;
}

// For the copy of a whole plain path: what needs a closer look is any byte
// to encode, a backslash, and a '/' before '.' or '%' (a dot segment, maybe).
constexpr std::array<std::uint8_t, 256> make_plain_path_classes() {
  std::array<std::uint8_t, 256> table = make_path_classes();
  table['\\'] = kEncoded;
  return table;
}

constexpr std::array<std::uint8_t, 256> kPathClasses = make_path_classes();
constexpr std::array<std::uint8_t, 256> kAuthorityClasses = make_authority_classes();
constexpr std::array<std::uint8_t, 256> kPlainPathClasses = make_plain_path_classes();

#ifdef ORVEX_URL_SSE2

// The printable bytes that the path's encode set holds, and the backslash.
constexpr char kPathStops[] = {'"', '#', '<', '>', '?', '^', '`', '{', '}', '\\'};

constexpr bool path_stops_match_the_set() {
  int printable_members = 0;
  for (int c = 0x21; c <= 0x7e; ++c) printable_members += detail::in_encode_set(static_cast<unsigned char>(c), EncodeSet::path);
  for (const char c : kPathStops) {
    if (c != '\\' && !detail::in_encode_set(static_cast<unsigned char>(c), EncodeSet::path)) return false;
  }
  return printable_members + 1 == static_cast<int>(sizeof kPathStops) && detail::in_encode_set(' ', EncodeSet::path);
}
static_assert(path_stops_match_the_set(), "kPathStops must list the path set's printable bytes");

// Bit k set when byte k of the 16 at `at` ends a plain path or rules it
// out: a byte of the path set ('?' and '#' among them), a backslash, or a
// '.' or '%' right after a '/' (a dot segment, maybe). Reads at[-1] too.
unsigned plain_path_stops(const char* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
  // As signed bytes, everything below 0x21 and every non-ASCII byte is less
  // than 0x21; 0x7f is the one byte above the printable range.
  __m128i hit = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x21)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
  for (const char c : kPathStops) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  const __m128i dot_or_percent = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), _mm_cmpeq_epi8(v, _mm_set1_epi8('%')));
  hit = _mm_or_si128(hit, _mm_and_si128(dot_or_percent, _mm_cmpeq_epi8(before, _mm_set1_epi8('/'))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

#endif

// Appends the encoding of the byte or UTF-8 sequence at in[i] and returns
// the index after it, or kDecline where the input cleaning would have
// changed the input: a tab or newline, or an ill-formed sequence.
std::size_t append_encoded_at(std::string& out, std::string_view in, std::size_t i, EncodeSet set) {
  const auto c = static_cast<unsigned char>(in[i]);
  if (c == '\t' || c == '\n' || c == '\r') return kDecline;
  std::size_t length = 1;
  if (c >= 0x80) {
    const utf8::Sequence sequence = utf8::sequence_at(in, i);
    if (!sequence.valid) return kDecline;
    length = sequence.length;
  }
  for (std::size_t k = 0; k < length; ++k) detail::append_encoded_byte(out, static_cast<unsigned char>(in[i + k]), set);
  return i + length;
}

// Appends in[from..] encoded with `set` up to the first `stop` byte (which
// must be in the set) or the end, by spans of bytes that stay as they are.
// Returns where it stopped, or kDecline.
std::size_t append_encoded_until(std::string& out, std::string_view in, std::size_t from, EncodeSet set,
                                 int stop = -1) {
  for (std::size_t plain = from;;) {
    const std::size_t i = detail::find_in_encode_set(in, plain, set);
    out.append(in.data() + plain, i - plain);
    if (i == in.size() || static_cast<unsigned char>(in[i]) == stop) return i;
    plain = append_encoded_at(out, in, i, set);
    if (plain == kDecline) return kDecline;
  }
}

void append_port(std::string& out, int port) {
  char digits[8];
  const auto written = std::to_chars(digits, digits + sizeof digits, port);
  out.append(digits, written.ptr);
}

}  // namespace

struct FastPath {
  std::string_view in;
  const Url* base;
  Url& url;
  std::string& out;
  std::size_t i = 0;
  const SpecialScheme* scheme = nullptr;

  static bool parse(std::string_view input, const Url* base, Url& url) {
    FastPath parser{input, base, url, url.buffer_};
    return parser.parse();
  }
  bool parse();
  bool skip_slashes();
  bool authority();
  bool userinfo(std::string_view text);
  bool port(std::string_view digits);
  bool file_host(std::string_view text);
  bool path();
  bool copy_plain_path();
  bool append_plain_path(std::size_t end);
  bool query_and_fragment();

  bool is_file() const { return scheme->default_port < 0; }
  // Whether the path written from `path_start` on is a file address's drive
  // alone, which ".." does not remove.
  bool is_drive_only(std::size_t path_start) const {
    const std::string_view path = std::string_view(out).substr(path_start);
    return is_file() && path.size() == 3 && is_drive_letter(path.substr(1), true);
  }
  std::uint32_t here() const { return static_cast<std::uint32_t>(out.size()); }
};

bool FastPath::parse() {
  const std::size_t n = in.size();
  if (n == 0 || !is_alpha(static_cast<unsigned char>(in[0])) || static_cast<unsigned char>(in[n - 1]) <= 0x20) {
    return false;
  }
  while (i < n && is_scheme_char(static_cast<unsigned char>(in[i]))) ++i;
  if (i == n || in[i] != ':') return false;
  scheme = find_special_scheme(in.substr(0, i));
  if (scheme == nullptr) return false;
  out.reserve(n + 16);
  out.append(scheme->name);
  url.offsets_.scheme_end = here();
  out.append("://");
  ++i;
  if (!skip_slashes() || !authority() || !path() || !query_and_fragment()) return false;
  url.has_host_ = true;
  url.special_ = true;
  url.opaque_path_ = false;
  return true;
}

// The slashes after "scheme:". A file address takes the fast path only
// with two (its host follows); other schemes skip any number, except that
// against a base of the same scheme anything but "//" is relative.
bool FastPath::skip_slashes() {
  const std::size_t n = in.size();
  if (is_file()) {
    if (i + 2 > n || !is_slash(in[i]) || !is_slash(in[i + 1])) return false;
    i += 2;
    return true;
  }
  if (base != nullptr && base->scheme() == scheme->name) {
    if (i + 2 > n || in[i] != '/' || in[i + 1] != '/') return false;
  }
  while (i < n && is_slash(in[i])) ++i;
  return true;
}

bool FastPath::authority() {
  const std::size_t start = i, n = in.size();
  std::size_t at_sign = kDecline, colon = kDecline, end = i;
  bool brackets = false, non_ascii = false;
  for (;; ++end) {
    std::uint8_t kind = kPathEnd;
    while (end < n && (kind = kAuthorityClasses[static_cast<unsigned char>(in[end])]) == kPlain) ++end;
    if (end == n || kind == kPathEnd) break;
    if (kind == kAtSign) {
      at_sign = end;
      colon = kDecline;
    } else if (kind == kColon) {
      if (colon == kDecline) colon = end;
    } else {
      brackets |= kind == kBracket;
      non_ascii |= kind == kNonAscii;
    }
  }
  i = end;
  const std::string_view text = in.substr(start, i - start);
  url.offsets_.username_start = url.offsets_.username_end = here();
  url.offsets_.password_start = url.offsets_.password_end = here();
  if (non_ascii && !utf8::is_valid(text)) return false;
  if (is_file()) return file_host(text);
  const std::size_t host_start = at_sign == kDecline ? start : at_sign + 1;
  if (at_sign != kDecline && !userinfo(text.substr(0, at_sign - start))) return false;
  const std::string_view host_and_port = in.substr(host_start, i - host_start);
  std::size_t host_end = colon == kDecline ? host_and_port.size() : colon - host_start;
  if (brackets) {
    // The host ends at the first ':' outside brackets.
    host_end = 0;
    for (bool inside = false; host_end < host_and_port.size(); ++host_end) {
      const char c = host_and_port[host_end];
      if (c == ':' && !inside) break;
      if (c == '[') inside = true;
      if (c == ']') inside = false;
    }
  }
  const std::string_view host = host_and_port.substr(0, host_end);
  if (host.empty()) return false;
  url.offsets_.host_start = here();
  if (!detail::parse_host(host, false, out)) return false;
  url.offsets_.host_end = url.offsets_.port_start = url.offsets_.port_end = here();
  url.offsets_.port = -1;
  return host_end == host_and_port.size() || port(host_and_port.substr(host_end + 1));
}

// Writes "username[:password]@" when either is not empty.
bool FastPath::userinfo(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::string_view username = text.substr(0, colon);
  const std::size_t start = out.size();
  if (append_encoded_until(out, username, 0, EncodeSet::userinfo) == kDecline) return false;
  url.offsets_.username_end = url.offsets_.password_start = url.offsets_.password_end = here();
  if (colon != std::string_view::npos) {
    out.push_back(':');
    const std::size_t password_start = out.size();
    if (append_encoded_until(out, text.substr(colon + 1), 0, EncodeSet::userinfo) == kDecline) return false;
    if (out.size() == password_start) {
      out.pop_back();
    } else {
      url.offsets_.password_start = static_cast<std::uint32_t>(password_start);
      url.offsets_.password_end = here();
    }
  }
  if (out.size() == start) return true;
  out.push_back('@');
  return true;
}

bool FastPath::port(std::string_view digits) {
  if (digits.empty()) return true;
  std::uint32_t value = 0;
  for (const char digit : digits) {
    if (!is_digit(static_cast<unsigned char>(digit))) return false;
    value = value * 10 + static_cast<std::uint32_t>(digit - '0');
    if (value > 65535) return false;
  }
  if (static_cast<int>(value) == scheme->default_port) return true;
  out.push_back(':');
  url.offsets_.port_start = here();
  append_port(out, static_cast<int>(value));
  url.offsets_.port_end = here();
  url.offsets_.port = static_cast<std::int32_t>(value);
  return true;
}

// A file address's host: none, or a domain or address other than
// "localhost"; a drive letter in its place is left to the state machine.
bool FastPath::file_host(std::string_view text) {
  url.offsets_.host_start = here();
  url.offsets_.port = -1;
  if (is_drive_letter(text)) return false;
  if (!text.empty()) {
    if (!detail::parse_host(text, false, out)) return false;
    if (std::string_view(out).substr(url.offsets_.host_start) == "localhost") out.resize(url.offsets_.host_start);
  }
  url.offsets_.host_end = url.offsets_.port_start = url.offsets_.port_end = here();
  return true;
}

// The path, one segment at a time, each written as '/' and its encoding;
// "." and ".." segments are resolved on what is already written.
bool FastPath::path() {
  const std::size_t n = in.size();
  const std::size_t path_start = out.size();
  url.offsets_.pathname_start = here();
  if (i < n && is_slash(in[i])) ++i;
  if (!is_file() && copy_plain_path()) return true;
  for (std::size_t at = i;;) {
    const std::size_t segment_start = out.size();
    out.push_back('/');
    std::uint8_t kind = kPathEnd;
    for (std::size_t plain = at;;) {
      while (at < n && (kind = kPathClasses[static_cast<unsigned char>(in[at])]) == kPlain) ++at;
      out.append(in.data() + plain, at - plain);
      if (at == n) kind = kPathEnd;
      if (kind != kEncoded) break;
      plain = at = append_encoded_at(out, in, at, EncodeSet::path);
      if (at == kDecline) return false;
    }
    const bool last = kind == kPathEnd;
    const std::string_view segment(out.data() + segment_start + 1, out.size() - segment_start - 1);
    // A file path begins with its drive, written "C:" however it came.
    if (is_file() && segment_start == path_start && is_drive_letter(segment)) out[segment_start + 2] = ':';
    if (!segment.empty() && segment.size() <= 6 && (segment[0] == '.' || segment[0] == '%')) {
      const bool up = is_double_dot(segment);
      if (up || is_single_dot(segment)) {
        out.resize(segment_start);
        if (up && out.size() > path_start && !is_drive_only(path_start)) out.resize(out.rfind('/'));
        if (last) out.push_back('/');
      }
    }
    if (last) {
      i = at;
      break;
    }
    ++at;
  }
  url.offsets_.pathname_end = here();
  return true;
}

// The common path, in which every byte stays and no segment is "." or
// "..", is copied whole; false, having written nothing, for any other.
bool FastPath::copy_plain_path() {
  const std::size_t n = in.size();
  // The first segment follows the slash or backslash that path() skipped.
  if (i < n && (in[i] == '.' || in[i] == '%')) return false;
  std::size_t end = i;
#ifdef ORVEX_URL_SSE2
  // i >= 1 here ("scheme:" comes first), so at[-1] is always in the input.
  for (; end + 16 <= n; end += 16) {
    const unsigned stops = plain_path_stops(in.data() + end);
    if (stops == 0) continue;
    end += static_cast<std::size_t>(std::countr_zero(stops));
    if (in[end] != '?' && in[end] != '#') return false;
    return append_plain_path(end);
  }
  // A '/' that ended the last block may begin a dot segment in this one.
  if (end > i && end < n && in[end - 1] == '/' && (in[end] == '.' || in[end] == '%')) return false;
#endif
  for (;; ++end) {
    std::uint8_t kind = kPathEnd;
    while (end < n && (kind = kPlainPathClasses[static_cast<unsigned char>(in[end])]) == kPlain) ++end;
    if (end == n || kind == kPathEnd) break;
    if (kind == kEncoded) return false;
    // kind is kSegmentEnd, a '/': what follows it must not begin a dot segment.
    if (end + 1 < n && (in[end + 1] == '.' || in[end + 1] == '%')) return false;
  }
  return append_plain_path(end);
}

bool FastPath::append_plain_path(std::size_t end) {
  out.push_back('/');
  out.append(in.data() + i, end - i);
  i = end;
  url.offsets_.pathname_end = here();
  return true;
}

bool FastPath::query_and_fragment() {
  const std::size_t n = in.size();
  if (i < n && in[i] == '?') {
    url.offsets_.search_start = here();
    out.push_back('?');
    i = append_encoded_until(out, in, i + 1, EncodeSet::special_query, '#');
    if (i == kDecline) return false;
    url.offsets_.search_end = here();
  }
  if (i < n) {
    url.offsets_.hash_start = here();
    out.push_back('#');
    if (append_encoded_until(out, in, i + 1, EncodeSet::fragment) == kDecline) return false;
  }
  return true;
}

namespace detail {

bool parse_by_fast_path(std::string_view input, const Url* base, Url& out) {
  return FastPath::parse(input, base, out);
}

}  // namespace detail

}  // namespace orvex::url
