// How the Credential Manager's failures reach the callers: CredReadW,
// CredWriteW and CredDeleteW are wrapped at link time (--wrap=__imp_...) so
// that a test can make the next call fail with a chosen GetLastError code.
// Only ERROR_NOT_FOUND means a missing entry; no logon session and every
// other code are store errors.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <variant>

#include "credstore/credstore.h"
#include "shared_signin/vault.h"

extern "C" {
// The wrapped symbols are import pointers, not functions, so both the real and the replacement
// names are variables holding function pointers. A call from the vault code lands in a
// replacement, which either fails with the code in next_failure or passes its arguments on to the
// real function. A test sets the code directly before the one vault call that should fail.
extern decltype(&CredReadW) __real___imp_CredReadW;
extern decltype(&CredWriteW) __real___imp_CredWriteW;
extern decltype(&CredDeleteW) __real___imp_CredDeleteW;
}

namespace {

DWORD next_failure = 0;  // 0: the call goes through

// Uses the code up: one setting fails one call, whichever of the three comes first, and the next
// call reaches the real store.
bool take_failure() {
  if (next_failure == 0) return false;
  SetLastError(next_failure);
  next_failure = 0;
  return true;
}

// On an injected failure the out pointer is left untouched, so the caller must not read it.
BOOL WINAPI read_with_injection(LPCWSTR target, DWORD type, DWORD flags, PCREDENTIALW* out) {
  return take_failure() ? FALSE : __real___imp_CredReadW(target, type, flags, out);
}
BOOL WINAPI write_with_injection(PCREDENTIALW credential, DWORD flags) {
  return take_failure() ? FALSE : __real___imp_CredWriteW(credential, flags);
}
BOOL WINAPI delete_with_injection(LPCWSTR target, DWORD type, DWORD flags) {
  return take_failure() ? FALSE : __real___imp_CredDeleteW(target, type, flags);
}

}  // namespace

extern "C" {
// These need C linkage and a place outside the unnamed namespace, or the linker would not find
// them by name.
decltype(&CredReadW) __wrap___imp_CredReadW = read_with_injection;
decltype(&CredWriteW) __wrap___imp_CredWriteW = write_with_injection;
decltype(&CredDeleteW) __wrap___imp_CredDeleteW = delete_with_injection;
}

namespace {

using namespace orvex::signin;

class CredentialErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    // A code left over from another test would otherwise fail the write below.
    next_failure = 0;
    ASSERT_TRUE(write_record(vault_entry(), R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop"})"));
  }
  void TearDown() override {
    next_failure = 0;
    delete_record(vault_entry());
  }
};

TEST_F(CredentialErrors, OnlyNotFoundReadsAsAbsent) {
  struct Case {
    DWORD code;
    bool absent;
  };
  const Case cases[] = {{ERROR_NOT_FOUND, true}, {ERROR_NO_SUCH_LOGON_SESSION, false}, {ERROR_ACCESS_DENIED, false}};
  for (const auto& c : cases) {
    // The record from SetUp exists in every round, so the answer can come only from the injected
    // code.
    next_failure = c.code;
    const RecordLookup lookup = read_record(vault_entry());
    EXPECT_EQ(std::holds_alternative<RecordAbsent>(lookup), c.absent) << "code " << c.code;
    EXPECT_EQ(std::holds_alternative<StoreError>(lookup), !c.absent) << "code " << c.code;
  }
}

TEST_F(CredentialErrors, DeleteOfAMissingEntrySucceedsAndOtherFailuresAreErrors) {
  next_failure = ERROR_NOT_FOUND;
  EXPECT_TRUE(delete_record(vault_entry()));
  next_failure = ERROR_NO_SUCH_LOGON_SESSION;
  EXPECT_FALSE(delete_record(vault_entry()));
}

TEST_F(CredentialErrors, FailedWriteIsAnErrorAndKeepsThePreviousRecord) {
  next_failure = ERROR_NO_SUCH_LOGON_SESSION;
  // The different user_id shows which write the store kept. The failure is used up here, so the
  // read below is real.
  EXPECT_FALSE(write_record(vault_entry(), R"({"v":1,"user_id":"other","refresh_token":"abcdefghijklmnop"})"));
  const RecordLookup lookup = read_record(vault_entry());
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(lookup));
  EXPECT_EQ(std::get<SharedRecord>(lookup).user_id, "u");
}

}  // namespace
