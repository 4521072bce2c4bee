#include "shared_signin/vault.h"

#include "shared_signin/signin_context.h"
#include "shared_signin/signin_dir.h"

namespace orvex::signin {

VaultEntry vault_entry() { return {kVaultService, kVaultUser}; }

Result<VaultEntry> open_vault_entry(std::string_view service, std::string_view user) {
  VaultEntry entry{std::string(service), std::string(user)};
  if (auto usable = credstore::check_entry(entry); !usable) return fail(usable.error());
  return entry;
}

RecordLookup read_record(const VaultEntry& entry) {
  auto opened = open_vault_entry(entry.service, entry.user);
  if (!opened) return StoreError{opened.error()};
  auto secret = credstore::read_secret(*opened);
  if (!secret) return StoreError{secret.error()};
  if (!secret->has_value()) return RecordAbsent{};
  auto record = parse_shared_record(**secret);
  if (!record) return RecordAbsent{};
  return std::move(*record);
}

RecordLookup read_record(const SigninContext& context) { return read_record(context.entry()); }

Status write_record(const VaultEntry& entry, std::string_view text) {
  auto opened = open_vault_entry(entry.service, entry.user);
  if (!opened) return fail(opened.error());
  return credstore::write_secret(*opened, kVaultLabel, text);
}

Status delete_record(const VaultEntry& entry) {
  auto opened = open_vault_entry(entry.service, entry.user);
  if (!opened) return fail(opened.error());
  return credstore::delete_secret(*opened);
}

Status delete_record(const SigninContext& context) { return delete_record(context.entry()); }

SigninContext make_signin_context(std::filesystem::path directory, std::shared_ptr<const HttpClient> client) {
  const VaultEntry entry = vault_entry();
  SigninContext context;
  context.directory = std::move(directory);
  context.service = entry.service;
  context.user = entry.user;
  context.client = std::move(client);
  return context;
}

SigninContext make_signin_context() {
  SigninContext context;
  context.directory = signin_dir();
  const VaultEntry entry = vault_entry();
  context.service = entry.service;
  context.user = entry.user;
  context.client = http_client();
  return context;
}

}  // namespace orvex::signin
