#include "commands/update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <fstream>
#include <thread>

namespace orvex {
namespace {

namespace fs = std::filesystem;

constexpr const char* needs_root =
    "giving a file to another user needs root, as the end-to-end tests do: run the tests as root";
constexpr uid_t another_user = 65534;

TEST(InstallerName, CleansAndChecksTheProposedName) {
  const struct {
    std::string filename;
    std::string expected;  // the name, or the error
  } cases[] = {
      {"C:\\dl\\My Setup.EXE", "MySetup.EXE"},
      {"..setup.deb..", "setup.deb"},
      {"???.exe", "unsupported installer kind"},
      {"setup.tar.gz", "unsupported installer kind"},
      {"", "bad installer name"},
      {"downloads/", "bad installer name"},
      {"...", "bad installer name"},
      {"/a/b\\c/orvex-1.0_x86.AppImage", "orvex-1.0_x86.AppImage"},
      {"нова версія.msi", "unsupported installer kind"},
      {"نسخه-2.msi", "-2.msi"},
      {"setup.deb\n", "setup.deb"},
      {std::string(124, 'a') + ".deb", std::string(124, 'a') + ".deb"},
      {std::string(125, 'a') + ".deb", "bad installer name"},
      {std::string(124, 'a') + " .deb", std::string(124, 'a') + ".deb"},
  };
  for (const auto& c : cases) {
    const auto name = clean_installer_name(c.filename);
    EXPECT_EQ(name ? *name : name.error(), c.expected) << c.filename;
  }
}

TEST(UpdateProgress, PercentRoundsHalfUpAndStopsAt100) {
  const struct {
    std::uint64_t received, total;
    std::int32_t percent;
  } cases[] = {
      {1, 200, 1}, {1, 201, 0}, {150, 100, 100}, {199, 200, 100}, {0, 0, -1}, {5, 0, -1},
      {0, 10, 0},  {1, 3, 33},  {2, 3, 67},      {UINT64_MAX, UINT64_MAX, 100},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

TEST(UpdateProgress, PayloadIsCompactInMemberOrder) {
  EXPECT_EQ(progress_payload_text({1024, 4096, 25}), R"({"received":1024,"total":4096,"percent":25})");
  EXPECT_EQ(progress_payload_text({18446744073709551615u, 0, -1}),
            R"({"received":18446744073709551615,"total":0,"percent":-1})");
  EXPECT_EQ(nlohmann::json::parse(progress_payload_text({3, 4, 75})),
            nlohmann::json::parse(R"({"received":3,"total":4,"percent":75})"));
}

TEST(InstallerStart, IsChosenByTheEndingAlone) {
  const auto exe = installer_start_for("/tmp/orvex-update/Setup.MSI");
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->program, "cmd");
  EXPECT_TRUE(exe->no_window);
  const auto image = installer_start_for("/tmp/orvex-update/app.AppImage");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->program, "/tmp/orvex-update/app.AppImage");
  EXPECT_TRUE(image->args.empty());
  EXPECT_TRUE(image->make_executable);
  const auto deb = installer_start_for("/tmp/orvex-update/app.deb");
  ASSERT_TRUE(deb);
  EXPECT_EQ(deb->program, "xdg-open");
  EXPECT_EQ(deb->args, std::vector<std::string>{"/tmp/orvex-update/app.deb"});
  EXPECT_FALSE(deb->verbatim_args);
}

// cmd reads & | < > ^ outside quotes, so the path is always quoted for it;
// it expands % even inside quotes and a quote would end them, so such a
// path is refused.
TEST(InstallerStart, QuotesThePathForCmdAndRefusesWhatCmdCannotTake) {
  for (const std::string path : {R"(C:\Users\Tom&Jerry\Temp\orvex-update\setup.exe)",
                                 R"(C:\Temp\orvex-update\setup.exe)", R"(C:\a b^|<>\orvex-update\Setup.MSI)"}) {
    const auto start = installer_start_for(path);
    ASSERT_TRUE(start) << path;
    EXPECT_EQ(start->args, (std::vector<std::string>{"/C", "start", "\"\"", "\"" + path + "\"", "/S", "/UPDATE", "/R"}));
    EXPECT_TRUE(start->verbatim_args);
  }
  for (const std::string path : {R"(C:\100%USERNAME%\orvex-update\setup.exe)", R"(C:\a"b\orvex-update\setup.msi)"})
    EXPECT_EQ(installer_start_for(path).error(), "the path holds \" or %, which cmd cannot take") << path;
  // Elsewhere the path is one argument of its own, and % and " are plain.
  EXPECT_TRUE(installer_start_for("/tmp/100%/a\"b.deb"));
}

TEST(PathText, ReplacesInvalidUtf8) {
  EXPECT_EQ(path_text("/tmp/\xd8\xa7/a"), "/tmp/\xd8\xa7/a");
  EXPECT_EQ(path_text("/tmp/\xff/a"), "/tmp/\xEF\xBF\xBD/a");
  EXPECT_EQ(path_text("/t\xed\xa0\x80"), "/t\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate is no scalar value
  // A sequence cut short is one error, not one per byte.
  EXPECT_EQ(path_text("/tmp/\xe2\x82/a"), "/tmp/\xEF\xBF\xBD/a");
}

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvex-update-test-XXXXXX";
    root_ = mkdtemp(pattern);
    folder_ = root_ / "nested" / "orvex-update";
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  Result<std::string> begin(std::string_view name, std::optional<std::uint64_t> total = std::nullopt) {
    return update_begin(slot_, name, total, folder_);
  }

  fs::path root_;
  fs::path folder_;
  UpdateSlot slot_;
  std::vector<InstallerStart> launched_;
  InstallerLauncher record_launch_ = [this](const InstallerStart& start) -> Status {
    launched_.push_back(start);
    return {};
  };
};

TEST_F(UpdateFlow, WritesPiecesAndStartsTheCompleteFile) {
  auto path = begin("Setup.deb", 4);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (folder_ / "Setup.deb").string());
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);

  auto first = update_chunk(slot_, "QQ");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->received, 1u);
  EXPECT_EQ(first->percent, 25);
  auto empty = update_chunk(slot_, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->received, 1u);
  EXPECT_EQ(update_chunk(slot_, "QQ-_").error(), "bad base64");
  EXPECT_EQ(update_install(slot_, record_launch_).error(), "size mismatch");
  auto last = update_chunk(slot_, "QkNE");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->received, 4u);
  EXPECT_EQ(last->percent, 100);
  EXPECT_EQ(read(*path), "ABCD");

  auto installed = update_install(slot_, record_launch_);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, *path);
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].program, "xdg-open");
  // Install leaves the download current.
  EXPECT_TRUE(update_install(slot_, record_launch_));
}

TEST_F(UpdateFlow, RefusesWhatIsNotReady) {
  EXPECT_EQ(update_chunk(slot_, "QQ").error(), "no download in progress");
  EXPECT_EQ(update_install(slot_, record_launch_).error(), "no download in progress");
  ASSERT_TRUE(begin("a.exe"));
  EXPECT_EQ(update_install(slot_, record_launch_).error(), "incomplete download");  // size 0
  ASSERT_TRUE(update_chunk(slot_, "QUJD"));
  std::ofstream(folder_ / "a.exe", std::ios::app) << "x";  // changed behind our back
  EXPECT_EQ(update_install(slot_, record_launch_).error(), "incomplete download");
  EXPECT_TRUE(launched_.empty());
}

TEST_F(UpdateFlow, UnknownTotalGivesPercentMinusOneAndNoSizeCheck) {
  ASSERT_TRUE(begin("a.deb"));
  auto progress = update_chunk(slot_, "QUJD");
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->percent, -1);
  EXPECT_EQ(progress->total, 0u);
  EXPECT_TRUE(update_install(slot_, record_launch_));
}

TEST_F(UpdateFlow, FailedBeginKeepsTheCurrentDownload) {
  ASSERT_TRUE(begin("a.deb"));
  ASSERT_TRUE(update_chunk(slot_, "QUJD"));
  EXPECT_EQ(begin("a.tar.gz").error(), "unsupported installer kind");
  EXPECT_EQ(slot_.current->received, 3u);
  // A new begin replaces it; the old file stays, the same name again is cut.
  ASSERT_TRUE(begin("b.deb"));
  EXPECT_EQ(slot_.current->received, 0u);
  EXPECT_EQ(read(folder_ / "a.deb"), "ABC");
  ASSERT_TRUE(begin("a.deb"));
  EXPECT_EQ(read(folder_ / "a.deb"), "");
}

TEST_F(UpdateFlow, LaunchFailureIsReportedAndTheDownloadStays) {
  ASSERT_TRUE(begin("a.deb"));
  ASSERT_TRUE(update_chunk(slot_, "QUJD"));
  auto refused = update_install(slot_, [](const InstallerStart&) -> Status { return fail("No such file or directory"); });
  EXPECT_EQ(refused.error(), "Failed to start installer: No such file or directory");
  EXPECT_TRUE(slot_.current.has_value());
}

TEST_F(UpdateFlow, RefusesAnUnsafeFolder) {
  fs::create_directories(folder_.parent_path());
  fs::create_directory(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", folder_);
  EXPECT_FALSE(begin("a.deb"));
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  fs::remove(folder_);

  // Our own folder left open to others is closed again.
  fs::create_directory(folder_);
  fs::permissions(folder_, fs::perms::all);
  ASSERT_TRUE(begin("a.deb"));
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove_all(folder_);

  std::ofstream(folder_.string()) << "a file";
  EXPECT_FALSE(begin("a.deb"));
}

// The shared temporary folder has one `orvex-update` for whoever made it
// first: every other user downloads into one named after their uid beside it.
TEST_F(UpdateFlow, AnotherUsersFolderIsPassedByForOneNamedAfterOurUid) {
  ASSERT_EQ(geteuid(), 0u) << needs_root;
  const fs::path own = folder_.string() + "-" + std::to_string(geteuid());
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  const auto expect_download_in_own_folder = [&](const char* what) {
    auto path = begin("a.deb");
    ASSERT_TRUE(path) << what << ": " << path.error();
    EXPECT_EQ(*path, (own / "a.deb").string()) << what;
    struct stat info {};
    ASSERT_EQ(lstat(own.c_str(), &info), 0) << what;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << what;
    EXPECT_EQ(info.st_uid, geteuid()) << what;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << what;
    ASSERT_TRUE(update_chunk(slot_, "QUJD")) << what;
    EXPECT_EQ(read(own / "a.deb"), "ABC") << what;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << what;
  };

  fs::create_directories(folder_);
  ASSERT_EQ(chown(folder_.c_str(), another_user, another_user), 0);
  expect_download_in_own_folder("another user's folder");
  EXPECT_TRUE(fs::is_empty(folder_));
  fs::remove(folder_);

  // Whatever else another user holds the name with is not ours either.
  fs::create_directory_symlink(elsewhere, folder_);
  ASSERT_EQ(lchown(folder_.c_str(), another_user, another_user), 0);
  expect_download_in_own_folder("another user's link");
  fs::remove(folder_);

  // With the name free again, it is ours.
  auto path = begin("a.deb");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (folder_ / "a.deb").string());
}

// The uid's name is as easy to guess as the shared one: what another user
// planted there is refused, never followed.
TEST_F(UpdateFlow, AFolderNamedAfterOurUidThatIsNotOursIsRefused) {
  ASSERT_EQ(geteuid(), 0u) << needs_root;
  const fs::path own = folder_.string() + "-" + std::to_string(geteuid());
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(folder_);
  ASSERT_EQ(chown(folder_.c_str(), another_user, another_user), 0);
  const auto expect_refused = [&](const char* what) {
    const auto refused = begin("a.deb");
    ASSERT_FALSE(refused) << what;
    EXPECT_EQ(refused.error(), "update folder refused: not a directory of this user") << what;
    EXPECT_FALSE(slot_.current) << what;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << what;
    EXPECT_TRUE(fs::is_empty(folder_)) << what;
  };

  ASSERT_EQ(mkdir(own.c_str(), 0777), 0);
  ASSERT_EQ(chmod(own.c_str(), 0777), 0);
  ASSERT_EQ(chown(own.c_str(), another_user, another_user), 0);
  expect_refused("another user's folder");
  EXPECT_TRUE(fs::is_empty(own));
  fs::remove(own);

  fs::create_directory_symlink(elsewhere, own);
  ASSERT_EQ(lchown(own.c_str(), another_user, another_user), 0);
  expect_refused("another user's link");
  fs::remove(own);

  fs::create_directory_symlink(elsewhere, own);
  expect_refused("a link of ours");
}

// Another instance of the application, in a process of its own: it begins
// a download of three bytes and holds it until told to install and end.
class FirstInstance {
 public:
  explicit FirstInstance(const fs::path& folder) {
    if (pipe(ready_) != 0 || pipe(go_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready_[0]);
      close(go_[1]);
      UpdateSlot slot;
      const char began = update_begin(slot, "a.deb", 3, folder) && update_chunk(slot, "QUJD") ? '1' : '0';
      (void)!write(ready_[1], &began, 1);
      char order = 0;
      if (::read(go_[0], &order, 1) != 1) _exit(2);
      _exit(update_install(slot, [](const InstallerStart&) -> Status { return {}; }) ? 0 : 1);
    }
    close(ready_[1]);
    close(go_[0]);
  }
  ~FirstInstance() {
    close(go_[1]);  // a child still waiting ends
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    close(ready_[0]);
  }
  bool began() {
    char state = 0;
    return pid_ > 0 && ::read(ready_[0], &state, 1) == 1 && state == '1';
  }
  // The exit code of its install, or -1 when it did not exit by itself.
  int install_and_end() {
    if (write(go_[1], "g", 1) != 1) return -1;
    return wait_for_end();
  }
  void kill_it() {
    kill(pid_, SIGKILL);
    wait_for_end();
  }

 private:
  int wait_for_end() {
    int status = 0;
    const bool ended = waitpid(std::exchange(pid_, -1), &status, 0) > 0 && WIFEXITED(status);
    return ended ? WEXITSTATUS(status) : -1;
  }
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// A second instance that begins the name the first is downloading under is
// refused and leaves the first's file alone; once the first has ended,
// however it ended, the name is free again.
TEST_F(UpdateFlow, OneDownloadAtATimePerFileAcrossProcesses) {
  ASSERT_TRUE(begin("warm-up.deb"));  // the folder exists before the first instance starts
  slot_.current.reset();
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "first instance killed" : "first instance installs and ends");
    FirstInstance first(folder_);
    ASSERT_TRUE(first.began());

    const auto refused = begin("a.deb", 3);
    ASSERT_FALSE(refused) << "a second instance began the first's download";
    EXPECT_EQ(refused.error(), "another instance of the application is downloading an update under that name");
    EXPECT_FALSE(slot_.current);
    EXPECT_EQ(read(folder_ / "a.deb"), "ABC");
    EXPECT_TRUE(begin("b.deb")) << "another name is free";

    if (killed) {
      first.kill_it();
    } else {
      EXPECT_EQ(first.install_and_end(), 0) << "the first's install did not find its download whole";
    }
    ASSERT_TRUE(begin("a.deb", 3));
    EXPECT_EQ(read(folder_ / "a.deb"), "");
    slot_.current.reset();
  }
}

// Within one instance a begin of the name it is downloading under starts
// that download again; a replaced download frees its name.
TEST_F(UpdateFlow, TheSameNameAgainRestartsTheDownloadOfThisInstance) {
  ASSERT_TRUE(begin("a.deb", 3));
  ASSERT_TRUE(update_chunk(slot_, "QUJD"));
  ASSERT_TRUE(begin("a.deb", 2));
  EXPECT_EQ(slot_.current->received, 0u);
  EXPECT_EQ(read(folder_ / "a.deb"), "");
  ASSERT_TRUE(update_chunk(slot_, "QUI"));
  EXPECT_TRUE(update_install(slot_, record_launch_));

  UpdateSlot other_instance;
  EXPECT_FALSE(update_begin(other_instance, "a.deb", std::nullopt, folder_));
  ASSERT_TRUE(begin("b.deb"));
  EXPECT_TRUE(update_begin(other_instance, "a.deb", std::nullopt, folder_));
  EXPECT_EQ(read(folder_ / "a.deb"), "");
}

TEST_F(UpdateFlow, DoesNotWriteThroughAPlantedLink) {
  ASSERT_TRUE(begin("a.deb"));
  const fs::path target = root_ / "victim";
  std::ofstream(target) << "keep";
  fs::remove(folder_ / "a.deb");
  fs::create_symlink(target, folder_ / "a.deb");
  EXPECT_FALSE(update_chunk(slot_, "QUJD"));
  // A new begin puts a file of its own in the link's place.
  ASSERT_TRUE(begin("a.deb"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / "a.deb")));
  ASSERT_TRUE(update_chunk(slot_, "QUJD"));
  EXPECT_EQ(read(target), "keep");
  EXPECT_EQ(read(folder_ / "a.deb"), "ABC");
}

// What others may have left under the chosen name while the folder was open
// to them: begin neither blocks on it nor writes through it, but replaces it
// with a new file of its own.
TEST_F(UpdateFlow, ReplacesWhatIsNotOurOwnSingleLinkFile) {
  ASSERT_TRUE(begin("a.deb"));
  const fs::path name = folder_ / "a.deb";
  const auto expect_fresh_file_of_ours = [&](const char* what) {
    struct stat info {};
    ASSERT_EQ(lstat(name.c_str(), &info), 0) << what;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << what;
    EXPECT_EQ(info.st_uid, geteuid()) << what;
    EXPECT_EQ(info.st_nlink, 1u) << what;
    EXPECT_EQ(info.st_size, 0) << what;
  };

  // A second link to a file elsewhere: that file keeps its bytes.
  fs::remove(name);
  const fs::path elsewhere = root_ / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::create_hard_link(elsewhere, name);
  ASSERT_TRUE(begin("a.deb"));
  expect_fresh_file_of_ours("hard link");
  ASSERT_TRUE(update_chunk(slot_, "QUJD"));
  EXPECT_EQ(read(elsewhere), "keep");

  // A FIFO. A reader is held open so that an open of it would not block.
  fs::remove(name);
  ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
  const int reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(begin("a.deb"));
  expect_fresh_file_of_ours("fifo");
  ASSERT_TRUE(update_chunk(slot_, "QUJD"));
  char buffer[8];
  EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);  // nothing went into the FIFO
  close(reader);

  // Another user's regular file (only root can make one here).
  ASSERT_EQ(geteuid(), 0u) << needs_root;
  fs::remove(name);
  std::ofstream(name) << "theirs";
  ASSERT_EQ(chown(name.c_str(), another_user, another_user), 0);
  ASSERT_TRUE(begin("a.deb"));
  expect_fresh_file_of_ours("another user's file");

  // Our own file is cut in place.
  ASSERT_TRUE(update_chunk(slot_, "QUJD"));
  struct stat before {};
  ASSERT_EQ(lstat(name.c_str(), &before), 0);
  ASSERT_TRUE(begin("a.deb"));
  expect_fresh_file_of_ours("own file");
  struct stat after {};
  ASSERT_EQ(lstat(name.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(UpdateFlow, AnAppImageGetsItsExecuteBitAndRuns) {
  ASSERT_TRUE(begin("tool.AppImage"));
  const fs::path marker = root_ / "ran";
  // "#!/bin/sh\ntouch <marker>\n" in base64, pushed in two pieces.
  const std::string script = "#!/bin/sh\ntouch " + marker.string() + "\n";
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  std::string padded = script;
  while (padded.size() % 3) padded += ' ';
  for (std::size_t i = 0; i < padded.size(); i += 3) {
    const unsigned n = static_cast<unsigned char>(padded[i]) << 16 | static_cast<unsigned char>(padded[i + 1]) << 8 |
                       static_cast<unsigned char>(padded[i + 2]);
    for (int shift : {18, 12, 6, 0}) encoded += alphabet[(n >> shift) & 63];
  }
  ASSERT_TRUE(update_chunk(slot_, encoded.substr(0, 8)));
  ASSERT_TRUE(update_chunk(slot_, encoded.substr(8)));
  auto installed = update_install(slot_, launch_installer);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_NE(fs::status(*installed).permissions() & fs::perms::owner_exec, fs::perms::none);
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace orvex
