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
    remove_base();
    folder_ = base_ / "orvex-update";
  }
  // The download's claim is let go first: a file held open cannot be removed.
  void TearDown() override {
    slot_.current.reset();
    remove_base();
  }

  // A started installer may still run in the folder, which Windows then
  // keeps; the prefix is thrown away after the run anyway.
  void remove_base() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  fs::path base_;
  fs::path folder_;
  UpdateSlot slot_;
};

bool wait_for_file(const fs::path& path) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(path);
}

// Writes, starts and waits for the fake installer; false when it never ran.
bool install_fake_installer(UpdateSlot& slot, const fs::path& folder) {
  const std::string installer = file_bytes(orvex::wintest::sibling_program(L"fake_installer.exe"));
  if (!update_begin(slot, "setup.exe", installer.size(), folder)) return false;
  if (!update_chunk(slot, base64(installer))) return false;
  if (!update_install(slot, launch_installer)) return false;
  return wait_for_file(folder / "setup.exe.args");
}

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
  ASSERT_TRUE(wait_for_file(report)) << "the installer was not started";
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

// cmd reads & outside quotes: a temporary folder without blanks but with &
// (a user profile named Tom&Jerry) must not split its line.
TEST_F(SelfUpdate, PathWithAnAmpersandAndNoBlankIsStartedWhole) {
  const fs::path base = fs::path(orvex::wintest::temp_folder()) / L"orvex-Tom&Jerry";
  ASSERT_EQ(base.wstring().find(L' '), std::wstring::npos) << "the temporary folder has a blank";
  const fs::path folder = base / "orvex-update";
  const bool started = install_fake_installer(slot_, folder);
  const std::string args = file_bytes(folder / "setup.exe.args");
  slot_.current.reset();
  std::error_code ignored;
  fs::remove_all(base, ignored);
  EXPECT_TRUE(started) << "the installer was not started";
  EXPECT_EQ(args, "/S\n/UPDATE\n/R\n");
}

// cmd expands % even inside quotes, so such a path is refused.
TEST_F(SelfUpdate, PathWithAPercentSignIsRefused) {
  const fs::path folder = base_ / "100%TEMP%" / "orvex-update";
  ASSERT_TRUE(update_begin(slot_, "setup.exe", std::nullopt, folder));
  ASSERT_TRUE(update_chunk(slot_, "QUJD"));
  auto installed = update_install(slot_, launch_installer);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to start installer: the path holds \" or %, which cmd cannot take");
}

// Another instance of the application (update_holder.exe) downloads under the
// same name: a begin here is refused and leaves its file whole until it ends.
TEST_F(SelfUpdate, ASecondInstanceCannotCutTheFirstsDownload) {
  const fs::path ready = base_ / "holder.ready", release = base_ / "holder.release";
  fs::create_directories(base_);
  orvex::wintest::ChildResult holder;
  std::thread run_holder([&] {
    holder = orvex::wintest::run_child(orvex::wintest::sibling_program(L"update_holder.exe"),
                                       {folder_.wstring(), ready.wstring(), release.wstring()});
    std::ofstream(release) << "ended";  // ends the wait below, too
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(ready) && !fs::exists(release) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool held = fs::exists(ready);
  const auto refused = update_begin(slot_, "setup.exe", 3, folder_);
  const std::string bytes_meanwhile = file_bytes(folder_ / "setup.exe");
  std::ofstream(release) << "release";
  run_holder.join();

  ASSERT_TRUE(held) << "the other instance never began";
  ASSERT_FALSE(refused) << "a second instance began the first's download";
  EXPECT_EQ(refused.error(), update_file_busy);
  EXPECT_FALSE(slot_.current);
  EXPECT_EQ(bytes_meanwhile, "ABC");
  EXPECT_EQ(holder.exit_code, 0u) << "the other instance's download was cut";
  ASSERT_TRUE(update_begin(slot_, "setup.exe", 3, folder_)) << "free once the other instance ended";
  EXPECT_EQ(file_bytes(folder_ / "setup.exe"), "");
}

// Within one instance the same name again starts its download again; a
// second claim on the file (a handle of its own) is refused meanwhile.
TEST_F(SelfUpdate, TheSameNameAgainRestartsTheDownloadOfThisInstance) {
  ASSERT_TRUE(update_begin(slot_, "setup.exe", 3, folder_));
  ASSERT_TRUE(update_chunk(slot_, "QUJD"));
  UpdateSlot other_instance;
  const auto refused = update_begin(other_instance, "setup.exe", std::nullopt, folder_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), update_file_busy);
  EXPECT_EQ(file_bytes(folder_ / "setup.exe"), "ABC");
  ASSERT_TRUE(update_begin(slot_, "setup.exe", 2, folder_));
  EXPECT_EQ(file_bytes(folder_ / "setup.exe"), "");
  EXPECT_EQ(slot_.current->received, 0u);
}

TEST_F(SelfUpdate, CmdPlantedInTheCurrentFolderIsNotRun) {
  const fs::path planted_folder = base_ / "planted";
  fs::create_directories(planted_folder);
  fs::copy_file(orvex::wintest::sibling_program(L"fake_installer.exe"), planted_folder / "cmd.exe",
                fs::copy_options::overwrite_existing);
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(planted_folder.c_str());
  const bool installed = install_fake_installer(slot_, folder_);
  SetCurrentDirectoryW(previous);
  EXPECT_TRUE(installed) << "the system's cmd started the installer";
  EXPECT_FALSE(fs::exists(planted_folder / "cmd.exe.args")) << "the planted cmd.exe ran";
}

}  // namespace
