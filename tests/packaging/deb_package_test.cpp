#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "standin_client.h"

namespace {

namespace fs = std::filesystem;
namespace e2e = orvex::e2e;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The paths here are the build's own and the test's scratch folder, quoted
// for the shell; nothing from outside reaches the command line.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Both output streams go to `log`, which is truncated on each call, so a log holds only the latest
// command that used it. A command that did not exit normally, for instance one killed by a signal,
// gives -1 and therefore never equals an expected 0.
int run(const std::string& command, const fs::path& log) {
  int status = std::system((command + " >" + quoted(log) + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


// Splits at the first '=' only, so a value may contain further ones: "Exec=a=b" gives "Exec" ->
// "a=b". Group headers have no effect on the map, so a key repeated in a later group replaces the
// earlier value.
std::map<std::string, std::string> desktop_keys(const std::string& entry) {
  std::map<std::string, std::string> keys;
  std::size_t start = 0;
  while (start < entry.size()) {
    std::size_t end = entry.find('\n', start);
    std::string line = entry.substr(start, end - start);
    if (auto eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    // On a last line without a newline `end` is npos; the substr above clamps its count to the end
    // of the text, and this step must then stop the loop instead of wrapping to 0.
    start = end == std::string::npos ? entry.size() : end + 1;
  }
  return keys;
}

// Keeps the first line of each field: continuation lines begin with a space and are skipped even
// when they contain ": ". "Depends: libc6, libcurl4" becomes "Depends" -> "libc6, libcurl4".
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
    // The prefix ends in `usr`, so the staging folder itself stands for the root of the target
    // system. The Executable test relies on `--strip` here.
    ASSERT_EQ(run(std::string(ORVEX_CMAKE_COMMAND) + " --install " + quoted(ORVEX_BINARY_DIR) + " --strip --prefix " +
                      quoted(staging / "usr"),
                  log),
              0)
        << read_file(log);
    fs::path config = scratch_ / "config.cmake";
    // The overrides must follow the include, because the later set() wins. Emptying the project
    // list keeps CPack from installing the build tree itself, and the "staging;." pair maps the
    // staging folder onto the package root, so staging/usr/bin ends up as /usr/bin.
    std::ofstream(config) << "include(\"" ORVEX_CPACK_CONFIG "\")\n"
                          << "set(CPACK_INSTALL_CMAKE_PROJECTS \"\")\n"
                          << "set(CPACK_INSTALLED_DIRECTORIES \"" << staging.string() << ";.\")\n";
    ASSERT_EQ(run(std::string(ORVEX_CPACK_COMMAND) + " -G DEB --config " + quoted(config) + " -B " +
                      quoted(scratch_ / "out"),
                  log),
              0)
        << read_file(log);
    // The package is found by extension, leaving its exact name for ControlFields to check.
    for (const auto& entry : fs::directory_iterator(scratch_ / "out"))
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    ASSERT_FALSE(deb_.empty()) << read_file(log);
    root_ = scratch_ / "root";
    ASSERT_EQ(run("dpkg -x " + quoted(deb_) + " " + quoted(root_), scratch_ / "dpkg.log"), 0)
        << read_file(scratch_ / "dpkg.log");
    // The log serves as the captured output here: on success it holds the control fields that are
    // parsed next.
    ASSERT_EQ(run("dpkg-deb -f " + quoted(deb_), scratch_ / "control"), 0) << read_file(scratch_ / "control");
    control_ = control_fields(read_file(scratch_ / "control"));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    // An empty path means mkdtemp failed and there is nothing to remove. The error_code overload
    // keeps a failed removal from throwing.
    if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
  }
  void SetUp() override { ASSERT_FALSE(deb_.empty()) << "the package could not be built"; }

  static inline fs::path scratch_, deb_, root_;
  static inline std::map<std::string, std::string> control_;
};

// Looking up a missing field with operator[] yields an empty string, so an absent field shows up
// as an ordinary mismatch.
TEST_F(DebPackage, ControlFields) {
  EXPECT_EQ(deb_.filename(), "orvex-legislation_1.0.0_amd64.deb");
  EXPECT_EQ(control_["Package"], "orvex-legislation");
  EXPECT_EQ(control_["Version"], "1.0.0");
  EXPECT_EQ(control_["Architecture"], "amd64");
  EXPECT_EQ(control_["Maintainer"], "Orvex <support@orvex.ir>");
  EXPECT_EQ(control_["Description"], "Orvex desktop standalone \xE2\x80\x94 legislation");
  const std::string& depends = control_["Depends"];
  // A substring search, since each dependency may carry a version constraint after its name.
  for (std::string_view package : {"libc6", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libsecret-1-0", "libcurl4", "libicu72"})
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
}

TEST_F(DebPackage, DesktopEntry) {
  const fs::path path = root_ / "usr/share/applications/orvex-legislation.desktop";
  std::string entry = read_file(path);
  // read_file returns an empty string for a file it cannot open, so this also catches a missing
  // entry.
  ASSERT_FALSE(entry.empty());
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
  EXPECT_EQ(run("desktop-file-validate " + quoted(path), scratch_ / "validate.log"), 0)
      << read_file(scratch_ / "validate.log");
  std::map<std::string, std::string> keys = desktop_keys(entry);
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
    // Must come before the comparison: two unreadable files would both read as empty and compare
    // equal.
    ASSERT_TRUE(fs::exists(installed)) << installed;
    EXPECT_EQ(read_file(installed), read_file(fs::path(ORVEX_SOURCE_DIR) / "desktop-icons" / source)) << size;
  }
}

TEST_F(DebPackage, Executable) {
  fs::path program = root_ / "usr/bin/orvex-legislation";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  // `file` has to run and know the program: without its answer nothing
  // says the program is stripped.
  const fs::path kind_log = scratch_ / "file.log";
  ASSERT_EQ(run("file -b " + quoted(program), kind_log), 0) << read_file(kind_log);
  const std::string kind = read_file(kind_log);
  EXPECT_TRUE(kind.starts_with("ELF 64-bit")) << kind;
  // The leading comma matters: the output for an unstripped program ends in ", not stripped",
  // which this suffix does not match.
  EXPECT_TRUE(kind.ends_with(", stripped\n")) << kind;
}

TEST_F(DebPackage, DebianDocuments) {
  const fs::path doc = root_ / "usr/share/doc/orvex-legislation";
  EXPECT_TRUE(read_file(doc / "copyright").starts_with("Format: https://www.debian.org/doc/packaging-manuals/"));
  EXPECT_NE(e2e::command_output("zcat " + quoted(doc / "changelog.gz")).find("orvex-legislation (1.0.0)"), std::string::npos);
}

// lintian's errors are what Debian refuses a package for; its warnings and
// notes are left to the reader of the log.
TEST_F(DebPackage, LintianFindsNoErrors) {
  const fs::path log = scratch_ / "lintian.log";
  // The exit status is deliberately unused; the verdict comes from the "E: " lines of the report,
  // after a check that the report mentions the package at all.
  run("lintian --no-tag-display-limit " + quoted(deb_), log);
  const std::string report = read_file(log);
  ASSERT_NE(report.find("orvex-legislation"), std::string::npos) << "lintian wrote nothing on the package: " << report;
  std::regex error_line("^E: .*$", std::regex::multiline);
  std::string errors;
  for (auto it = std::sregex_iterator(report.begin(), report.end(), error_line); it != std::sregex_iterator(); ++it)
    errors += it->str() + "\n";
  EXPECT_EQ(errors, "") << report;
}

// The class of the running main window (the second WM_CLASS string) is what
// the desktop matches against the entry's StartupWMClass to group the window
// with its launcher and icon.
std::string window_class_of(pid_t pid) {
  // The sed step turns "window id # 0x1200003, 0x1400007" into "0x1200003  0x1400007", which the
  // stream then splits on whitespace.
  std::istringstream ids(e2e::command_output("xprop -root _NET_CLIENT_LIST | sed 's/.*#//; s/,/ /g'"));
  std::string id;
  while (ids >> id) {
    const std::string props = e2e::command_output("xprop -id " + id + " _NET_WM_PID WM_CLASS");
    // The trailing newline makes the match exact, so pid 12 is not found in a line for pid 123.
    if (props.find("_NET_WM_PID(CARDINAL) = " + std::to_string(pid) + "\n") == std::string::npos) continue;
    std::smatch match;
    if (std::regex_search(props, match, std::regex("WM_CLASS\\(STRING\\) = \"[^\"]*\", \"([^\"]*)\"")))
      return match[1];
  }
  // Empty means no matching window is listed yet, which the caller treats as a reason to poll
  // again.
  return {};
}

TEST_F(DebPackage, RunningWindowMatchesStartupWMClass) {
  const std::string wm_class =
      desktop_keys(read_file(root_ / "usr/share/applications/orvex-legislation.desktop"))["StartupWMClass"];
  ASSERT_FALSE(wm_class.empty());
  auto standin = e2e::standin_from_env();
  ASSERT_TRUE(standin) << standin.error();
  ASSERT_TRUE(e2e::reset_standin(*standin));
  auto app = e2e::ChildProcess::start(
      {(root_ / "usr/bin/orvex-legislation").string(), {}, {{"ORVEX_SHARED_SIGNIN", "0"}}, {}, "packaged app"});
  ASSERT_TRUE(app) << app.error();
  auto loaded = e2e::wait_result_named(*standin, "panel-load", 60s);
  ASSERT_TRUE(loaded) << loaded.error();
  std::string seen;
  // Polls every 100 ms for up to 20 s and stops at the first class found. On a timeout `seen`
  // stays empty and cannot equal `wm_class`, which was checked to be non-empty.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       seen.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms))
    seen = window_class_of((*app)->pid());
  EXPECT_EQ(seen, wm_class);
  (*app)->stop();
}

}  // namespace
