/*
 * Checks that a result carries either a value or an error text, and that a status without an error
 * counts as success.
 */
#include "orvex/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvex {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return fail("odd");
  return n / 2;
}

TEST(Result, CarriesValueOrError) {
  EXPECT_EQ(*half(8), 4);
  auto odd = half(3);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "odd");
  EXPECT_EQ(odd.value_or(-1), -1);
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>> boxed(std::make_unique<int>(7));
  // A unique_ptr cannot be copied, so value() is called on an rvalue to move it out.
  std::unique_ptr<int> taken = std::move(boxed).value();
  EXPECT_EQ(*taken, 7);
}

TEST(Status, DefaultsToSuccess) {
  Status done;
  EXPECT_TRUE(done.ok());
  Status failed = fail(std::string("window not found"));
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error(), "window not found");
}

}  // namespace
}  // namespace orvex
