// A text secret per (service, user) in the operating system's credential
// store. Every call asks the store anew; nothing of an entry is kept between
// calls (on Linux the connection to the Secret Service and its session are).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvex/result.h"

namespace orvex::credstore {

struct Entry {
  std::string service;
  std::string user;
};

// Checks that the names fit the store's limits, so that a later call can be
// made with them. Fails with the store's too-long text.
Status check_entry(const Entry& entry);

// The stored secret, std::nullopt when the entry does not exist. Every other
// failure (no store in this session, a locked keyring, a secret that is not
// well-formed text) is an error carrying the store's description.
Result<std::optional<std::string>> read_secret(const Entry& entry);

// Creates the entry or replaces its secret whole. `label` is shown by
// keyring managers; `text` must be UTF-8 and fit the secret limit.
Status write_secret(const Entry& entry, std::string_view label, std::string_view text);

// Removes the entry. A missing entry counts as removed.
Status delete_secret(const Entry& entry);

}  // namespace orvex::credstore
