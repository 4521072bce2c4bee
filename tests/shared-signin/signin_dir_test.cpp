// Where the sign-in directory is, and its guarded use in the shared
// temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "shared_signin/device_lock.h"
#include "shared_signin/signed_out_marker.h"
#include "shared_signin/signin_dir.h"
#include "test_support.h"

namespace orvex::signin {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;

TEST(SigninDirNameTest, HashesHomeWithFnv1a) {
  EXPECT_EQ(signin_dir_name(""), "orvex-signin-84222325");
  EXPECT_EQ(signin_dir_name("/home/user"), "orvex-signin-09ba673d");
  EXPECT_EQ(signin_dir_name("C:\\Users\\user"), "orvex-signin-bfa4d51b");
}

TEST(SigninDirTest, PicksTheDirectoryFromTheEnvironment) {
  struct Case {
    std::optional<std::string> signin_dir, runtime_dir, home;
    std::string expected;
  };
  ScratchDir temporary;
  const std::string tmp = temporary.path().string();
  const Case cases[] = {
      {"/x/chosen", "/run/u", "/home/user", "/x/chosen"},
      {"", "/run/u", "/home/user", "/run/u/orvex-signin-09ba673d"},
      {std::nullopt, "/run/u", std::nullopt, "/run/u/orvex-signin-84222325"},
      {std::nullopt, "", "/home/user", tmp + "/orvex-signin-09ba673d"},
      {std::nullopt, std::nullopt, "\xff/home", tmp + "/orvex-signin-84222325"},
  };
  ScopedEnv tmpdir("TMPDIR", tmp);
  for (const auto& c : cases) {
    ScopedEnv dir("ORVEX_SIGNIN_DIR", c.signin_dir);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(signin_dir().string(), c.expected);
  }
}

// A base in the shared temporary folder: the name that signin_dir picks
// there, with TMPDIR pointing at a scratch folder.
class SharedTemporaryFolderTest : public ::testing::Test {
 protected:
  ScratchDir scratch_;
  ScopedEnv tmpdir_{"TMPDIR", scratch_.path().string()};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv chosen_{"ORVEX_SIGNIN_DIR", std::nullopt};
  std::filesystem::path dir_ = signin_dir();
};

TEST_F(SharedTemporaryFolderTest, CreatesTheDirectoryPrivate) {
  ASSERT_EQ(dir_.parent_path(), scratch_.path());
  auto lock = DeviceLock::acquire(dir_, std::chrono::milliseconds(0));
  ASSERT_TRUE(lock.ok()) << lock.error().text;
  struct stat info {};
  ASSERT_EQ(::lstat(dir_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Left open to others (by another application's loose umask, say), the
// directory is closed again before the lock or the marker is used: else
// anyone could plant a lock or bump the marker in it.
TEST_F(SharedTemporaryFolderTest, SetsADirectoryOpenToOthersBackToPrivate) {
  const auto mode_after = [&](auto use) {
    std::filesystem::create_directories(dir_);
    ::chmod(dir_.c_str(), 0777);
    use();
    struct stat info {};
    ::lstat(dir_.c_str(), &info);
    return info.st_mode & 0777;
  };
  EXPECT_EQ(mode_after([&] { EXPECT_TRUE(DeviceLock::acquire(dir_, std::chrono::milliseconds(0)).ok()); }), 0700u);
  EXPECT_EQ(mode_after([&] { read_signed_out_at(dir_); }), 0700u);
  EXPECT_EQ(mode_after([&] { advance_signed_out_at(dir_); }), 0700u);
}

// Files of another user in it were planted before the directory was closed:
// such a lock is broken at once, such a marker is not believed.
TEST_F(SharedTemporaryFolderTest, IgnoresFilesOfAnotherUserInIt) {
  ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs root, as the end-to-end tests do: run the tests as root";
  std::filesystem::create_directory(dir_);
  ::chmod(dir_.c_str(), 0700);
  std::ofstream(dir_ / "device.lock") << "4242\n";
  std::ofstream(dir_ / "signed-out-at") << "77\n";
  ASSERT_EQ(::chown((dir_ / "device.lock").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((dir_ / "signed-out-at").c_str(), 65534, 65534), 0);
  EXPECT_TRUE(DeviceLock::acquire(dir_, std::chrono::milliseconds(0)).ok());
  EXPECT_EQ(read_signed_out_at(dir_), 0);
}

TEST_F(SharedTemporaryFolderTest, RefusesADirectoryPlantedAsALink) {
  const auto target = scratch_.path() / "elsewhere";
  std::filesystem::create_directory(target);
  std::ofstream(target / "signed-out-at") << "77\n";
  std::filesystem::create_directory_symlink(target, dir_);
  EXPECT_FALSE(DeviceLock::acquire(dir_, std::chrono::milliseconds(0)).ok());
  EXPECT_EQ(read_signed_out_at(dir_), 0);
  advance_signed_out_at(dir_);
  EXPECT_FALSE(std::filesystem::exists(target / "device.lock"));
  std::ifstream marker(target / "signed-out-at");
  std::string content((std::istreambuf_iterator<char>(marker)), {});
  EXPECT_EQ(content, "77\n");
}

TEST_F(SharedTemporaryFolderTest, RefusesADirectoryOfAnotherUser) {
  ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs root, as the end-to-end tests do: run the tests as root";
  std::filesystem::create_directory(dir_);
  std::ofstream(dir_ / "signed-out-at") << "77\n";
  ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(DeviceLock::acquire(dir_, std::chrono::milliseconds(0)).ok());
  EXPECT_EQ(read_signed_out_at(dir_), 0);
}

TEST_F(SharedTemporaryFolderTest, DoesNotFollowALinkedMarker) {
  ASSERT_TRUE(DeviceLock::acquire(dir_, std::chrono::milliseconds(0)).ok());
  const auto target = scratch_.path() / "victim";
  std::ofstream(target) << "99\n";
  std::filesystem::create_symlink(target, dir_ / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(dir_), 0);
  advance_signed_out_at(dir_);
  std::ifstream victim(target);
  std::string content((std::istreambuf_iterator<char>(victim)), {});
  EXPECT_EQ(content, "99\n");
}

TEST(ChosenSigninDirTest, IsUsedAsItStandsEvenThroughALink) {
  ScratchDir scratch;
  const auto target = scratch.path() / "real";
  std::filesystem::create_directory(target);
  std::filesystem::create_directory_symlink(target, scratch.path() / "link");
  std::ofstream(target / "signed-out-at") << "12\n";
  EXPECT_EQ(read_signed_out_at(scratch.path() / "link"), 12);
  EXPECT_TRUE(DeviceLock::acquire(scratch.path() / "link", std::chrono::milliseconds(0)).ok());
}

}  // namespace
}  // namespace orvex::signin
