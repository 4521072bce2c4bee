// The blocking jobs of the sign-in page commands. Each builds its own
// context, serialises its work under the device lock, logs one line and
// answers a result code on failure (busy, refused, unavailable, bad-reply,
// no-vault, bad-token or bad-ticket of shared_signin/result_codes.h, or
// sign-out's own).
#pragma once

#include <filesystem>
#include <string>

#include "orvex/result.h"

namespace orvex::signin {

using JobResult = Result<bool, std::string>;

// Access token → ticket → client session → new shared record.
JobResult mint_worker(const std::filesystem::path& directory, const std::string& access);

// Ticket → client session → new shared record.
JobResult adopt_worker(const std::filesystem::path& directory, const std::string& ticket);

// Shared sign-out; true when a record existed and was removed.
JobResult forget_worker(const std::filesystem::path& directory);

}  // namespace orvex::signin
