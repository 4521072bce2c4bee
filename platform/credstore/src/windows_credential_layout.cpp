/*
 * Turns an entry and its secret into the fields of a Windows credential and turns a stored blob
 * back into UTF-8. For writing, the secret is encoded first, the names are filled in, and the
 * limits are checked last, on the finished layout. Failed system calls are sorted by their error
 * code, and the error text is built from that same sorting.
 */
#include "credstore/windows_credential_layout.h"

#include "credstore/secret_text_limits.h"
#include "orvex/utf8.h"

namespace orvex::credstore {
namespace {

void append_unit(std::vector<std::uint8_t>& out, std::uint16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string target_name(const Entry& entry) { return entry.user + "." + entry.service; }

Result<std::vector<std::uint8_t>> encode_blob(std::string_view utf8) {
  std::vector<std::uint8_t> blob;
  // Enough for any valid text: one to three UTF-8 bytes become two bytes here, and four become
  // four.
  blob.reserve(utf8.size() * 2);
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto cp = utf8::next_valid_code_point(utf8, pos);
    if (!cp) return fail(kBadEncodingError);
    if (*cp < 0x10000) {
      append_unit(blob, static_cast<std::uint16_t>(*cp));
    } else {
      // U+1F600 leaves the offset 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
      // 0x200, give 0xDE00.
      const char32_t offset = *cp - 0x10000;
      append_unit(blob, static_cast<std::uint16_t>(0xD800 + (offset >> 10)));
      append_unit(blob, static_cast<std::uint16_t>(0xDC00 + (offset & 0x3FF)));
    }
  }
  return blob;
}

Result<std::string> decode_blob(const std::uint8_t* data, std::size_t size) {
  if (size % 2 != 0) return fail(kBadEncodingError);
  std::string text;
  text.reserve(size / 2);
  const auto unit_at = [data](std::size_t i) {
    return static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  };
  const std::size_t units = size / 2;
  // With size 0 the loop never runs, so `data` is not read and the result is an empty text.
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t unit = unit_at(i);
    // A high surrogate consumes its partner below, so a low one met here has none before it.
    if (is_low_surrogate(unit)) return fail(kBadEncodingError);
    if (!is_high_surrogate(unit)) {
      utf8::append(text, unit);
      continue;
    }
    // The bounds test comes first, since a high surrogate in the last unit has no next unit to
    // read.
    if (i + 1 >= units || !is_low_surrogate(unit_at(i + 1))) return fail(kBadEncodingError);
    const std::uint16_t low = unit_at(++i);
    // Undoes the split in encode_blob: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is
    // U+1F600.
    utf8::append(text, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
  }
  return text;
}

Status check_layout_limits(const CredentialLayout& layout) {
  if (layout.target_name.empty()) return fail("credential store: empty target name");
  // Names and texts are measured in UTF-8 bytes, the blob in its encoded bytes; a size equal to
  // its limit still passes.
  if (layout.target_name.size() > kMaxTargetNameBytes || layout.user_name.size() > kMaxUserNameBytes ||
      layout.target_alias.size() > kMaxAliasBytes || layout.comment.size() > kMaxCommentBytes ||
      layout.blob.size() > kMaxSecretBytes) {
    return fail(kTooLongError);
  }
  return {};
}

Result<CredentialLayout> make_credential(const Entry& entry, std::string_view secret) {
  auto blob = encode_blob(secret);
  if (!blob) return fail(blob.error());
  CredentialLayout layout;
  layout.target_name = target_name(entry);
  layout.user_name = entry.user;
  layout.blob = std::move(*blob);
  if (auto limits = check_layout_limits(layout); !limits) return fail(limits.error());
  return layout;
}

CredErrorKind classify_cred_error(std::uint32_t code) {
  switch (code) {
    case kErrorNotFound: return CredErrorKind::not_found;
    case kErrorNoSuchLogonSession: return CredErrorKind::no_logon_session;
    default: return CredErrorKind::other;
  }
}

std::string cred_error_text(std::string_view call, std::uint32_t code) {
  std::string text = "credential store: ";
  text += call;
  switch (classify_cred_error(code)) {
    case CredErrorKind::not_found: return text + ": not found";
    case CredErrorKind::no_logon_session: return text + ": no logon session";
    case CredErrorKind::other: break;
  }
  // Code 5 from CredReadW reads "credential store: CredReadW: error 5".
  return text + ": error " + std::to_string(code);
}

}  // namespace orvex::credstore
