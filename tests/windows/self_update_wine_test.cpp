// The self-update's file and start logic on Windows: a download written in
// pieces into a folder whose path has blanks and letters outside ASCII, then
// started through `cmd /C start` with the installer switches.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "commands/update.h"
#include "support/child_process.h"
#include "support/environment.h"

namespace {

namespace fs = std::filesystem;
using namespace orvex;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(orvex::wintest::temp_folder()) / L"orvex update Zo\u00eb \u0639\u0644\u06cc";
    fs::remove_all(base_);
    folder_ = base_ / "orvex-update";
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  fs::path folder_;
  UpdateSlot slot_;
};

TEST_F(SelfUpdate, DownloadIsWrittenInPiecesAndStartedThroughCmdWithTheSwitches) {
  const std::string installer = file_bytes(orvex::wintest::sibling_program(L"fake_installer.exe"));
  ASSERT_FALSE(installer.empty());

  auto begun = update_begin(slot_, "C:\\dl\\Fake Setup.EXE", installer.size(), folder_);
  ASSERT_TRUE(begun) << begun.error();
  const fs::path expected = folder_ / "FakeSetup.EXE";
  const auto utf8 = expected.u8string();
  EXPECT_EQ(*begun, std::string(utf8.begin(), utf8.end()));
  ASSERT_TRUE(fs::exists(expected));

  constexpr std::size_t kPiece = 48 * 1024;
  for (std::size_t at = 0; at < installer.size(); at += kPiece) {
    auto progress = update_chunk(slot_, base64(std::string_view(installer).substr(at, kPiece)));
    ASSERT_TRUE(progress) << progress.error();
  }
  EXPECT_EQ(file_bytes(expected), installer);

  auto installed = update_install(slot_, launch_installer);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, *begun);

  const fs::path report = folder_ / "FakeSetup.EXE.args";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(report) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(report)) << "the installer was not started";
  EXPECT_EQ(file_bytes(report), "/S\n/UPDATE\n/R\n");
}

TEST_F(SelfUpdate, InstallerThatCannotStartIsReportedWithTheSystemsText) {
  ASSERT_TRUE(update_begin(slot_, "tool.appimage", std::nullopt, folder_));
  ASSERT_TRUE(update_chunk(slot_, "QUJD"));
  auto installed = update_install(slot_, launch_installer);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("Failed to start installer: ")) << installed.error();
  EXPECT_GT(installed.error().size(), std::string("Failed to start installer: ").size());
}

}  // namespace
