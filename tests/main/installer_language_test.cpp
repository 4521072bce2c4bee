/*
 * Checks how a language number obtained from an external registry query becomes a short language
 * code, or an empty string when there is none. The fixture tests stage the tool's answers as
 * files, run the lookup or the bare query, then compare the result and sometimes what the fake
 * tool recorded. PATH decides which tool is found and belongs to the whole process, so whatever
 * changes it also puts it back. The last two tests use no fake tool: one checks the candidate list
 * alone, the other a PATH without the tool.
 */
#include "startup/installer_language.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvex {
namespace {

namespace fs = std::filesystem;

// There is no publisher here, so the identifier's second segment, "orvex", is the only candidate
// key.
const InstallerIdentity app_identity{std::nullopt, "io.orvex.desktop.legislation", "Orvex-legislation"};

// A fake `reg` first on PATH: prints the file named after the key it is asked
// for (backslashes as "_") and exits with the code in "exit-code", recording
// its arguments one per line.
class FakeReg : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("fake-reg-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    std::ofstream script(dir_ / "reg");
    // The signal masks are read by the shell itself, before it starts any
    // child: while it waits for one, it blocks every signal for a moment.
    script << "#!/bin/sh\n"
              "while IFS= read -r line; do case $line in SigBlk:*|SigIgn:*) printf '%s\\n' \"$line\";; esac; done"
              " < /proc/$$/status > \"${0%/*}/signals\"\n"
              "dir=$(dirname \"$0\")\n"
              "printf '%s\\n' \"$@\" >> \"$dir/calls\"\n"
              "key=$(printf '%s' \"$2\" | tr '\\\\' '_')\n"
              "[ -f \"$dir/stderr\" ] && cat \"$dir/stderr\" >&2\n"
              "[ -f \"$dir/out-$key\" ] && cat \"$dir/out-$key\"\n"
              "exit $(cat \"$dir/exit-code\" 2>/dev/null || echo 0)\n";
    // Closing writes out the buffered script and ends write access; Linux refuses to execute a
    // file that is still open for writing.
    script.close();
    fs::permissions(dir_ / "reg", fs::perms::owner_all);
    old_path_ = std::getenv("PATH");
    // The old PATH stays behind the fake's folder because the script itself needs dirname, tr and
    // cat.
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // Must map names as the script's tr does: HKCU\Software\Maker\Orvex-legislation is served from
  // out-HKCU_Software_Maker_Orvex-legislation. A second answer for the same key replaces the
  // first.
  void answer(const std::string& key, const std::string& output) {
    std::string name = key;
    for (auto& c : name) c = c == '\\' ? '_' : c;
    std::ofstream(dir_ / ("out-" + name), std::ios::binary) << output;
  }
  void answer_app_key(const std::string& output) { answer("HKCU\\Software\\orvex\\Orvex-legislation", output); }
  std::string calls() {
    std::ifstream in(dir_ / "calls");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  std::string old_path_;
};

std::string reg_output(const std::string& data) {
  return "\r\nHKEY_CURRENT_USER\\Software\\orvex\\Orvex-legislation\r\n    Installer Language    REG_SZ    " + data +
         "\r\n\r\n";
}

// The language is in the low ten bits of the number: 1065 is 0x429, which leaves 0x29 (41),
// Persian; 1033 is 0x409, which leaves 9, English. 0xFFFFFC29 leaves 0x29 as well.
TEST_F(FakeReg, ReadsTheLastWordAsAnUnsignedDecimalLanguageId) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {reg_output("1065"), "fa"},
      {reg_output("1033"), "en"},
      {reg_output("1025"), "ar"},
      {reg_output("1164"), ""},  // Dari: primary language 0x8C
      {reg_output("+1065"), "fa"},
      {reg_output("-1065"), ""},
      {reg_output("0x429"), ""},
      {reg_output("1065a"), ""},
      {reg_output("99999999999"), ""},
      {reg_output("4294967337"), ""},  // 2^32 + 41: past the range, not wrapped
      {reg_output("4294966313"), "fa"},  // 0xFFFFFC29, the largest range still read
      {reg_output("+"), ""},
      {"1065\n\n\r\n \t", "fa"},
      {"1065\u00a0\u2003", "fa"},  // Unicode white space ends the word too
      {"", ""},
      {"   \r\n", ""},
      {std::string("1\0" "0\0" "6\0" "5\0", 8), ""},  // UTF-16
      {"1065\xff", ""},
  };
  for (const auto& [output, language] : cases) {
    answer_app_key(output);
    EXPECT_EQ(installer_language(app_identity), language) << output;
  }
}

TEST_F(FakeReg, AsksTheIdentifiersSecondSegmentUnderTheProductName) {
  answer_app_key(reg_output("1065"));
  EXPECT_EQ(installer_language(app_identity), "fa");
  EXPECT_EQ(calls(), "query\nHKCU\\Software\\orvex\\Orvex-legislation\n/v\nInstaller Language\n");
}

TEST_F(FakeReg, IgnoresExitStatusAndStandardError) {
  std::ofstream(dir_ / "exit-code") << "1";
  // The fake writes this before its answer, so a caller that piped standard error without draining
  // it would wait forever for the output.
  std::ofstream(dir_ / "stderr") << std::string(1 << 20, 'e');  // larger than a pipe
  answer_app_key(reg_output("1033"));
  EXPECT_EQ(installer_language(app_identity), "en");
}

// 1164 is a valid number without a language code, so the empty result stands although the next key
// would give "fa".
TEST_F(FakeReg, AKnownNumberOutsideTheTableEndsTheLookup) {
  const InstallerIdentity with_publisher{"Maker", "io.orvex.desktop.legislation", "Orvex-legislation"};
  answer("HKCU\\Software\\Maker\\Orvex-legislation", reg_output("1164"));
  answer_app_key(reg_output("1065"));
  EXPECT_EQ(installer_language(with_publisher), "");
  // The search is case-sensitive: "Orvex-legislation" in the publisher's key does not match, only
  // the second candidate's key would.
  EXPECT_EQ(calls().find("orvex"), std::string::npos);
}

TEST_F(FakeReg, ANonNumberMovesOnToTheNextCandidate) {
  const InstallerIdentity with_publisher{"Maker", "io.orvex.desktop.legislation", "Orvex-legislation"};
  answer("HKCU\\Software\\Maker\\Orvex-legislation", reg_output("0x429"));
  answer_app_key(reg_output("1025"));
  EXPECT_EQ(installer_language(with_publisher), "ar");
}

// The tool starts with nothing blocked and default handlers, whatever the
// calling thread blocks or ignores.
TEST_F(FakeReg, TheToolStartsWithNoSignalBlockedOrIgnored) {
  answer_app_key(reg_output("1065"));
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  // A blocked signal mask and ignored signals both pass through fork and exec, so the child would
  // inherit these two unless the query resets them.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  const auto old_handler = std::signal(SIGUSR2, SIG_IGN);
  const auto output = run_reg_query("HKCU\\Software\\orvex\\Orvex-legislation");
  // Both are restored before the checks, so a failed one cannot leave them changed for later
  // tests.
  std::signal(SIGUSR2, old_handler);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(output, reg_output("1065"));
  std::ifstream in(dir_ / "signals");
  const std::string signals{std::istreambuf_iterator<char>(in), {}};
  // Signals 1 to 31 only: glibc's spawn leaves its own 32 and 33 ignored.
  for (const char* field : {"SigBlk:\t", "SigIgn:\t"}) {
    const auto at = signals.find(field);
    ASSERT_NE(at, std::string::npos) << signals;
    // The field name and its tab take 8 characters, then come 16 hex digits in which signal n is
    // bit n-1: a blocked SIGTERM (15) would show as 0x4000.
    EXPECT_EQ(std::stoull(signals.substr(at + 8, 16), nullptr, 16) & 0x7FFFFFFFULL, 0u) << signals;
  }
}

TEST(InstallerLanguage, CandidatesAreThePublisherAndTheSecondSegment) {
  using V = std::vector<std::string>;
  EXPECT_EQ(installer_language_candidates(app_identity), V{"orvex"});
  EXPECT_EQ(installer_language_candidates({"P", "a.b.c", "x"}), (V{"P", "b"}));
  EXPECT_EQ(installer_language_candidates({std::nullopt, "nodots", "x"}), V{});
  // An empty second segment still counts as a candidate; only an identifier without a dot gives
  // none.
  EXPECT_EQ(installer_language_candidates({std::nullopt, "a..b", "x"}), V{""});
  EXPECT_EQ(installer_language_candidates({std::nullopt, "a.", "x"}), V{""});
}

TEST(InstallerLanguage, WithoutTheToolTheAnswerIsEmpty) {
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", "/nonexistent-orvex-test-dir", 1);
  // No value means the tool could not be run, which differs from a tool that ran and printed
  // nothing.
  EXPECT_EQ(run_reg_query("HKCU\\Software\\orvex\\Orvex-legislation"), std::nullopt);
  EXPECT_EQ(installer_language(app_identity), "");
  setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace orvex
