// A Secret Service without any keyring: the store cannot say whether the
// entry exists, so every operation is a store error, never "absent".
#include <gtest/gtest.h>

#include "shared_signin/vault.h"

namespace orvex::signin {
namespace {

TEST(BareKeyringTest, EveryOperationIsAStoreError) {
  EXPECT_TRUE(std::holds_alternative<StoreError>(read_record(vault_entry())));
  EXPECT_FALSE(write_record(vault_entry(), "{}").ok());
  EXPECT_FALSE(delete_record(vault_entry()).ok());
}

}  // namespace
}  // namespace orvex::signin
