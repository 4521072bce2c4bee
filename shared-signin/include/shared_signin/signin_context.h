// What every sign-in operation is given.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "shared_signin/http_client.h"
#include "shared_signin/vault.h"

namespace orvex::signin {

inline constexpr std::chrono::milliseconds kDeviceLockBudget{3000};

struct SigninContext {
  std::string service;
  std::string user;
  std::shared_ptr<const HttpClient> client;
  std::filesystem::path directory;
  std::chrono::milliseconds lock_budget = kDeviceLockBudget;

  VaultEntry entry() const { return {service, user}; }
};

// The directory (signin_dir), then the credential entry (vault_entry), then
// the client (http_client), with the 3 s lock budget.
SigninContext make_signin_context();

// The same with a given directory and client, for callers that computed the
// directory earlier and for tests.
SigninContext make_signin_context(std::filesystem::path directory, std::shared_ptr<const HttpClient> client);

}  // namespace orvex::signin
