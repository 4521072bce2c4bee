#include "commands/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVEX_BASE64_AVX2 1
#endif

namespace orvex {

namespace {

constexpr std::uint8_t skip = 0x40;
constexpr std::uint8_t end_mark = 0x41;
constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  for (auto& value : values) value = invalid;
  for (int i = 0; i < 26; ++i) {
    values['A' + i] = static_cast<std::uint8_t>(i);
    values['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::uint8_t>(52 + i);
  values['+'] = 62;
  values['/'] = 63;
  values['\t'] = values['\n'] = values['\r'] = values[' '] = skip;
  values['='] = end_mark;
  return values;
}

constexpr auto values = make_values();

// The value of a character at position `slot` of a group of four, already
// shifted into place in the 24-bit group; anything that is no alphabet
// character sets bit 24 so one test covers the whole group.
constexpr std::array<std::uint32_t, 256> make_shifted(int slot) {
  std::array<std::uint32_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const std::uint8_t value = values[c];
    table[c] = value < 64 ? static_cast<std::uint32_t>(value) << (18 - 6 * slot) : 0x01000000u;
  }
  return table;
}

constexpr auto shifted0 = make_shifted(0);
constexpr auto shifted1 = make_shifted(1);
constexpr auto shifted2 = make_shifted(2);
constexpr auto shifted3 = make_shifted(3);

inline std::uint32_t group_of(const unsigned char* in) {
  return shifted0[in[0]] | shifted1[in[1]] | shifted2[in[2]] | shifted3[in[3]];
}

// Writes the group's three bytes as one 4-byte store; the fourth byte is
// overwritten by the next group or cut off at the end.
inline void store_group(char* out, std::uint32_t group) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(group >> 16), static_cast<unsigned char>(group >> 8),
                                  static_cast<unsigned char>(group), 0};
  std::memcpy(out, bytes, 4);
}

#ifdef ORVEX_BASE64_AVX2

// Blocks of 32 alphabet characters, 24 bytes each, while at least 48
// characters are left: the output then has room for the 32-byte store. Stops
// before the first block holding anything else (a blank, "=", a bad byte),
// which the caller takes character by character. Answers the characters used.
__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const unsigned char* in, std::size_t length,
                                                               char* out) {
  // Classification by nibbles: a byte is in the alphabet exactly when the
  // entries of its low and high nibble share no bit.
  const __m256i lut_low = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                           0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_high = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a character to get its value, by high nibble ("/" apart).
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                            -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pack_bytes = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                              10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t used = 0;
  while (length - used >= 48) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + used));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i low = _mm256_and_si256(text, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lut_low, low), _mm256_shuffle_epi8(lut_high, high))) break;
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high));
    const __m256i values = _mm256_add_epi8(text, roll);
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, pack_bytes), pack_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    used += 32;
    out += 24;
  }
  return used;
}

bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

#endif

}  // namespace

std::optional<std::string> decode_base64_lenient(std::string_view input) {
  std::string output(input.size() / 4 * 3 + 3, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const auto* const in_end = in + input.size();
  char* out = output.data();
  std::uint32_t pending = 0;  // bits not yet output, in the low `pending_bits`
  int pending_bits = 0;

  while (in < in_end) {
    if (pending_bits == 0) {
#ifdef ORVEX_BASE64_AVX2
      if (has_avx2()) {
        const std::size_t used = decode_blocks_avx2(in, static_cast<std::size_t>(in_end - in), out);
        in += used;
        out += used / 4 * 3;
      }
#endif
      // Whole groups of four alphabet characters, the common case.
      while (in_end - in >= 8) {
        const std::uint32_t first = group_of(in);
        const std::uint32_t second = group_of(in + 4);
        if ((first | second) >> 24) break;
        store_group(out, first);
        store_group(out + 3, second);
        in += 8;
        out += 6;
      }
      if (in_end - in >= 4) {
        const std::uint32_t group = group_of(in);
        if ((group >> 24) == 0) {
          store_group(out, group);
          in += 4;
          out += 3;
          continue;
        }
      }
      if (in == in_end) break;
    }
    // One character at a time around blanks, the end mark and the tail.
    const std::uint8_t value = values[*in++];
    if (value == skip) continue;
    if (value == end_mark) break;
    if (value == invalid) return std::nullopt;
    pending = (pending << 6) | value;
    pending_bits += 6;
    if (pending_bits >= 8) {
      pending_bits -= 8;
      *out++ = static_cast<char>(pending >> pending_bits);
      pending &= (1u << pending_bits) - 1;
    }
  }
  output.resize(static_cast<std::size_t>(out - output.data()));
  return output;
}

}  // namespace orvex
