#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The paths here are the build's own and the test's scratch folder, quoted
// for the shell; nothing from outside reaches the command line.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

int run(const std::string& command, const fs::path& log) {
  int status = std::system((command + " >" + quoted(log) + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string> control_fields(const std::string& control) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start < control.size()) {
    std::size_t end = control.find('\n', start);
    if (end == std::string::npos) end = control.size();
    std::string line = control.substr(start, end - start);
    if (auto colon = line.find(": "); colon != std::string::npos && line[0] != ' ')
      fields[line.substr(0, colon)] = line.substr(colon + 2);
    start = end + 1;
  }
  return fields;
}

// Builds the package once for all tests of this file.
class DebPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/orvex-deb-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    // Package what the build already made: CPack on its own would first build
    // the tree that the other tests are running from. So install into a
    // staging folder (which builds nothing) and package that folder.
    fs::path staging = scratch_ / "staging";
    fs::path log = scratch_ / "package.log";
    ASSERT_EQ(run(std::string(ORVEX_CMAKE_COMMAND) + " --install " + quoted(ORVEX_BINARY_DIR) + " --prefix " +
                      quoted(staging / "usr"),
                  log),
              0)
        << read_file(log);
    fs::path config = scratch_ / "config.cmake";
    std::ofstream(config) << "include(\"" ORVEX_CPACK_CONFIG "\")\n"
                          << "set(CPACK_INSTALL_CMAKE_PROJECTS \"\")\n"
                          << "set(CPACK_INSTALLED_DIRECTORIES \"" << staging.string() << ";.\")\n";
    ASSERT_EQ(run(std::string(ORVEX_CPACK_COMMAND) + " -G DEB --config " + quoted(config) + " -B " +
                      quoted(scratch_ / "out"),
                  log),
              0)
        << read_file(log);
    for (const auto& entry : fs::directory_iterator(scratch_ / "out"))
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    ASSERT_FALSE(deb_.empty()) << read_file(log);
    root_ = scratch_ / "root";
    ASSERT_EQ(run("dpkg -x " + quoted(deb_) + " " + quoted(root_), scratch_ / "dpkg.log"), 0)
        << read_file(scratch_ / "dpkg.log");
    ASSERT_EQ(run("dpkg-deb -f " + quoted(deb_), scratch_ / "control"), 0) << read_file(scratch_ / "control");
    control_ = control_fields(read_file(scratch_ / "control"));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
  }
  void SetUp() override {
    if (deb_.empty()) GTEST_SKIP() << "the package could not be built";
  }

  static inline fs::path scratch_, deb_, root_;
  static inline std::map<std::string, std::string> control_;
};

TEST_F(DebPackage, ControlFields) {
  EXPECT_EQ(deb_.filename(), "orvex-legislation_1.0.0_amd64.deb");
  EXPECT_EQ(control_["Package"], "orvex-legislation");
  EXPECT_EQ(control_["Version"], "1.0.0");
  EXPECT_EQ(control_["Architecture"], "amd64");
  EXPECT_EQ(control_["Maintainer"], "Orvex");
  EXPECT_EQ(control_["Description"], "Orvex desktop standalone \xE2\x80\x94 legislation");
  const std::string& depends = control_["Depends"];
  for (std::string_view package : {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libsecret-1-0", "libcurl4"})
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
}

TEST_F(DebPackage, DesktopEntry) {
  std::string entry = read_file(root_ / "usr/share/applications/orvex-legislation.desktop");
  ASSERT_FALSE(entry.empty());
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
  std::map<std::string, std::string> keys;
  std::size_t start = 0;
  while (start < entry.size()) {
    std::size_t end = entry.find('\n', start);
    std::string line = entry.substr(start, end - start);
    if (auto eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    start = end == std::string::npos ? entry.size() : end + 1;
  }
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Orvex-legislation");
  EXPECT_EQ(keys["Exec"], "orvex-legislation");
  EXPECT_EQ(keys["Icon"], "orvex-legislation");
}

TEST_F(DebPackage, IconsInTheHicolorTheme) {
  const std::pair<const char*, const char*> icons[] = {
      {"32x32", "32x32.png"}, {"128x128", "128x128.png"}, {"256x256", "128x128@2x.png"}, {"512x512", "icon.png"}};
  for (const auto& [size, source] : icons) {
    fs::path installed = root_ / "usr/share/icons/hicolor" / size / "apps/orvex-legislation.png";
    ASSERT_TRUE(fs::exists(installed)) << installed;
    EXPECT_EQ(read_file(installed), read_file(fs::path(ORVEX_SOURCE_DIR) / "desktop-icons" / source)) << size;
  }
}

TEST_F(DebPackage, Executable) {
  if (!ORVEX_PACKAGE_HAS_EXECUTABLE) GTEST_SKIP() << "the orvex-legislation executable is not part of this build yet";
  fs::path program = root_ / "usr/bin/orvex-legislation";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
}

}  // namespace
