// The installer-language lookup against Wine's own registry and reg.exe: the
// value is written with `reg add`, as the installer leaves it, and read back
// through `reg query` started by the lookup.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "startup/installer_language.h"
#include "support/child_process.h"
#include "support/environment.h"

namespace {

using orvex::wintest::run_child;

// The publisher starts unset, so lookups with this identity rest on the key below, whose orvex
// part is the second label of the identifier.
const orvex::InstallerIdentity kIdentity{std::nullopt, "io.orvex.desktop.legislation", "Orvex-legislation"};
const std::wstring kKey = L"HKCU\\Software\\orvex\\Orvex-legislation";
const std::wstring kPublisherKey = L"HKCU\\Software\\Maker Ltd\\Orvex-legislation";

// A fatal assertion in a void helper leaves only the helper. The calling test runs on and then
// compares against whatever value was there before.
void reg(std::vector<std::wstring> args) {
  const auto result = run_child(L"reg", args);
  ASSERT_TRUE(result.started);
  ASSERT_EQ(result.exit_code, 0u);
}

void set_language(const std::wstring& key, const std::wstring& type, const std::wstring& data) {
  reg({L"add", key, L"/v", L"Installer Language", L"/t", type, L"/d", data, L"/f"});
}

// The result is dropped on purpose: reg delete fails when the key does not exist, which is the
// normal state before a test's first write.
void remove_key(const std::wstring& key) { run_child(L"reg", {L"delete", key, L"/f"}); }

class InstallerLanguage : public ::testing::Test {
 protected:
  // Clearing before the test as well covers keys left by a run that ended before its TearDown.
  void SetUp() override { TearDown(); }
  void TearDown() override {
    remove_key(kKey);
    remove_key(kPublisherKey);
  }
};

TEST_F(InstallerLanguage, ReadsTheDecimalLanguageIdThatRegPrints) {
  struct Case {
    const wchar_t* type;
    const wchar_t* data;
    const char* expected;
  };
  // Only plain decimal text with a known language yields a code. 1065 is 0x0429 and gives "fa",
  // and a leading plus is accepted; a hexadecimal prefix, a minus sign or a number too large for
  // 32 bits gives the empty text.
  const Case cases[] = {
      {L"REG_SZ", L"1065", "fa"},  // 0x0429
      {L"REG_SZ", L"1033", "en"},  // 0x0409
      {L"REG_SZ", L"1025", "ar"},  // 0x0401
      {L"REG_SZ", L"+1065", "fa"},
      {L"REG_SZ", L"1164", ""},  // Dari, 0x048C
      {L"REG_SZ", L"0x429", ""},
      {L"REG_SZ", L"-1065", ""},
      {L"REG_SZ", L"99999999999", ""},
      // reg prints a DWORD in hexadecimal, which is not a decimal number.
      {L"REG_DWORD", L"1065", ""},
  };
  for (const auto& c : cases) {
    // The /f switch overwrites the value and its type without asking, so the cases need no
    // clean-up in between.
    set_language(kKey, c.type, c.data);
    EXPECT_EQ(orvex::installer_language(kIdentity), c.expected) << std::string(c.data, c.data + wcslen(c.data));
  }
}

TEST_F(InstallerLanguage, MissingKeyGivesNone) { EXPECT_EQ(orvex::installer_language(kIdentity), ""); }

TEST_F(InstallerLanguage, PublisherKeyIsAskedFirstAndAnUnknownLanguageEndsTheLookup) {
  orvex::InstallerIdentity with_publisher = kIdentity;
  with_publisher.publisher = "Maker Ltd";
  set_language(kKey, L"REG_SZ", L"1033");
  EXPECT_EQ(orvex::installer_language(with_publisher), "en") << "no publisher key: the identifier's key";

  set_language(kPublisherKey, L"REG_SZ", L"1025");
  EXPECT_EQ(orvex::installer_language(with_publisher), "ar");

  // The identifier's key still holds 1033 here. An empty answer instead of "en" shows that a
  // publisher value which is present but unknown does not fall through to the next key.
  set_language(kPublisherKey, L"REG_SZ", L"1164");
  EXPECT_EQ(orvex::installer_language(with_publisher), "");
}

TEST_F(InstallerLanguage, RegProgramPlantedInTheCurrentFolderIsNotRun) {
  set_language(kKey, L"REG_SZ", L"1065");
  const std::filesystem::path planted_folder =
      std::filesystem::path(orvex::wintest::temp_folder()) / "orvex-planted-reg";
  std::filesystem::create_directories(planted_folder);
  std::filesystem::copy_file(orvex::wintest::sibling_program(L"planted_reg.exe"), planted_folder / "reg.exe",
                             std::filesystem::copy_options::overwrite_existing);
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(planted_folder.c_str());
  // The answer is kept and checked only at the end, so the current folder is restored first.
  // Windows does not remove a folder that is a process's current one, so remove_all has to come
  // after that.
  const std::string language = orvex::installer_language(kIdentity);
  SetCurrentDirectoryW(previous);
  std::filesystem::remove_all(planted_folder);
  EXPECT_EQ(language, "fa") << "the system's reg tool answers, not reg.exe in the current folder";
}

}  // namespace
