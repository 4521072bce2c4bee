// The shared record in a real keyring: how stored texts are read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shared_signin/vault.h"
#include "test_support.h"

namespace orvex::signin {
namespace {

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(delete_record(vault_entry()).ok()); }
};

TEST_F(VaultTest, UsesTheFixedEntry) {
  const auto entry = vault_entry();
  EXPECT_EQ(entry.service, "ir.orvex.desktop.signin");
  EXPECT_EQ(entry.user, "shared");
  EXPECT_FALSE(open_vault_entry("", "shared").ok());
}

TEST_F(VaultTest, ReadsARecordWrittenByRecordJsonAndAnotherProgram) {
  EXPECT_TRUE(std::holds_alternative<RecordAbsent>(read_record(vault_entry())));
  const auto record = SharedRecord::create("u-7", "0123456789abcdef");
  ASSERT_TRUE(write_record(vault_entry(), record_json(*record)).ok());
  auto lookup = read_record(vault_entry());
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(lookup));
  EXPECT_EQ(std::get<SharedRecord>(lookup), *record);

  const std::string command =
      "printf '%s' '[1,\"other\",\"0123456789abcdef\"]' | secret-tool store --label=x "
      "service ir.orvex.desktop.signin username shared";
  ASSERT_EQ(std::system(command.c_str()), 0);
  lookup = read_record(vault_entry());
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(lookup));
  EXPECT_EQ(std::get<SharedRecord>(lookup).user_id, "other");
  EXPECT_EQ(std::get<SharedRecord>(lookup).updated_at, 0);
}

TEST_F(VaultTest, AnInvalidTextIsAbsentAndStaysStored) {
  ASSERT_TRUE(write_record(vault_entry(), R"({"v":2,"user_id":"u","refresh_token":"0123456789abcdef"})").ok());
  EXPECT_TRUE(std::holds_alternative<RecordAbsent>(read_record(vault_entry())));
  EXPECT_TRUE(credstore::read_secret(vault_entry())->has_value());
}

TEST_F(VaultTest, ALongRecordIsRefusedAndThePreviousOneStays) {
  // 53 fixed characters, 13 digits, a 64-byte user id: 1150 token bytes fit, 1151 do not.
  const auto fits = SharedRecord::create(std::string(64, 'u'), std::string(1150, 't'));
  const auto too_long = SharedRecord::create(std::string(64, 'u'), std::string(1151, 't'));
  ASSERT_EQ(record_json(*fits).size(), 1280u);
  ASSERT_TRUE(write_record(vault_entry(), record_json(*fits)).ok());
  auto refused = write_record(vault_entry(), record_json(*too_long));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "credential store: text too long");
  EXPECT_EQ(std::get<SharedRecord>(read_record(vault_entry())), *fits);
}

TEST_F(VaultTest, StoreFailuresAreStoreErrorsNeverAbsent) {
  std::system("printf '\\377' | secret-tool store --label=x service ir.orvex.desktop.signin username shared");
  EXPECT_TRUE(std::holds_alternative<StoreError>(read_record(vault_entry())));
}

TEST(VaultWithoutBusTest, AnUnreachableStoreIsAStoreErrorNeverAbsent) {
  testing_support::run_own_processes_afresh();
  EXPECT_EXIT(
      {
        testing_support::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        EXPECT_TRUE(std::holds_alternative<StoreError>(read_record(vault_entry())));
        EXPECT_FALSE(delete_record(vault_entry()).ok());
        testing_support::end_own_process();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvex::signin
