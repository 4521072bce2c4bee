// Reading and advancing the signed-out-at marker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "shared_signin/shared_record.h"
#include "shared_signin/signed_out_marker.h"
#include "test_support.h"

namespace orvex::signin {
namespace {

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

TEST(SignedOutMarkerTest, ReadsOnlyASignedDecimal) {
  struct Case {
    std::string content;
    std::int64_t value;
  };
  const Case cases[] = {
      {"1735689600000\n", 1735689600000},
      {" +5 ", 5},
      {"-5", -5},
      {"\t\r\n 7 \xe2\x80\x83", 7},  // U+2003 EM SPACE trims too
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"12345678901234567890", 0},
      {"5x", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"5 5", 0},
      {"0x10", 0},
      {"\xff" "5", 0},
      {"5\xff", 0},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    write_file(dir.path() / "signed-out-at", c.content);
    EXPECT_EQ(read_signed_out_at(dir.path()), c.value) << c.content;
  }
}

TEST(SignedOutMarkerTest, MissingOrUnreadableReadsAsZero) {
  ScratchDir dir;
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  EXPECT_EQ(read_signed_out_at(dir.path() / "missing"), 0);
  std::filesystem::create_directory(dir.path() / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
}

TEST(SignedOutMarkerTest, AdvancesPastThePreviousValueAndTheClock) {
  EXPECT_EQ(next_signed_out_at(1000, 0), 1000);
  EXPECT_EQ(next_signed_out_at(1000, 1000), 1001);
  EXPECT_EQ(next_signed_out_at(1000, 5000), 5001);
  EXPECT_EQ(next_signed_out_at(1000, INT64_MAX), INT64_MAX);

  ScratchDir scratch;
  const auto dir = scratch.path() / "a" / "b";
  const std::int64_t before = now_ms();
  advance_signed_out_at(dir);
  const std::int64_t first = read_signed_out_at(dir);
  EXPECT_GE(first, before);
  EXPECT_EQ(read_file(dir / "signed-out-at"), std::to_string(first) + "\n");

  write_file(dir / "signed-out-at", std::to_string(before + 3600000) + "\n");
  advance_signed_out_at(dir);
  EXPECT_EQ(read_signed_out_at(dir), before + 3600001);
}

// Runs `body` in a child that is killed after 5 s: a blocked open must fail
// the test, not hang it. Answers the child's exit code (100 when killed).
template <typename Body>
int within_five_seconds(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(5);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Anything but a regular file in the marker's place (a FIFO that would block
// the start-up and the watch, a link to another file) reads as 0 and is not
// written.
TEST(SignedOutMarkerTest, OnlyARegularFileIsReadOrWritten) {
  ScratchDir scratch;
  // A directory as ORVEX_SIGNIN_DIR names it, outside the guarded temporary one.
  const auto dir = scratch.path() / "chosen";
  std::filesystem::create_directory(dir);
  const auto marker = dir / "signed-out-at";
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
  EXPECT_EQ(within_five_seconds([&] { return read_signed_out_at(dir) == 0 ? 0 : 1; }), 0)
      << "reading a FIFO must neither block nor find a value";
  EXPECT_EQ(within_five_seconds([&] {
              advance_signed_out_at(dir);
              return 0;
            }),
            0)
      << "writing a FIFO without a reader must not block";
  // With a reader at the other end, nothing is written into it either.
  const int reader = ::open(marker.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(within_five_seconds([&] {
              advance_signed_out_at(dir);
              return 0;
            }),
            0);
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "the sign-out wrote into the FIFO";
  ::close(reader);
  ::unlink(marker.c_str());

  // A link is not followed either.
  const auto victim = scratch.path() / "victim";
  write_file(victim, "99\n");
  std::filesystem::create_symlink(victim, marker);
  EXPECT_EQ(read_signed_out_at(dir), 0);
  advance_signed_out_at(dir);
  EXPECT_EQ(read_file(victim), "99\n");
}

}  // namespace
}  // namespace orvex::signin
