// The credential store on Windows: one generic credential per entry in the
// Credential Manager, in the layout that the maker's applications share.
#ifdef _WIN32

#include <windows.h>
#include <wincred.h>

#include "credstore/credstore.h"
#include "credstore/windows_credential_layout.h"
#include "orvex/utf8.h"

namespace orvex::credstore {
namespace {

// Limits of the names alone, for the calls that carry no blob.
Status check_names(const Entry& entry) {
  // The blob stays empty and the comment keeps its default, so the outcome depends on the entry's
  // names.
  CredentialLayout layout;
  layout.target_name = target_name(entry);
  layout.user_name = entry.user;
  return check_layout_limits(layout);
}

}  // namespace

Status check_entry(const Entry& entry) { return check_names(entry); }

Result<std::optional<std::string>> read_secret(const Entry& entry) {
  if (auto names = check_names(entry); !names) return fail(names.error());
  const std::wstring target = utf8::widen(target_name(entry));
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    // Read straight after the failed call, before another system call can replace the code.
    const DWORD code = GetLastError();
    // A missing credential is a successful read with no value, so callers can tell it from a
    // failure.
    if (classify_cred_error(code) == CredErrorKind::not_found) return std::optional<std::string>{};
    return fail(cred_error_text("CredReadW", code));
  }
  // The text is decoded into a string of its own before CredFree releases the blob, and the
  // release comes before the error check so that a bad encoding does not leak the credential.
  auto text = decode_blob(credential->CredentialBlob, credential->CredentialBlobSize);
  CredFree(credential);
  if (!text) return fail(text.error());
  return std::optional<std::string>{std::move(*text)};
}

Status write_secret(const Entry& entry, std::string_view /*label*/, std::string_view text) {
  auto layout = make_credential(entry, text);
  if (!layout) return fail(layout.error());
  // CREDENTIALW takes non-const pointers, hence these writable strings; they and the layout's blob
  // must stay alive and unchanged until CredWriteW returns.
  std::wstring target = utf8::widen(layout->target_name);
  std::wstring user = utf8::widen(layout->user_name);
  std::wstring alias;  // the empty text, not a null pointer
  std::wstring comment = utf8::widen(layout->comment);
  CREDENTIALW credential{};
  credential.Type = layout->type;
  credential.Flags = layout->flags;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.TargetAlias = alias.data();
  credential.Comment = comment.data();
  credential.Persist = layout->persist;
  credential.AttributeCount = layout->attribute_count;
  credential.Attributes = nullptr;
  credential.CredentialBlobSize = static_cast<DWORD>(layout->blob.size());
  credential.CredentialBlob = layout->blob.data();
  // With flags 0, CredWriteW replaces an existing credential of the same target name and type, so
  // writing an entry again updates its secret.
  if (!CredWriteW(&credential, 0)) return fail(cred_error_text("CredWriteW", GetLastError()));
  return {};
}

Status delete_secret(const Entry& entry) {
  if (auto names = check_names(entry); !names) return fail(names.error());
  const std::wstring target = utf8::widen(target_name(entry));
  if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return {};
  const DWORD code = GetLastError();
  // An entry that is already gone counts as deleted, so a delete can be repeated without an error.
  if (classify_cred_error(code) == CredErrorKind::not_found) return {};
  return fail(cred_error_text("CredDeleteW", code));
}

}  // namespace orvex::credstore

#endif  // _WIN32
