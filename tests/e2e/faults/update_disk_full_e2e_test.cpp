// The self-update on a full disk: the temporary folder is a small tmpfs
// mounted inside the test's private mount namespace, filled while the page
// pushes its pieces. A failed piece is answered with the system's text, is
// not counted and leaves nothing behind in the file, an install refuses the
// short file, and the same piece sent again once there is room completes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "page_driver.h"
#include "standin_client.h"
#include "standin_fixture.h"

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t page_size = 4096;
constexpr std::size_t total = 3 * page_size;

// The update's test bytes, the same rule as the page's `testByte` below.
std::string test_bytes(std::size_t from, std::size_t to) {
  std::string bytes;
  for (std::size_t i = from; i < to; ++i) bytes.push_back(static_cast<char>((i * 7 + (i >> 8)) & 0xff));
  return bytes;
}

class UpdateOnAFullDisk : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    scratch_ = fs::path(std::getenv("ORVEX_E2E_SCRATCH")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    temporary_ = scratch_ / "tmp";
    fs::create_directories(temporary_);
    fs::create_directories(scratch_ / "bin");
    fs::create_directories(scratch_ / "filler");
    // A stand-in for the desktop's opener: records its arguments.
    const fs::path opener = scratch_ / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (scratch_ / "xdg-open.args").string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    ASSERT_TRUE(set_route(standin_, driver_page_route("app.orvex.ir")));

    auto program = app_executable();
    ASSERT_TRUE(program) << program.error();
    LaunchSpec spec;
    spec.program = *program;
    spec.env = {{"ORVEX_SHARED_SIGNIN", "0"},
                {"TMPDIR", temporary_.string()},
                {"PATH", (scratch_ / "bin").string() + ":" + std::getenv("PATH")}};
    spec.label = "app";
    auto started = ChildProcess::start(spec);
    ASSERT_TRUE(started) << started.error();
    app_ = std::move(*started);
    // The page is up before the small disk goes in, so that only the update
    // writes to it.
    ASSERT_EQ(run("return 'ready';"), ok("ready"));
    ASSERT_EQ(mount("tmpfs", temporary_.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0)
        << "a tmpfs for the temporary folder: " << std::strerror(errno);
    mounted_ = true;
  }

  void TearDown() override {
    if (app_) (void)app_->stop();
    if (mounted_) umount2(temporary_.c_str(), MNT_DETACH);
  }

  json run(const std::string& code) { return driver_.run("main", code, 60s); }

  json begin() {
    return run("return await settle(shell.invoke('orvex_update_begin', {filename: 'Orvex.deb', total: " +
               std::to_string(total) + "}));");
  }
  // Sends the test bytes [from, to) as one piece.
  json chunk(std::size_t from, std::size_t to) {
    return run("const testByte = i => (i * 7 + Math.floor(i / 256)) & 255; let binary = '';"
               "for (let i = " + std::to_string(from) + "; i < " + std::to_string(to) +
               "; ++i) binary += String.fromCharCode(testByte(i));"
               "return await settle(shell.invoke('orvex_update_chunk', {data: btoa(binary)}));");
  }
  json install() { return run("return await settle(shell.invoke('orvex_update_install'));"); }

  // Fills the disk, then gives back `room` bytes (whole pages).
  void fill_leaving(std::size_t room) {
    const fs::path filler = temporary_ / "filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(page_size, 'f');
    off_t size = 0;
    for (;;) {
      const ssize_t written = write(fd, block.data(), block.size());
      if (written <= 0) break;
      size += written;
    }
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_GE(size, static_cast<off_t>(room));
    ASSERT_EQ(ftruncate(fd, size - static_cast<off_t>(room)), 0);
    close(fd);
  }
  void make_room() { fs::remove(temporary_ / "filler"); }

  // The whole download installs: the opener gets it and the application ends.
  void expect_install_opens_the_download() {
    EXPECT_EQ(install(), ok(ok(download().string())));
    auto code = app_->wait_exit(10s);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    app_.reset();
    EXPECT_EQ(read_file(scratch_ / "xdg-open.args"), download().string() + "\n");
  }

  fs::path download() const { return temporary_ / "orvex-update" / "Orvex.deb"; }
  std::uintmax_t download_size() const { return fs::file_size(download()); }

  fs::path scratch_;
  fs::path temporary_;
  bool mounted_ = false;
  std::unique_ptr<ChildProcess> app_;
  PageDriver driver_{standin_};
};

TEST_F(UpdateOnAFullDisk, APieceThatDidNotReachTheFileIsNotCountedAndCanBeSentAgain) {
  ASSERT_EQ(begin(), ok(ok(download().string())));
  fill_leaving(0);
  EXPECT_EQ(chunk(0, page_size), ok(error("No space left on device")));
  EXPECT_EQ(download_size(), 0u);
  EXPECT_EQ(install(), ok(error("incomplete download")));

  make_room();
  EXPECT_EQ(chunk(0, page_size), ok(ok(page_size)));
  EXPECT_EQ(chunk(page_size, total), ok(ok(total)));
  EXPECT_TRUE(read_file(download()) == test_bytes(0, total)) << "the file is not the bytes sent";
  EXPECT_FALSE(fs::exists(scratch_ / "xdg-open.args"));
  expect_install_opens_the_download();
}

TEST_F(UpdateOnAFullDisk, APieceThatReachedTheFileInPartIsTakenBackAndCanBeSentAgain) {
  ASSERT_EQ(begin(), ok(ok(download().string())));
  ASSERT_EQ(chunk(0, page_size), ok(ok(page_size)));
  // Room for one page of the two-page piece.
  fill_leaving(page_size);
  EXPECT_EQ(chunk(page_size, total), ok(error("No space left on device")));
  EXPECT_EQ(download_size(), page_size);
  EXPECT_TRUE(read_file(download()) == test_bytes(0, page_size)) << "the file is not the bytes sent";
  EXPECT_EQ(install(), ok(error("size mismatch")));
  EXPECT_FALSE(fs::exists(scratch_ / "xdg-open.args"));

  make_room();
  EXPECT_EQ(chunk(page_size, total), ok(ok(total)));
  EXPECT_TRUE(read_file(download()) == test_bytes(0, total)) << "the file is not the bytes sent";
  expect_install_opens_the_download();
}

}  // namespace
}  // namespace orvex::e2e
