// GoogleTest fixture for tests against the stand-in server: every test starts
// with no routes, empty logs, an empty mailbox and no fault.
#pragma once

#include <gtest/gtest.h>

#include "standin_client.h"

namespace orvex::e2e {

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto standin = standin_from_env();
    ASSERT_TRUE(standin) << standin.error();
    standin_ = *standin;
    auto reset = reset_standin(standin_);
    ASSERT_TRUE(reset) << reset.error();
  }

  StandIn standin_;
};

}  // namespace orvex::e2e
