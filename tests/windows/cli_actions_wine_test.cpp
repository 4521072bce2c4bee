// The command-line sign-in actions of the Windows build, run as a separate
// process the way a user or another program runs them: their one line,
// stream and exit code, and what they leave in the Credential Manager, the
// sign-in directory and at the server.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "orvex/utf8.h"
#include "shared_signin/device_lock.h"
#include "shared_signin/http_client.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/signed_out_marker.h"
#include "shared_signin/vault.h"
#include "support/child_process.h"
#include "support/credential_fields.h"
#include "support/environment.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using namespace orvex::signin;
using orvex::wintest::ChildResult;
using orvex::wintest::ScopedEnv;

// Each test runs the console program as a child process, compares its exit code and both streams,
// then looks at what the run left behind. Parent and child meet in three places: one credential
// under a fixed target name, a sign-in directory named after the test, and the loopback server.
// SetUp empties the first two and sets the environment variables before a child starts; TearDown
// empties them again. Because the target name is the same for every test, two of these tests must
// not run at the same time.
const std::wstring kSharedTarget = L"shared.ir.orvex.desktop.signin";
const std::string kToken = "refresh-0123456789.abc";

// The line without its line break (CRLF from the console's text mode).
std::string only_line(const std::string& output) {
  // Takes off at most one LF and then one CR, so "x\r\n" becomes "x". Empty output comes back
  // empty and fails the caller's comparison.
  std::string line = output;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be used
  // in a function that returns a string.
  EXPECT_EQ(line.find('\n'), std::string::npos) << "exactly one line: " << output;
  return line;
}

class CliActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The result is ignored: with no entry left over, the usual case, CredDeleteW fails and there
    // is nothing to clean.
    CredDeleteW(kSharedTarget.c_str(), CRED_TYPE_GENERIC, 0);
    directory_ = fs::path(orvex::wintest::temp_folder()) /
                 (std::string("orvex-cli-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The directory is removed but not created again, so a test starts without one.
    fs::remove_all(directory_);
    signin_dir_.emplace(L"ORVEX_SIGNIN_DIR", directory_.wstring());
    // The logout call only ever goes to the loopback test server, or to a
    // loopback port where nothing listens.
    const auto server = orvex::wintest::test_server_origin();
    origin_.emplace(L"ORVEX_SIGNIN_ORIGIN", orvex::utf8::widen(server.value_or("https://localhost:1")));
  }
  void TearDown() override {
    CredDeleteW(kSharedTarget.c_str(), CRED_TYPE_GENERIC, 0);
    fs::remove_all(directory_);
  }

  static ChildResult run(std::vector<std::wstring> args) {
    return orvex::wintest::run_child(orvex::wintest::sibling_program(L"orvex-legislation-console.exe"), args);
  }
  // The same program where every Credential Manager call fails with
  // ERROR_NO_SUCH_LOGON_SESSION.
  static ChildResult run_without_vault(std::vector<std::wstring> args) {
    return orvex::wintest::run_child(orvex::wintest::sibling_program(L"console_without_vault.exe"), args);
  }

  // A failed ASSERT leaves only this helper; the calling test goes on without a record.
  static void store_record() {
    auto record = SharedRecord::create("u-7", kToken);
    ASSERT_TRUE(record);
    ASSERT_TRUE(write_record(vault_entry(), record_json(*record)));
  }

  // Any exit code of the inspector other than 0 reads as no credential.
  static bool credential_exists() { return orvex::wintest::inspect_credential().exit_code == 0; }

  fs::path directory_;
  // Optional, so that SetUp can fill them once the directory is known. Each test gets a new
  // fixture object, so they end with the test, after TearDown.
  std::optional<ScopedEnv> signin_dir_;
  std::optional<ScopedEnv> origin_;
};

TEST_F(CliActions, StateQueryPrintsOneLineAndExitsZero) {
  auto result = run({L"--orvex-signin-state"});
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(only_line(result.output), "shared sign-in: signed out");
  EXPECT_TRUE(result.error_output.empty());

  store_record();
  // The switch stands second, behind a link, so it has to be found beyond the first argument.
  result = run({L"https://app.orvex.ir/app/x", L"--orvex-signin-state"});
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(only_line(result.output), "shared sign-in: signed in");
}

TEST_F(CliActions, BothSwitchesOnlyQueryTheState) {
  store_record();
  // Sign-out comes first here, so a program acting on the first switch it meets would remove the
  // record and fail the checks below.
  const auto result = run({L"--orvex-signout", L"--orvex-signin-state"});
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(only_line(result.output), "shared sign-in: signed in");
  EXPECT_TRUE(credential_exists());
  EXPECT_FALSE(fs::exists(directory_ / "signed-out-at"));
}

TEST_F(CliActions, SignOutRemovesTheRecordTellsTheServerAndAdvancesTheMarker) {
  store_record();
  // Taken before the child starts. The marker may fall in the same millisecond, hence GE below.
  const std::int64_t before = now_ms();
  auto result = run({L"--orvex-signout"});
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(only_line(result.output), "shared sign-in: signed out (record removed)");
  EXPECT_FALSE(credential_exists());
  const std::int64_t first = read_signed_out_at(directory_);
  EXPECT_GE(first, before);

  // run-wine-tests starts the server for every program: without it, or
  // without trust in its CA, the logout call was never checked.
  const auto server = orvex::wintest::test_server_origin();
  ASSERT_TRUE(server) << "no loopback HTTPS server, or its CA could not be trusted";
  auto seen = http_client()->post_json(*server + "/last-logout", "{}");
  ASSERT_TRUE(seen);
  // The server returns the last logout body as text, so this comparison also fixes key order and
  // spacing.
  EXPECT_EQ(nlohmann::json::parse(seen->body)["body"], R"({"everywhere":true,"refreshToken":")" + kToken + "\"}");

  result = run({L"--orvex-signout"});
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(only_line(result.output), "shared sign-in: signed out (no record)");
  // Strictly greater: a sign-out that finds no record must still move the marker forward.
  EXPECT_GT(read_signed_out_at(directory_), first);
}

TEST_F(CliActions, SignOutWhileTheLockIsHeldFailsBusyOnStandardError) {
  store_record();
  // Held by the test process until the end of the test, so the child meets a lock that belongs to
  // another process.
  auto held = DeviceLock::acquire(directory_, std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  const auto result = run({L"--orvex-signout"});
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_TRUE(result.output.empty());
  EXPECT_EQ(only_line(result.error_output), "shared sign-in: sign-out failed (busy)");
  EXPECT_TRUE(credential_exists());
}

TEST_F(CliActions, UnreachableCredentialStoreReadsAsSignedOutAndFailsTheSignOut) {
  // Written by the test process, whose Credential Manager calls work; only the child's fail. That
  // is why the record can still be found at the end.
  store_record();
  auto state = run_without_vault({L"--orvex-signin-state"});
  EXPECT_EQ(state.exit_code, 0u);
  EXPECT_EQ(only_line(state.output), "shared sign-in: signed out");

  auto sign_out = run_without_vault({L"--orvex-signout"});
  EXPECT_EQ(sign_out.exit_code, 2u);
  EXPECT_TRUE(sign_out.output.empty());
  EXPECT_EQ(only_line(sign_out.error_output), "shared sign-in: sign-out failed (no-vault)");
  EXPECT_FALSE(fs::exists(directory_ / "signed-out-at")) << "the marker is left alone";
  EXPECT_TRUE(credential_exists());
}

TEST_F(CliActions, VariantsOfTheSwitchesAreNotSwitches) {
  store_record();
  // In turn: wrong case, an attached value, a single dash and a trailing space. Only an exact
  // match may count.
  for (const wchar_t* arg : {L"--ORVEX-SIGNOUT", L"--orvex-signout=1", L"-orvex-signout", L"--orvex-signin-state "}) {
    const auto result = run({arg});
    EXPECT_EQ(result.exit_code, 1u) << "no action ran";
    EXPECT_TRUE(result.output.empty());
  }
  EXPECT_TRUE(credential_exists());
}

}  // namespace
