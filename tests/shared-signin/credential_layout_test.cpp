// The Windows Credential Manager layout of the shared entry, which the
// maker's other applications read and write: encoding, limits and the
// classification of failed calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "credstore/secret_text_limits.h"
#include "credstore/windows_credential_layout.h"

namespace orvex::credstore {
namespace {

// The two parts appear in reverse order in the credential's target name: "shared", a dot, then
// "ir.orvex.desktop.signin".
const Entry kEntry{"ir.orvex.desktop.signin", "shared"};

// Takes ints so that character literals and hex values can be mixed in one list; each value must
// fit in a byte.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  return std::vector<std::uint8_t>(values.begin(), values.end());
}

TEST(CredentialLayoutTest, FixesEveryFieldOfTheSharedCredential) {
  auto layout = make_credential(kEntry, "{}");
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_EQ(layout->type, 1u);
  EXPECT_EQ(layout->flags, 0u);
  EXPECT_EQ(layout->target_name, "shared.ir.orvex.desktop.signin");
  EXPECT_EQ(layout->user_name, "shared");
  EXPECT_EQ(layout->target_alias, "");
  EXPECT_FALSE(layout->comment.empty());
  EXPECT_LE(layout->comment.size(), 256u);
  EXPECT_EQ(layout->persist, 3u);
  EXPECT_EQ(layout->attribute_count, 0u);
  // Two characters become four bytes, low byte first, with no terminator.
  EXPECT_EQ(layout->blob, bytes({'{', 0, '}', 0}));
}

// For U+1F600, subtracting 0x10000 leaves 0xF600. Its upper ten bits give 0xD83D and its lower ten
// 0xDE00, stored as 3D D8 00 DE.
TEST(CredentialLayoutTest, EncodesUtf16LittleEndianWithoutMarkOrTerminator) {
  // é is one code unit, U+1F600 a surrogate pair.
  EXPECT_EQ(*encode_blob("a\xc3\xa9\xf0\x9f\x98\x80"), bytes({0x61, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(*encode_blob(""), bytes({}));
  EXPECT_FALSE(encode_blob("\xff").ok());
}

TEST(CredentialLayoutTest, DecodesAndRefusesBadBlobsAsBadEncoding) {
  const auto good = bytes({0x61, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE});
  EXPECT_EQ(*decode_blob(good.data(), good.size()), "a\xc3\xa9\xf0\x9f\x98\x80");
  const std::vector<std::vector<std::uint8_t>> bad = {
      bytes({0x61, 0, 0x62}),          // odd length
      bytes({0x3D, 0xD8}),             // high surrogate at the end
      bytes({0x3D, 0xD8, 0x61, 0}),    // high surrogate before a plain unit
      bytes({0x00, 0xDE, 0x3D, 0xD8}), // low surrogate first
  };
  // Each blob must give the specific encoding error, so a damaged entry can be told apart from
  // other failures.
  for (const auto& blob : bad) {
    auto decoded = decode_blob(blob.data(), blob.size());
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), kBadEncodingError);
  }
}

TEST(CredentialLayoutTest, RefusesASecretOver1280CodeUnits) {
  EXPECT_TRUE(make_credential(kEntry, std::string(1280, 'a')).ok());
  auto refused = make_credential(kEntry, std::string(1281, 'a'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kTooLongError);
  // Counted in UTF-16 code units, not in UTF-8 bytes: 1280 two-byte letters fit.
  std::string accented;
  // Builds 2560 UTF-8 bytes that are only 1280 code units, so a limit counted in bytes would
  // refuse it. One more letter makes 1281 and must fail.
  for (int i = 0; i < 1280; ++i) accented += "\xc3\xa9";
  EXPECT_TRUE(check_secret_size(accented).ok());
  EXPECT_FALSE(check_secret_size(accented + "a").ok());
}

// Every field starts at its longest accepted length, 32767, 513, 256 and 256, and passes as a
// whole.
TEST(CredentialLayoutTest, ChecksTheNameLimits) {
  CredentialLayout layout;
  EXPECT_FALSE(check_layout_limits(layout).ok()) << "empty target name";
  layout.target_name = std::string(32767, 't');
  layout.user_name = std::string(513, 'u');
  layout.target_alias = std::string(256, 'a');
  layout.comment = std::string(256, 'c');
  EXPECT_TRUE(check_layout_limits(layout).ok());
  using Field = std::string CredentialLayout::*;
  for (Field field : {&CredentialLayout::target_name, &CredentialLayout::user_name, &CredentialLayout::target_alias,
                      &CredentialLayout::comment}) {
    // A fresh copy per round leaves exactly one field a single character over its limit, so each
    // limit is proved separately.
    CredentialLayout longer = layout;
    (longer.*field) += 'x';
    EXPECT_EQ(check_layout_limits(longer).error(), kTooLongError);
  }
}

// Only the two recognised codes get a kind of their own; 5 stands for the rest, and its number is
// kept in the message along with the name of the failed call.
TEST(CredentialLayoutTest, ClassifiesFailedCalls) {
  EXPECT_EQ(classify_cred_error(1168), CredErrorKind::not_found);
  EXPECT_EQ(classify_cred_error(1312), CredErrorKind::no_logon_session);
  EXPECT_EQ(classify_cred_error(5), CredErrorKind::other);
  EXPECT_EQ(cred_error_text("CredReadW", 5), "credential store: CredReadW: error 5");
}

}  // namespace
}  // namespace orvex::credstore
