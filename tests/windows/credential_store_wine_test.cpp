// The Credential Manager entry as our Windows build writes and reads it, seen
// from outside through credential_inspector and written from outside with
// plain CredWriteW calls, as the maker's other applications do.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "credstore/credstore.h"
#include "credstore/secret_text_limits.h"
#include "support/credential_fields.h"

namespace {

using orvex::wintest::inspect_credential;
using orvex::wintest::utf16le_hex_of_ascii;

// Checks the stored entry from both sides: what write_secret stores is read by a separate
// inspector program, and what a plain CredWriteW stores is read by read_secret. The tests share
// one credential, whose target name is the second text here, a dot and the first. The fixture
// deletes it before and after each test, so none depends on what another left. Most checks compare
// raw blob bytes as hex, since the encoding is part of the layout shared with other applications.
const orvex::credstore::Entry kShared{"ir.orvex.desktop.signin", "shared"};
const std::wstring kSharedTarget = L"shared.ir.orvex.desktop.signin";

class CredentialStore : public ::testing::Test {
 protected:
  // The result is ignored, as CredDeleteW fails when there is no entry, which is the usual state
  // here.
  void SetUp() override { CredDeleteW(kSharedTarget.c_str(), CRED_TYPE_GENERIC, 0); }
  void TearDown() override { CredDeleteW(kSharedTarget.c_str(), CRED_TYPE_GENERIC, 0); }
};

// Writes the shared credential the way another application does, blob as given.
void write_foreign(std::vector<BYTE> blob) {
  // CREDENTIALW holds pointers to non-const text, so these are local copies that live until
  // CredWriteW returns.
  std::wstring target = kSharedTarget;
  std::wstring user = L"shared";
  std::wstring alias;
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.TargetAlias = alias.data();
  cred.Persist = CRED_PERSIST_ENTERPRISE;
  cred.CredentialBlob = blob.data();
  // Counted in bytes and without a terminator; the odd-length case below depends on the size being
  // passed on unchanged.
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
  ASSERT_TRUE(CredWriteW(&cred, 0)) << GetLastError();
}

std::vector<BYTE> utf16le(const std::wstring& text) {
  std::vector<BYTE> bytes;
  // wchar_t has 16 bits on Windows, so a character beyond U+FFFF already arrives as two
  // surrogates. U+20AC gives the bytes AC 20.
  for (wchar_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  return bytes;
}

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(CredentialStore, WrittenCredentialHasTheSharedLayoutFieldByField) {
  const std::string json =
      R"({"v":1,"user_id":"u-7","refresh_token":"abcdefghijklmnop","updated_at":1735689600000})";
  ASSERT_TRUE(orvex::credstore::write_secret(kShared, "Orvex shared sign-in", json));

  const auto seen = inspect_credential();
  ASSERT_EQ(seen.exit_code, 0u);
  EXPECT_EQ(seen.fields.at("Type"), "1");
  EXPECT_EQ(seen.fields.at("Flags"), "0");
  EXPECT_EQ(seen.fields.at("TargetName"), "\"shared.ir.orvex.desktop.signin\"");
  EXPECT_EQ(seen.fields.at("UserName"), "\"shared\"");
  EXPECT_EQ(seen.fields.at("TargetAlias"), "\"\"") << "an empty text, not a null pointer";
  // The inspector prints texts in quotes, so 2 is the size of an empty comment and is subtracted
  // before comparing with the limit of 256.
  const std::string comment = seen.fields.at("Comment");
  EXPECT_GT(comment.size(), 2u);
  EXPECT_LE(comment.size() - 2, 256u);
  // 3 is CRED_PERSIST_ENTERPRISE, the same value write_foreign uses.
  EXPECT_EQ(seen.fields.at("Persist"), "3");
  EXPECT_EQ(seen.fields.at("AttributeCount"), "0");
  EXPECT_NE(seen.fields.at("LastWritten"), "0") << "the system stamps the write";
  // The text is plain ASCII, so each byte becomes one unit of two bytes.
  EXPECT_EQ(seen.fields.at("CredentialBlobSize"), std::to_string(2 * json.size()));
  EXPECT_EQ(seen.fields.at("CredentialBlob"), utf16le_hex_of_ascii(json))
      << "UTF-16LE, no byte-order mark, no terminating zero";
}

TEST_F(CredentialStore, BlobOutsideAsciiIsUtf16LowByteFirstWithSurrogatePairs) {
  // U+00E9, U+20AC, U+1F600 (a surrogate pair).
  ASSERT_TRUE(orvex::credstore::write_secret(kShared, "", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  const auto seen = inspect_credential();
  ASSERT_EQ(seen.exit_code, 0u);
  // U+00E9 gives e9 00, U+20AC gives ac 20, and U+1F600 is the pair D83D DE00, which gives 3d d8
  // 00 de.
  EXPECT_EQ(seen.fields.at("CredentialBlob"), "e965fc3ee15b279e");
}

TEST_F(CredentialStore, WriteReplacesTheCredentialWhole) {
  ASSERT_TRUE(orvex::credstore::write_secret(kShared, "", "a longer first secret"));
  // Shorter on purpose: 5 units over 21, so any remainder of the first secret would show in the
  // blob.
  ASSERT_TRUE(orvex::credstore::write_secret(kShared, "", "short"));
  const auto seen = inspect_credential();
  EXPECT_EQ(seen.fields.at("CredentialBlob"), utf16le_hex_of_ascii("short"));
  auto read = orvex::credstore::read_secret(kShared);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value_or(""), "short");
}

TEST_F(CredentialStore, ReadsTheTextAnotherApplicationWrote) {
  write_foreign(utf16le(L"{\"v\":1} \u00e9\u20ac\U0001F600"));
  auto read = orvex::credstore::read_secret(kShared);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->has_value());
  // The first star opens the result, the second the optional inside it, which is empty when there
  // is no entry.
  EXPECT_EQ(**read, "{\"v\":1} \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST_F(CredentialStore, BadlyEncodedBlobIsAStoreErrorNotAbsent) {
  struct Case {
    const char* name;
    std::vector<BYTE> blob;
  };
  // Bytes are low first: 3d d8 is the high surrogate D83D, and 00 de the low surrogate DE00. Three
  // bytes cannot be split into whole units.
  const Case cases[] = {
      {"odd length", {'{', 0, '}'}},
      {"lone high surrogate at the end", {'a', 0, 0x3d, 0xd8}},
      {"lone low surrogate", {0x00, 0xde, 'a', 0}},
      {"high surrogate before a plain unit", {0x3d, 0xd8, 'a', 0}},
  };
  for (const auto& c : cases) {
    write_foreign(c.blob);
    auto read = orvex::credstore::read_secret(kShared);
    // The failure must be in the result itself; a successful result with an empty optional would
    // mean there is no entry.
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), orvex::credstore::kBadEncodingError) << c.name;
  }
}

TEST_F(CredentialStore, MissingCredentialIsAbsentAndDeletingItSucceeds) {
  ASSERT_TRUE(orvex::credstore::write_secret(kShared, "", "gone soon"));
  ASSERT_TRUE(orvex::credstore::delete_secret(kShared));

  EXPECT_EQ(inspect_credential().exit_code, 1u) << "CredReadW answers ERROR_NOT_FOUND";
  auto read = orvex::credstore::read_secret(kShared);
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(orvex::credstore::delete_secret(kShared)) << "a missing entry counts as removed";
}

TEST_F(CredentialStore, SecretLimitIs1280Utf16CodeUnits) {
  struct Case {
    const char* name;
    std::string text;
    bool fits;
  };
  const std::string euro = "\xE2\x82\xAC";         // one unit, three UTF-8 bytes
  const std::string grinning = "\xF0\x9F\x98\x80";  // two units
  // The cases separate units from bytes and code points. The euro sign takes three UTF-8 bytes but
  // one unit, so 1280 of them fit. 1279 letters and one surrogate pair are 1280 code points but
  // 1281 units, one too many.
  const Case cases[] = {
      {"1280 ASCII", std::string(1280, 'x'), true},
      {"1281 ASCII", std::string(1281, 'x'), false},
      {"1280 units in 3840 UTF-8 bytes", repeat(euro, 1280), true},
      {"1280 code points in 1281 units", std::string(1279, 'x') + grinning, false},
      {"640 surrogate pairs", repeat(grinning, 640), true},
  };
  for (const auto& c : cases) {
    // Written anew for each case, so that a refused write has a known credential to leave in
    // place.
    ASSERT_TRUE(orvex::credstore::write_secret(kShared, "", "previous"));
    const auto written = orvex::credstore::write_secret(kShared, "", c.text);
    const auto seen = inspect_credential();
    if (c.fits) {
      EXPECT_TRUE(written) << c.name << ": " << written.error();
      // Each fitting case fills the limit exactly: 1280 units of two bytes are 2560.
      EXPECT_EQ(seen.fields.at("CredentialBlobSize"), "2560") << c.name;
    } else {
      ASSERT_FALSE(written) << c.name;
      EXPECT_EQ(written.error(), orvex::credstore::kTooLongError) << c.name;
      EXPECT_EQ(seen.fields.at("CredentialBlob"), utf16le_hex_of_ascii("previous"))
          << c.name << ": the previous credential stays";
    }
  }
}

}  // namespace
