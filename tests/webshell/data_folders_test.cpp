// The browsing-data folders (cookies, storage, caches) are the user's alone.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace orvex::webshell::test {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

TEST(DataFolders, AreCreatedPrivateAndAnOpenOneIsMadePrivateAgain) {
  // The fixture points both at folders of this run; the identifier is the test context's.
  const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "io.orvex.webshell.test";
  const fs::path cache = fs::path(std::getenv("XDG_CACHE_HOME")) / "io.orvex.webshell.test";
  ASSERT_FALSE(fs::exists(cache));
  fs::create_directories(data);
  ASSERT_EQ(chmod(data.c_str(), 0777), 0);  // left open by an earlier version, say

  ShellSetup setup;
  setup.raw_assets["/index.html"] = "<!doctype html><script>localStorage.setItem('k', 'v');</script>";
  unsigned data_mode = 0, cache_mode = 0;
  auto ran = run_shell(setup, [&](App& app) {
    open_window(app, "main", WindowUrl::local("index.html"));
    data_mode = mode_of(data);
    cache_mode = mode_of(cache);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(data_mode, 0700u);
  EXPECT_EQ(cache_mode, 0700u);
}

}  // namespace
}  // namespace orvex::webshell::test
