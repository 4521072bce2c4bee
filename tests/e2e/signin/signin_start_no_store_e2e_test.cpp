// The start-up hand-off when the credential store cannot be reached at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "signin/app_signin.h"
#include "standin_client.h"

namespace orvex::signin {
namespace {

TEST(SigninStartWithoutStore, FallsBackAsNoVaultAndSendsNothing) {
  // No session bus: the Secret Service cannot be asked.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvex-test-bus", 1);
  const std::filesystem::path directory = std::filesystem::path(std::getenv("ORVEX_E2E_SCRATCH")) / "signin";
  setenv("ORVEX_SIGNIN_DIR", directory.c_str(), 1);
  auto standin = e2e::standin_from_env();
  ASSERT_TRUE(standin) << standin.error();

  testing::internal::CaptureStderr();
  const std::string address = signin_start("https://app.orvex.ir/app/legislation");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[orvex-signin] start: own sign-in (no-vault)\n");
  EXPECT_EQ(address, "https://app.orvex.ir/app/legislation");
  auto seen = e2e::requests(*standin);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty());
  EXPECT_FALSE(std::filesystem::exists(directory / "device.lock"));
}

}  // namespace
}  // namespace orvex::signin
