// The shared record in the credential store: one fixed entry, the record's
// JSON text as its secret.
#pragma once

#include <string_view>
#include <variant>

#include "credstore/credstore.h"
#include "orvex/result.h"
#include "shared_signin/shared_record.h"

namespace orvex::signin {

struct SigninContext;

using VaultEntry = credstore::Entry;

// The entry's text is not there, or is not a valid record.
struct RecordAbsent {};
// The store could not be asked; `text` is the store's description, which no
// caller shows.
struct StoreError {
  std::string text;
};
using RecordLookup = std::variant<SharedRecord, RecordAbsent, StoreError>;

inline constexpr const char* kVaultService = "ir.orvex.desktop.signin";
inline constexpr const char* kVaultUser = "shared";
inline constexpr const char* kVaultLabel = "Orvex desktop shared sign-in";

// Service ir.orvex.desktop.signin, user shared.
VaultEntry vault_entry();

// A handle on the entry; fails only when the names do not fit the store.
Result<VaultEntry> open_vault_entry(std::string_view service, std::string_view user);

RecordLookup read_record(const VaultEntry& entry);
RecordLookup read_record(const SigninContext& context);

// Stores `text` as the entry's secret, creating or replacing it; a text over
// 1280 UTF-16 code units is refused and the previous secret stays.
Status write_record(const VaultEntry& entry, std::string_view text);

// Removes the entry; a missing entry counts as removed.
Status delete_record(const VaultEntry& entry);
Status delete_record(const SigninContext& context);

}  // namespace orvex::signin
