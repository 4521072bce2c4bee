// The shared sign-in library's Windows paths under Wine: the clock, the
// record in the Credential Manager as another program sees it, the sign-in
// directory from the Windows environment, the marker's bytes and sign-out.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <limits>
#include <sstream>
#include <string>

#include "shared_signin/device_lock.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/sign_out.h"
#include "shared_signin/signed_out_marker.h"
#include "shared_signin/signin_context.h"
#include "shared_signin/signin_dir.h"
#include "shared_signin/vault.h"
#include "support/credential_fields.h"
#include "support/environment.h"

namespace {

namespace fs = std::filesystem;
using namespace orvex::signin;
using orvex::wintest::inspect_credential;
using orvex::wintest::ScopedEnv;
using orvex::wintest::utf16le_hex_of_ascii;

// This must be the name vault_entry() stores under, or the clean-up and the foreign writes below
// would touch a different credential. The TargetName check in the first record test ties the two
// together.
const std::wstring kSharedTarget = L"shared.ir.orvex.desktop.signin";
// None of these characters needs escaping in JSON, so a test can build the expected text by plain
// concatenation.
const std::string kToken = "abcdefghijklmnop-._~+/=";

// FILETIME counts 100-nanosecond ticks from 1601. The subtraction moves the origin to 1970, and
// 10000 ticks make one millisecond, which gives the unit now_ms() uses.
std::int64_t file_time_now_ms(void (*read)(LPFILETIME)) {
  FILETIME time;
  read(&time);
  const auto ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>((ticks - 116444736000000000ULL) / 10000);
}

TEST(NowMs, IsTheWallClockInMillisecondsWithSubTickPrecision) {
  // Two coarse readings bracket the call under test, so the check needs no fixed idea of the
  // current time beyond the lower bound further down.
  const std::int64_t before = file_time_now_ms(GetSystemTimeAsFileTime);
  const std::int64_t now = now_ms();
  const std::int64_t after = file_time_now_ms(GetSystemTimeAsFileTime);
  // GetSystemTimeAsFileTime may lag by one tick of the coarse clock.
  EXPECT_GE(now, before - 16);
  EXPECT_LE(now, after + 16);
  EXPECT_GT(now, 1735689600000) << "after 2025-01-01";

  // The precise clock moves by single milliseconds; the coarse one in steps
  // of about 16 ms. A busy machine may pause the loop, so the smallest of
  // several steps is what counts.
  std::int64_t smallest_step = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = now_ms();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Only a changed reading counts as a step. The loop ends after 20 steps or two seconds, and if
  // the clock never moved, smallest_step keeps its maximum and the check below fails.
  for (int steps = 0; steps < 20 && std::chrono::steady_clock::now() < give_up;) {
    const std::int64_t current = now_ms();
    if (current == last) continue;
    smallest_step = std::min(smallest_step, current - last);
    last = current;
    ++steps;
  }
  // A clock that moves in steps of about 16 ms cannot pass this limit, while one that moves by
  // single milliseconds has a spare millisecond.
  EXPECT_LE(smallest_step, 2);
}

class SharedRecordStore : public ::testing::Test {
 protected:
  // The credential store belongs to the user and outlives the process, so the entry is removed on
  // both sides of each test. A failed delete is ignored because the entry is often not there.
  void SetUp() override { CredDeleteW(kSharedTarget.c_str(), CRED_TYPE_GENERIC, 0); }
  void TearDown() override { CredDeleteW(kSharedTarget.c_str(), CRED_TYPE_GENERIC, 0); }

  static SharedRecord record(std::string user_id, std::string token) {
    auto made = SharedRecord::create(user_id, token);
    EXPECT_TRUE(made);
    // A fixed time makes the stored JSON predictable to the byte, and its 13 digits enter the
    // length sum in the longest-record test.
    made->updated_at = 1735689600000;
    return *made;
  }
};

// Writes the shared credential's blob as another application would.
void write_foreign_text(const std::wstring& text) {
  // CREDENTIALW takes pointers to non-const text, hence these local copies, which have to live
  // until CredWriteW returns.
  std::wstring target = kSharedTarget;
  std::wstring user = L"shared";
  std::wstring alias;
  std::string blob;
  // Each UTF-16 unit goes out low byte first and without a terminator, so '{' becomes 7B 00. Units
  // are not checked, which lets a test store a lone surrogate.
  for (wchar_t unit : text) {
    blob.push_back(static_cast<char>(unit & 0xFF));
    blob.push_back(static_cast<char>(unit >> 8));
  }
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.TargetAlias = alias.data();
  cred.Persist = CRED_PERSIST_ENTERPRISE;
  cred.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
  ASSERT_TRUE(CredWriteW(&cred, 0)) << GetLastError();
}

TEST_F(SharedRecordStore, RecordIsStoredAsItsJsonInUtf16AndReadBack) {
  const SharedRecord written = record("u-7", kToken);
  ASSERT_TRUE(write_record(vault_entry(), record_json(written)));

  // The inspector runs as a separate process, so this checks what is really in the store and not
  // just that write_record and read_record agree with each other.
  const auto seen = inspect_credential();
  ASSERT_EQ(seen.exit_code, 0u);
  EXPECT_EQ(seen.fields.at("TargetName"), "\"shared.ir.orvex.desktop.signin\"");
  EXPECT_EQ(seen.fields.at("UserName"), "\"shared\"");
  // The comparison is exact, so the order of the JSON keys and the absence of blanks are part of
  // what is tested.
  EXPECT_EQ(seen.fields.at("CredentialBlob"),
            utf16le_hex_of_ascii(R"({"v":1,"user_id":"u-7","refresh_token":")" + kToken +
                                 R"(","updated_at":1735689600000})"));

  const RecordLookup read = read_record(vault_entry());
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(read));
  EXPECT_EQ(std::get<SharedRecord>(read), written);
}

TEST_F(SharedRecordStore, LongestRecordFitsAndOneCharacterMoreIsRefused) {
  // 53 fixed characters, a 64-byte user id and 13 digits leave 1150 for the token.
  const std::string user_id(64, 'u');
  const SharedRecord longest = record(user_id, std::string(1150, 't'));
  // 53 + 64 + 13 + 1150 is 1280 characters, and at two bytes each that fills the 2560 bytes a
  // credential blob may hold. One more token character would need 2562.
  ASSERT_EQ(record_json(longest).size(), 1280u);
  ASSERT_TRUE(write_record(vault_entry(), record_json(longest)));
  EXPECT_EQ(inspect_credential().fields.at("CredentialBlobSize"), "2560");

  const SharedRecord too_long = record(user_id, std::string(1151, 't'));
  EXPECT_FALSE(write_record(vault_entry(), record_json(too_long)));
  // A refused write must not damage what was stored before, so the earlier record is read back and
  // compared whole.
  const RecordLookup read = read_record(vault_entry());
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(read));
  EXPECT_EQ(std::get<SharedRecord>(read), longest) << "the previous credential stays";
}

TEST_F(SharedRecordStore, ReadsWhatAnotherApplicationStored) {
  // Keys in another order and an unknown key with nested values are accepted, so a record does not
  // have to match the layout record_json() writes.
  write_foreign_text(L"{\"updated_at\":5,\"extra\":[1,{}],\"refresh_token\":\"abcdefghijklmnop\",\"user_id\":\"u\",\"v\":1}");
  RecordLookup read = read_record(vault_entry());
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(read));
  EXPECT_EQ(std::get<SharedRecord>(read).updated_at, 5);

  // This text is readable JSON but not a valid record: its version is 2 and it has no updated_at.
  // It counts as absent, not as a store error, and reading it does not delete it.
  write_foreign_text(L"{\"v\":2,\"user_id\":\"u\",\"refresh_token\":\"abcdefghijklmnop\"}");
  EXPECT_TRUE(std::holds_alternative<RecordAbsent>(read_record(vault_entry())));
  EXPECT_EQ(inspect_credential().exit_code, 0u) << "an invalid text stays in the store";

  ASSERT_TRUE(delete_record(vault_entry()));
  EXPECT_TRUE(std::holds_alternative<RecordAbsent>(read_record(vault_entry())));
  // Deleting a record that is already gone also succeeds, so callers need not look first.
  EXPECT_TRUE(delete_record(vault_entry()));
}

TEST_F(SharedRecordStore, UnpairedSurrogateInTheBlobIsAStoreError) {
  // 0xD800 opens a surrogate pair that never closes, so the blob is not valid UTF-16. That is
  // reported as StoreError, unlike well-formed text with unusable content, which reads as absent.
  write_foreign_text(std::wstring(L"{\"v\":1}") + wchar_t(0xD800));
  EXPECT_TRUE(std::holds_alternative<StoreError>(read_record(vault_entry())));
}

TEST(SigninDir, FollowsTheWindowsEnvironment) {
  const std::wstring temp = orvex::wintest::temp_folder();
  struct Case {
    std::optional<std::wstring> signin_dir;
    std::optional<std::wstring> runtime_dir;
    std::optional<std::wstring> home;
    fs::path expected;
  };
  // A given sign-in directory is used as it stands. Otherwise the folder sits in the runtime
  // directory if one is set, or else in the temporary folder, and its suffix depends on HOME: both
  // rows without HOME end in 84222325 although their parents differ.
  const Case cases[] = {
      {L"C:\\given\\dir", std::nullopt, L"C:\\Users\\user", L"C:\\given\\dir"},
      {std::nullopt, std::nullopt, L"C:\\Users\\user", fs::path(temp) / "orvex-signin-bfa4d51b"},
      {std::nullopt, std::nullopt, std::nullopt, fs::path(temp) / "orvex-signin-84222325"},
      {std::nullopt, L"C:\\run", std::nullopt, L"C:\\run\\orvex-signin-84222325"},
      // Not ASCII: the other applications hash the UTF-8 bytes of HOME.
      {std::nullopt, std::nullopt, L"C:\\Users\\Zo\u00eb", fs::path(temp) / signin_dir_name("C:\\Users\\Zo\xC3\xAB")},
      {L"C:\\Users\\Zo\u00eb\\signin", std::nullopt, std::nullopt, L"C:\\Users\\Zo\u00eb\\signin"},
      {L"C:\\Users\\\u0639\u0644\u06cc\\signin", std::nullopt, std::nullopt, L"C:\\Users\\\u0639\u0644\u06cc\\signin"},
      {std::nullopt, std::nullopt, L"C:\\Users\\\u0639\u0644\u06cc",
       fs::path(temp) / signin_dir_name("C:\\Users\\\xD8\xB9\xD9\x84\xDB\x8C")},
  };
  for (const auto& c : cases) {
    // The three variables are set or removed for one case and restored at the end of each pass, so
    // no case sees the values of another or of the machine running the test.
    ScopedEnv chosen(L"ORVEX_SIGNIN_DIR", c.signin_dir);
    ScopedEnv runtime(L"XDG_RUNTIME_DIR", c.runtime_dir);
    ScopedEnv home(L"HOME", c.home);
    // Both sides are normalised first, so a difference in separators alone does not fail the
    // comparison.
    EXPECT_EQ(signin_dir().lexically_normal().wstring(), c.expected.lexically_normal().wstring())
        << "HOME " << (c.home ? fs::path(*c.home).string() : "unset");
  }
}

// Binary mode keeps carriage returns visible to the marker checks. A file that cannot be opened
// gives an empty text.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class SignOut : public SharedRecordStore {
 protected:
  void SetUp() override {
    SharedRecordStore::SetUp();
    // The running test's name is part of the folder, so a marker or lock file from one test cannot
    // be met by another.
    directory_ = fs::path(orvex::wintest::temp_folder()) /
                 (std::string("orvex-signout-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
  }
  void TearDown() override {
    fs::remove_all(directory_);
    SharedRecordStore::TearDown();
  }
  SigninContext context() const { return make_signin_context(directory_, http_client()); }
  fs::path marker() const { return directory_ / "signed-out-at"; }

  fs::path directory_;
  // The logout call goes to a loopback port where nothing listens.
  ScopedEnv origin_{L"ORVEX_SIGNIN_ORIGIN", L"https://localhost:1"};
};

TEST_F(SignOut, RemovesTheRecordAndWritesTheMarkerWithABareLineFeed) {
  ASSERT_TRUE(write_record(vault_entry(), record_json(record("u-7", kToken))));
  const std::int64_t before = now_ms();
  auto outcome = sign_out(context());
  ASSERT_TRUE(outcome) << outcome.error().code();
  // The outcome's value tells whether there was a record to remove: true here, false in the next
  // test. Sign-out succeeds although the logout call has no server to reach.
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(inspect_credential().exit_code, 1u) << "the credential is gone";

  const std::string bytes = file_bytes(marker());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\n');
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  EXPECT_GE(read_signed_out_at(directory_), before);
  EXPECT_FALSE(fs::exists(directory_ / "device.lock"));
}

TEST_F(SignOut, WithoutARecordStillAdvancesAMarkerAheadOfTheClock) {
  fs::create_directories(directory_);
  std::ofstream(marker(), std::ios::binary) << "99999999999999\r\n";  // written by a Windows text stream
  ASSERT_EQ(read_signed_out_at(directory_), 99999999999999);
  auto outcome = sign_out(context());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  // The old marker lies ahead of the clock, so the new one is the old value plus one,
  // 99999999999999 + 1, and not the current time. The marker thus moves forward even after a clock
  // was wrong.
  EXPECT_EQ(file_bytes(marker()), "100000000000000\n");
}

TEST_F(SignOut, IsBusyWhileTheLockIsHeldAndChangesNothing) {
  ASSERT_TRUE(write_record(vault_entry(), record_json(record("u-7", kToken))));
  // Nobody else holds the lock, so a budget of zero is enough. The result has to stay in scope
  // until the checks are done, since it keeps the lock held.
  auto held = DeviceLock::acquire(directory_, std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  SigninContext quick = context();
  // A short budget makes sign_out give up after about 100 ms, which keeps the test quick.
  quick.lock_budget = std::chrono::milliseconds(100);
  auto outcome = sign_out(quick);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), "busy");
  // The credential is still there and no marker exists, so giving up on the lock leaves no
  // half-done sign-out behind.
  EXPECT_EQ(inspect_credential().exit_code, 0u);
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
