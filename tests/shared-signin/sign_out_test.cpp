// The shared sign-out against a real keyring and a loopback sign-in server.
#include <gtest/gtest.h>

#include <string>

#include "shared_signin/device_lock.h"
#include "shared_signin/sign_out.h"
#include "shared_signin/signin_api.h"
#include "shared_signin/signed_out_marker.h"
#include "signin_test_server.h"

namespace orvex::signin {
namespace {

using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::write_file;

// Runs sign_out whole and checks its effects together: the logout request, the removed keyring
// entry and the raised marker. The result has two layers: ok tells whether the sign-out ran, and
// the bool inside tells whether a valid record was found. A lock held elsewhere or an unreachable
// store must fail with the marker still at 0 and no request sent.
const std::string kRefreshToken = "refresh-token-0123456789";

class SignOutTest : public testing_support::SigninServerTest {
 protected:
  // The base must be set up first, as the server is used right after. Deleting the entry gives
  // each test an empty start, and must succeed even when nothing is stored.
  void SetUp() override {
    SigninServerTest::SetUp();
    server_->answer(kLogoutPath, 200, "{}");
    ASSERT_TRUE(delete_record(vault_entry()).ok());
  }

  // A failed ASSERT here leaves only this helper, and the calling test goes on.
  void store_record() {
    const auto record = SharedRecord::create("u-7", kRefreshToken);
    ASSERT_TRUE(write_record(vault_entry(), record_json(*record)).ok());
  }
  // True only for a valid record: unreadable text and a store error both count as none.
  bool has_record() { return std::holds_alternative<SharedRecord>(read_record(vault_entry())); }
  // Returns the requests to any path, so an empty list also rules out calls other than logout.
  std::vector<testing_support::SeenRequest> logout_calls() { return server_->requests(); }

  ScratchDir scratch_;
  // Must stay below scratch_, since members are initialised in order of declaration and this one
  // uses its path.
  SigninContext context_ = make_signin_context(scratch_.path() / "signin", client_);
};

TEST_F(SignOutTest, WithARecordTellsTheServerRemovesItAndAdvancesTheMarker) {
  store_record();
  // Taken before the sign-out, so the new marker can equal it but not be lower.
  const std::int64_t before = now_ms();
  auto result = sign_out(context_);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(*result);
  EXPECT_FALSE(has_record());
  EXPECT_GE(read_signed_out_at(context_.directory), before);
  EXPECT_FALSE(std::filesystem::exists(context_.directory / "device.lock"));
  const auto calls = logout_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/api/auth/logout");
  EXPECT_EQ(calls[0].body, R"({"everywhere":true,"refreshToken":")" + kRefreshToken + "\"}");
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(calls[0].header("Authorization"));
}

TEST_F(SignOutTest, GoesOnWhenTheServerRefusesOrCannotBeReached) {
  server_->answer(kLogoutPath, 401, "");
  store_record();
  ASSERT_TRUE(sign_out(context_).value_or(false));
  EXPECT_FALSE(has_record());

  store_record();
  // From here on the origin names a loopback port where the test server is not expected, so the
  // logout call fails without any HTTP status, unlike the 401 above.
  ScopedEnv unreachable("ORVEX_SIGNIN_ORIGIN", "https://127.0.0.1:9");
  const std::int64_t previous = read_signed_out_at(context_.directory);
  ASSERT_TRUE(sign_out(context_).value_or(false));
  EXPECT_FALSE(has_record());
  // Strictly greater, even if both sign-outs fall within the same millisecond.
  EXPECT_GT(read_signed_out_at(context_.directory), previous);
}

TEST_F(SignOutTest, WithoutAValidRecordCallsNoServerAndStillRemovesTheEntry) {
  // The first round stores nothing, so there is no entry; the second stores text that is not a
  // record.
  for (const char* stored : {"", "not a record"}) {
    if (*stored) {
      ASSERT_TRUE(write_record(vault_entry(), stored).ok());
    }
    auto result = sign_out(context_);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(*result);
    // Reads the raw secret, because has_record would also be false if the invalid text were still
    // there.
    EXPECT_FALSE(credstore::read_secret(vault_entry())->has_value());
  }
  EXPECT_TRUE(logout_calls().empty());
  EXPECT_GT(read_signed_out_at(context_.directory), 0);
}

TEST_F(SignOutTest, MarkerAheadOfTheClockAdvancesByOne) {
  std::filesystem::create_directories(context_.directory);
  // One hour ahead, so the clock cannot catch up during the test and each sign-out must add
  // exactly 1.
  const std::int64_t ahead = now_ms() + 3600000;
  write_file(context_.directory / "signed-out-at", std::to_string(ahead) + "\n");
  ASSERT_TRUE(sign_out(context_).ok());
  EXPECT_EQ(read_signed_out_at(context_.directory), ahead + 1);
  ASSERT_TRUE(sign_out(context_).ok());
  EXPECT_EQ(read_signed_out_at(context_.directory), ahead + 2);
}

TEST_F(SignOutTest, LockHeldElsewhereIsBusyAndChangesNothing) {
  store_record();
  auto held = DeviceLock::acquire(context_.directory, 0ms);
  ASSERT_TRUE(held.ok());
  // A short wait, as the lock in held is not released before the test ends.
  context_.lock_budget = 100ms;
  auto result = sign_out(context_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "busy");
  EXPECT_TRUE(has_record());
  EXPECT_EQ(read_signed_out_at(context_.directory), 0);
  EXPECT_TRUE(logout_calls().empty());
}

// The fixture of a case that must not reach the test's keyring before it
// runs, in a process of its own, on another bus.
class SignOutWithoutStoreTest : public testing_support::SigninServerTest {};

TEST_F(SignOutWithoutStoreTest, UnreachableStoreIsNoVaultAndLeavesTheMarker) {
  testing_support::run_own_processes_afresh();
  // The inner blocks end before the process does, so the environment and the scratch directory are
  // restored by their destructors first.
  EXPECT_EXIT(
      {
        {
          ScratchDir scratch;
          const SigninContext context = make_signin_context(scratch.path() / "signin", client_);
          {
            ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
            auto result = sign_out(context);
            EXPECT_FALSE(result.ok());
            if (!result.ok()) {
              EXPECT_EQ(result.error().code(), "no-vault");
            }
          }
          EXPECT_EQ(read_signed_out_at(context.directory), 0);
          EXPECT_FALSE(std::filesystem::exists(context.directory / "device.lock"));
          EXPECT_TRUE(server_->requests().empty());
        }
        // The server this process started would keep its output open.
        TearDownTestSuite();
        testing_support::end_own_process();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SigninErrorTest, CodeTexts) {
  EXPECT_EQ(SigninError::busy().code(), "busy");
  EXPECT_EQ(SigninError::refused().code(), "refused");
  EXPECT_EQ(SigninError::no_vault().code(), "no-vault");
  // other passes its text through as the code.
  EXPECT_EQ(SigninError::other("bad-ticket").code(), "bad-ticket");
}

}  // namespace
}  // namespace orvex::signin
