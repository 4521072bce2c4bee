#include "percent_encode.h"

#include <bit>
#include <cstddef>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ORVEX_URL_SSE2 1
#endif

namespace orvex::url::detail {
namespace {

std::size_t find_by_table(std::string_view in, std::size_t from, std::size_t end, EncodeSet set) {
  for (std::size_t i = from; i < end; ++i) {
    if (in_encode_set(static_cast<unsigned char>(in[i]), set)) return i;
  }
  return end;
}

#ifdef ORVEX_URL_SSE2

// The printable members (0x21 to 0x7e) of a set, which the vector test
// compares one by one; the space and everything outside that range it
// takes as a range.
template <EncodeSet set>
struct PrintableMembers {
  static constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (int c = 0x21; c <= 0x7e; ++c) n += in_encode_set(static_cast<unsigned char>(c), set) ? 1 : 0;
    return n;
  }();
  static constexpr std::array<char, count> bytes = [] {
    std::array<char, count> out{};
    std::size_t n = 0;
    for (int c = 0x21; c <= 0x7e; ++c) {
      if (in_encode_set(static_cast<unsigned char>(c), set)) out[n++] = static_cast<char>(c);
    }
    return out;
  }();
};

// Bit i set when byte i of the 16 at `at` is in `set`.
template <EncodeSet set, std::size_t... k>
unsigned member_mask(const char* at, std::index_sequence<k...>) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // As signed bytes, everything below 0x21 and every non-ASCII byte is less
  // than 0x21; 0x7f is the one byte above the printable range.
  __m128i hit = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x21)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
  ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(PrintableMembers<set>::bytes[k])))), ...);
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

template <EncodeSet set>
std::size_t find_by_vector(std::string_view in, std::size_t from) {
  static_assert(in_encode_set(' ', set), "the vector test takes the space as part of the range below 0x21");
  constexpr auto members = std::make_index_sequence<PrintableMembers<set>::count>{};
  const std::size_t n = in.size();
  if (n - from < 16) return find_by_table(in, from, n, set);
  std::size_t i = from;
  for (; i + 16 <= n; i += 16) {
    const unsigned mask = member_mask<set>(in.data() + i, members);
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  if (i == n) return n;
  // The last, partial block: the 16 bytes that end the input, less those
  // already looked at.
  const std::size_t last = n - 16;
  const unsigned mask = member_mask<set>(in.data() + last, members) >> (i - last);
  return mask != 0 ? i + static_cast<std::size_t>(std::countr_zero(mask)) : n;
}

#endif

}  // namespace

std::size_t find_in_encode_set(std::string_view in, std::size_t from, EncodeSet set) {
#ifdef ORVEX_URL_SSE2
  switch (set) {
    case EncodeSet::fragment: return find_by_vector<EncodeSet::fragment>(in, from);
    case EncodeSet::query: return find_by_vector<EncodeSet::query>(in, from);
    case EncodeSet::special_query: return find_by_vector<EncodeSet::special_query>(in, from);
    case EncodeSet::path: return find_by_vector<EncodeSet::path>(in, from);
    case EncodeSet::userinfo: return find_by_vector<EncodeSet::userinfo>(in, from);
    default: break;
  }
#endif
  return find_by_table(in, from, in.size(), set);
}

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  for (std::size_t plain_start = 0;;) {
    const std::size_t i = find_in_encode_set(in, plain_start, set);
    out.append(in.data() + plain_start, i - plain_start);
    if (i == in.size()) return;
    append_encoded_byte(out, static_cast<unsigned char>(in[i]), set);
    plain_start = i + 1;
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace orvex::url::detail
