/*
 * Checks UTF-8 and repairs it, with one decoder step, `sequence_length`, deciding for all callers
 * what is well formed. Validation stops at the first error, while the replacing append writes
 * U+FFFD and resumes after the bytes reported as consumed.
 */
#include "utf8.h"

namespace orvex::url::detail {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `in[i]`, or 0 for an ill-formed one;
// `consumed` receives the bytes that make up the ill-formed prefix.
std::size_t sequence_length(std::string_view in, std::size_t i, std::size_t& consumed) {
  const auto lead = static_cast<unsigned char>(in[i]);
  // At least one byte is consumed even on error, so the replacing loop moves forward.
  consumed = 1;
  if (lead < 0x80) return 1;
  unsigned needed = 0;
  // These bounds narrow the second byte only: E0 and F0 exclude overlong forms, ED excludes
  // surrogates, F4 excludes values above U+10FFFF.
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  for (unsigned seen = 0; seen < needed; ++seen) {
    const std::size_t at = i + 1 + seen;
    if (at >= in.size()) return 0;
    const auto byte = static_cast<unsigned char>(in[at]);
    if (byte < lower || byte > upper) return 0;
    lower = 0x80;
    upper = 0xBF;
    // Counts the lead and the accepted bytes, not the failing one. For E2 82 41 it stays at 2, so
    // one replacement is written and 41 is read afresh as "A".
    consumed = seen + 2;
  }
  return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view in) {
  for (std::size_t i = 0; i < in.size();) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t length = sequence_length(in, i, consumed);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t valid_sequence_length(std::string_view in, std::size_t i) {
  std::size_t consumed = 0;
  return sequence_length(in, i, consumed);
}

void append_utf8_replacing_errors(std::string& out, std::string_view in) {
  for (std::size_t i = 0; i < in.size();) {
    std::size_t consumed = 0;
    const std::size_t length = sequence_length(in, i, consumed);
    if (length == 0) {
      out.append(kReplacement, 3);
      i += consumed;
    } else {
      out.append(in.data() + i, length);
      i += length;
    }
  }
}

}  // namespace orvex::url::detail
