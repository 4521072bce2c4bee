#include "host.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "orvex/utf8.h"
#include "percent_encode.h"

namespace orvex::url::detail {
namespace {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// ---- IPv4 ---------------------------------------------------------------

// Parses one dotted part: decimal, 0x-prefixed hex or 0-prefixed octal.
// Values beyond 2^32 saturate, which is enough to reject them later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(digit), std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;  // "." alone: one empty part
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // Every number form (decimal, 0x hex, 0 octal) begins with a digit.
  if (last.empty() || !is_ascii_digit(last[0])) return false;
  if (std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part = input.substr(start, dot == std::string_view::npos ? input.npos : dot - start);
    if (count == 4) return std::nullopt;
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift != 0) out.push_back('.');
  }
}

// ---- IPv6 ---------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the dotted IPv4 tail of an IPv6 address into two pieces.
bool parse_ipv4_in_ipv6(std::string_view input, std::size_t& pointer, Ipv6& address, int& piece_index) {
  if (piece_index > 6) return false;
  int numbers_seen = 0;
  while (pointer < input.size()) {
    if (numbers_seen > 0) {
      if (input[pointer] != '.' || numbers_seen >= 4) return false;
      ++pointer;
    }
    if (pointer >= input.size() || !is_ascii_digit(input[pointer])) return false;
    int piece = -1;
    while (pointer < input.size() && is_ascii_digit(input[pointer])) {
      const int number = input[pointer] - '0';
      if (piece == -1) piece = number;
      else if (piece == 0) return false;
      else piece = piece * 10 + number;
      if (piece > 255) return false;
      ++pointer;
    }
    address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
  }
  return numbers_seen == 4;
}

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const std::size_t end = input.size();
  if (at(0) == ':') {
    if (at(1) != ':') return std::nullopt;
    pointer = 2;
    compress = ++piece_index;
  }
  while (pointer < end) {
    if (piece_index == 8) return std::nullopt;
    if (input[pointer] == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && pointer < end && hex_value(input[pointer]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[pointer]));
      ++pointer;
      ++length;
    }
    if (pointer < end && input[pointer] == '.') {
      if (length == 0) return std::nullopt;
      pointer -= static_cast<std::size_t>(length);
      if (!parse_ipv4_in_ipv6(input, pointer, address, piece_index)) return std::nullopt;
      break;
    }
    if (pointer < end && input[pointer] == ':') {
      ++pointer;
      if (pointer >= end) return std::nullopt;
    } else if (pointer < end) {
      return std::nullopt;
    }
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void append_ipv6(std::string& out, const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) { best_length = j - i; compress = i; }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('[');
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 15;
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// ---- Domains ------------------------------------------------------------

const UIDNA* uts46() {
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// Errors that UTS 46 reports but URL parsing turns off (CheckHyphens and
// VerifyDnsLength are false).
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An all-ASCII domain is only lowercased: its labels, "xn--" ones included,
// are not checked against IDNA, so that ASCII hosts that other software
// accepts keep working.
bool is_ascii(std::string_view domain) {
  return std::none_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool uts46_call(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > 0x7fffffff) return false;
  // Most domains fit the buffer on the stack; a longer result is asked
  // for again with the length ICU reports.
  char on_stack[256];
  std::string on_heap;
  char* result = on_stack;
  int32_t capacity = sizeof on_stack;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), result,
                                                  capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      on_heap.assign(static_cast<std::size_t>(length) + 1, '\0');
      result = on_heap.data();
      capacity = static_cast<int32_t>(on_heap.size());
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
    out.append(result, static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

bool is_right_to_left(UChar32 c) {
  const UCharDirection direction = u_charDirection(c);
  return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC || direction == U_ARABIC_NUMBER;
}

bool has_right_to_left(std::string_view text) {
  for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
    UChar32 c;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    if (c >= 0 && is_right_to_left(c)) return true;
  }
  return false;
}

// Whether any label, punycode ones decoded, holds a right-to-left
// character: then the bidi rule applies to every label of the domain.
bool is_bidi_domain(std::string_view domain) {
  if (has_right_to_left(domain)) return true;
  for (std::size_t start = 0; start <= domain.size();) {
    std::size_t end = domain.find('.', start);
    if (end == std::string_view::npos) end = domain.size();
    const std::string_view label = domain.substr(start, end - start);
    if (label.size() > 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-') {
      std::string decoded(label.size() * 4 + 16, '\0');
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t length = uidna_labelToUnicodeUTF8(uts46(), label.data(), static_cast<int32_t>(label.size()),
                                                      decoded.data(), static_cast<int32_t>(decoded.size()), &info,
                                                      &status);
      if (U_SUCCESS(status) && has_right_to_left(std::string_view(decoded.data(), static_cast<std::size_t>(length)))) {
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

// ICU's UTS 46 takes time quadratic in the number of labels, so a domain of
// many labels is converted in runs of labels. The runs of a bidi domain
// carry a leading right-to-left label so that each run is checked as part
// of a bidi domain, as the whole would be; that label is removed again.
constexpr std::size_t kLabelsPerRun = 64;
constexpr std::string_view kBidiLead = "\xD7\x90.";  // U+05D0 HEBREW LETTER ALEF
constexpr std::string_view kBidiLeadAscii = "xn--4db.";

bool uts46_to_ascii(std::string_view domain, std::string& out) {
  if (static_cast<std::size_t>(std::count(domain.begin(), domain.end(), '.')) < 2 * kLabelsPerRun) {
    return uts46_call(domain, out);
  }
  const bool bidi = is_bidi_domain(domain);
  std::string run, converted;
  std::size_t start = 0;
  while (start <= domain.size()) {
    std::size_t end = start;
    for (std::size_t labels = 0; labels < kLabelsPerRun && end < domain.size(); ++labels) {
      end = std::min(domain.find('.', end + (labels == 0 ? 0 : 1)), domain.size());
    }
    if (start != 0) out.push_back('.');
    run.assign(bidi ? kBidiLead : std::string_view{});
    run.append(domain.substr(start, end - start));
    converted.clear();
    if (!run.empty() && !uts46_call(run, converted)) return false;
    std::string_view piece = converted;
    if (bidi) {
      if (piece.substr(0, kBidiLeadAscii.size()) != kBidiLeadAscii) return false;
      piece.remove_prefix(kBidiLeadAscii.size());
    }
    out += piece;
    start = end + 1;
  }
  return true;
}

constexpr std::array<std::uint8_t, 256> make_domain_table() {
  // Low seven bits: the lowercased byte; high bit: a forbidden domain code
  // point ('%' among them) or a non-ASCII byte, which plain lowercasing
  // cannot take.
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool plain = c < 0x80 && !is_forbidden_domain_code_point(static_cast<unsigned char>(c));
    table[c] = static_cast<std::uint8_t>((c < 0x80 ? ascii_lower(static_cast<char>(c)) : 0) | (plain ? 0 : 0x80));
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDomainTable = make_domain_table();

// Appends the lowercased `input` when all of it is plain ASCII that needs
// nothing else (no percent-decoding, no UTS 46), in one pass; otherwise
// appends nothing and returns false.
bool append_plain_ascii_domain(std::string_view input, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + input.size());
  char* write = out.data() + start;
  std::uint8_t flags = 0;
  for (char c : input) {
    const std::uint8_t entry = kDomainTable[static_cast<unsigned char>(c)];
    *write++ = static_cast<char>(entry & 0x7f);
    flags |= entry;
  }
  if ((flags & 0x80) == 0) return true;
  out.resize(start);
  return false;
}

// Lowercases an all-ASCII domain into `out` in one pass that also looks for
// forbidden code points; a domain with non-ASCII bytes is left to UTS 46.
enum class AsciiDomain { ok, forbidden, not_ascii };

AsciiDomain lowercase_ascii_domain(std::string_view domain, std::string& out) {
  if (!is_ascii(domain)) return AsciiDomain::not_ascii;
  return append_plain_ascii_domain(domain, out) ? AsciiDomain::ok : AsciiDomain::forbidden;
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
  const AsciiDomain ascii = lowercase_ascii_domain(domain, out);
  if (ascii != AsciiDomain::not_ascii) return ascii == AsciiDomain::ok && !domain.empty();
  const std::size_t start = out.size();
  if (!uts46_to_ascii(domain, out)) return false;
  const std::string_view result(out.data() + start, out.size() - start);
  if (result.empty()) return false;
  return std::none_of(result.begin(), result.end(),
                      [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); });
}

namespace {

// The ASCII domain appended to `out` from `start` on: one that ends in a
// number must be an IPv4 address, written back in its dotted form.
bool finish_domain(std::string& out, std::size_t start) {
  const std::string_view ascii(out.data() + start, out.size() - start);
  if (!ends_in_a_number(ascii)) return true;
  const auto address = parse_ipv4(ascii);
  if (!address) return false;
  out.resize(start);
  append_ipv4(out, *address);
  return true;
}

}  // namespace

bool parse_host(std::string_view input, bool opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return false;
    append_ipv6(out, *address);
    return true;
  }
  if (opaque) {
    if (std::any_of(input.begin(), input.end(),
                    [](char c) { return is_forbidden_host_code_point(static_cast<unsigned char>(c)); })) {
      return false;
    }
    append_encoded(out, input, EncodeSet::c0_control);
    return true;
  }
  const std::size_t start = out.size();
  if (!input.empty() && append_plain_ascii_domain(input, out)) return finish_domain(out, start);
  const bool needs_decoding = input.find('%') != std::string_view::npos;
  std::string decoded;
  std::string_view domain = input;
  if (needs_decoding) {
    const std::string bytes = percent_decode(input);
    utf8::append_replacing_errors(decoded, bytes);
    domain = decoded;
  }
  if (!domain_to_ascii(domain, out)) return false;
  return finish_domain(out, start);
}

}  // namespace orvex::url::detail
