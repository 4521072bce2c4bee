// The Windows Credential Manager entry that the maker's applications share,
// field by field. Plain data and functions, so the layout is tested on every
// platform; the system calls that use it live in windows_credential_store.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "credstore/credstore.h"
#include "orvex/result.h"

namespace orvex::credstore {

inline constexpr std::uint32_t kCredTypeGeneric = 1;
inline constexpr std::uint32_t kCredPersistEnterprise = 3;
inline constexpr std::uint32_t kErrorNotFound = 1168;
inline constexpr std::uint32_t kErrorNoSuchLogonSession = 1312;
inline constexpr const char* kCredentialComment = "orvex credstore 1.0";

// The CREDENTIALW fields as UTF-8 texts and the blob as bytes.
struct CredentialLayout {
  std::uint32_t type = kCredTypeGeneric;
  std::uint32_t flags = 0;
  std::string target_name;
  std::string user_name;
  std::string target_alias;  // empty, never a null pointer
  std::string comment = kCredentialComment;
  std::uint32_t persist = kCredPersistEnterprise;
  std::uint32_t attribute_count = 0;
  std::vector<std::uint8_t> blob;
};

// "<user>.<service>".
std::string target_name(const Entry& entry);

// UTF-16LE, low byte first, no byte-order mark and no terminating zero.
Result<std::vector<std::uint8_t>> encode_blob(std::string_view utf8);

// The reverse of encode_blob; an odd length or an unpaired surrogate is the
// bad-encoding error.
Result<std::string> decode_blob(const std::uint8_t* data, std::size_t size);

// The limits checked before every call: target name not empty, names and
// texts within their byte limits, the blob within 2560 bytes.
Status check_layout_limits(const CredentialLayout& layout);

// The credential for writing `secret` under `entry`, limits checked.
Result<CredentialLayout> make_credential(const Entry& entry, std::string_view secret);

enum class CredErrorKind { not_found, no_logon_session, other };

// How a failed Cred* call is understood, from GetLastError's code.
CredErrorKind classify_cred_error(std::uint32_t code);

// The store error's text for a failed call.
std::string cred_error_text(std::string_view call, std::uint32_t code);

}  // namespace orvex::credstore
