// A locked keyring: every operation is a store error, returned without a
// prompt, and never "absent" or "already removed". Its own executable, as
// nothing unlocks the keyring again without a prompt.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shared_signin/vault.h"

namespace orvex::signin {
namespace {

TEST(LockedKeyringTest, EveryOperationFailsWithoutPrompting) {
  const auto record = SharedRecord::create("u-7", "0123456789abcdef");
  ASSERT_TRUE(write_record(vault_entry(), record_json(*record)).ok());
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock "
                        "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
            0);
  EXPECT_TRUE(std::holds_alternative<StoreError>(read_record(vault_entry())));
  EXPECT_FALSE(write_record(vault_entry(), record_json(*record)).ok());
  EXPECT_FALSE(delete_record(vault_entry()).ok());
}

}  // namespace
}  // namespace orvex::signin
