/*
 * Measures a secret by the UTF-16LE bytes it would fill, so the byte limit here matches the one
 * put on the encoded blob.
 */
#include "credstore/secret_text_limits.h"

#include "orvex/utf8.h"

namespace orvex::credstore {

std::optional<std::size_t> utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto cp = utf8::next_valid_code_point(utf8, pos);
    if (!cp) return std::nullopt;
    // U+1F600 needs a surrogate pair: 2 units, 4 bytes.
    units += *cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

Status check_secret_size(std::string_view utf8) {
  const auto units = utf16_length(utf8);
  if (!units) return fail(kBadEncodingError);
  if (*units * 2 > kMaxSecretBytes) return fail(kTooLongError);
  return {};
}

}  // namespace orvex::credstore
