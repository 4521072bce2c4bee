// The speech commands against stand-ins for `which` and `spd-say` placed
// first on PATH; each records its arguments.
#include "commands/speech.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orvex {
namespace {

namespace fs = std::filesystem;

class FakeSpeechTools : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvex-speech-test-XXXXXX";
    bin_ = mkdtemp(pattern);
    log_ = bin_ / "calls";
    write_tool("which", "printf 'which\\0'; printf '%s\\0' \"$@\"; printf '\\n'; [ -e \"" + (bin_ / "installed").string() +
                            "\" ]");
    write_tool("spd-say", "printf 'spd-say\\0'; printf '%s\\0' \"$@\"; printf '\\n'");
    saved_path_ = getenv("PATH");
    setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(bin_);
  }

  void write_tool(const std::string& name, const std::string& body) {
    const fs::path path = bin_ / name;
    std::ofstream(path) << "#!/bin/sh\n{ " << body << "; } >> \"" << log_.string() << "\"\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  void set_installed(bool installed) {
    if (installed) std::ofstream(bin_ / "installed") << "";
    else fs::remove(bin_ / "installed");
  }

  // Each call as its program name followed by its arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::ifstream in(log_, std::ios::binary);
    std::vector<std::vector<std::string>> all;
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line the speaking run is still writing
      std::vector<std::string> call;
      std::size_t start = 0;
      for (std::size_t end; (end = line.find('\0', start)) != std::string::npos; start = end + 1)
        call.push_back(line.substr(start, end - start));
      all.push_back(call);
    }
    return all;
  }
  // The speaking run is not waited for; give it time to write its line.
  std::vector<std::vector<std::string>> calls_after_speaking(std::size_t expected) const {
    for (int i = 0; i < 200 && calls().size() < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return calls();
  }

  fs::path bin_;
  fs::path log_;
  std::string saved_path_;
};

using Call = std::vector<std::string>;
const Call probe = {"which", "spd-say"};
const Call cancel = {"spd-say", "-C"};

TEST_F(FakeSpeechTools, AvailabilityIsProbedOnceForTheProcess) {
  set_installed(false);
  EXPECT_FALSE(tts_available());
  set_installed(true);
  EXPECT_FALSE(tts_available());
  EXPECT_EQ(calls(), std::vector<Call>{probe});
}

TEST_F(FakeSpeechTools, WithoutTheToolSpeakRefusesAndStopDoesNothing) {
  set_installed(false);
  EXPECT_EQ(tts_speak("hello", std::nullopt, std::nullopt).error(), "no tts backend");
  EXPECT_EQ(tts_speak("   ", std::nullopt, std::nullopt).error(), "no tts backend");
  tts_stop();
  EXPECT_EQ(calls(), (std::vector<Call>{probe, probe, probe}));
}

TEST_F(FakeSpeechTools, StopCancelsAndWaits) {
  set_installed(true);
  tts_stop();
  EXPECT_EQ(calls(), (std::vector<Call>{probe, cancel}));
}

TEST_F(FakeSpeechTools, SpeakCancelsThenSpeaksWithRateAndLanguage) {
  set_installed(true);
  const struct {
    std::optional<std::string> lang;
    std::optional<float> rate;
    std::string text;
    Call spoken;
  } cases[] = {
      {"fa-IR", 1.0f, "salam", {"spd-say", "-r", "0", "-l", "fa", "--", "salam"}},
      {"en_US", 5.0f, "-x", {"spd-say", "-r", "100", "-l", "en", "--", "-x"}},
      {"de", 0.0f, " a ", {"spd-say", "-r", "-90", "-l", "de", "--", " a "}},
      {"", -3.0f, "a", {"spd-say", "-r", "-90", "-l", "", "--", "a"}},
      {"-fa", 0.7f, "a", {"spd-say", "-r", "-30", "-l", "", "--", "a"}},
      // Only a plain code of 1 to 8 ASCII letters reaches the speech server,
      // whose protocol is line based; anything else is an empty language.
      {"en\r\nPAUSE all", 1.0f, "a", {"spd-say", "-r", "0", "-l", "", "--", "a"}},
      {"en x", 1.0f, "a", {"spd-say", "-r", "0", "-l", "", "--", "a"}},
      {"\n", 1.0f, "a", {"spd-say", "-r", "0", "-l", "", "--", "a"}},
      {"abcdefgh-x", 1.0f, "a", {"spd-say", "-r", "0", "-l", "abcdefgh", "--", "a"}},
      {"abcdefghi", 1.0f, "a", {"spd-say", "-r", "0", "-l", "", "--", "a"}},
      {"f\xC3\xA4_IR", 1.0f, "a", {"spd-say", "-r", "0", "-l", "", "--", "a"}},
      // A NUL would cut the argument short; it is dropped and the rest spoken.
      {"en-US", 1.0f, std::string("one\0two", 7), {"spd-say", "-r", "0", "-l", "en", "--", "onetwo"}},
      {std::nullopt, std::nullopt, "a", {"spd-say", "-r", "0", "--", "a"}},
      {std::nullopt, narrow_to_float(1e39), "a", {"spd-say", "-r", "100", "--", "a"}},
      {std::nullopt, narrow_to_float(-1e39), "a", {"spd-say", "-r", "-90", "--", "a"}},
  };
  for (const auto& c : cases) {
    fs::remove(log_);
    ASSERT_TRUE(tts_speak(c.text, c.lang, c.rate));
    EXPECT_EQ(calls_after_speaking(3), (std::vector<Call>{probe, cancel, c.spoken})) << c.text;
  }
}

TEST_F(FakeSpeechTools, SpeaksAtMost400ScalarValues) {
  set_installed(true);
  std::string astral;
  for (int i = 0; i < 401; ++i) astral += "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units each
  ASSERT_TRUE(tts_speak(astral, std::nullopt, std::nullopt));
  const auto spoken = calls_after_speaking(3);
  ASSERT_EQ(spoken.size(), 3u);
  EXPECT_EQ(spoken[2].back(), astral.substr(0, 400 * 4));
}

TEST_F(FakeSpeechTools, BlankTextStartsNothing) {
  set_installed(true);
  ASSERT_TRUE(tts_speak(std::string(3, '\0'), std::nullopt, std::nullopt));
  EXPECT_EQ(calls(), std::vector<Call>{probe});
  fs::remove(log_);
  // 400 blanks of several kinds, then words beyond the limit.
  std::string blank;
  for (int i = 0; i < 100; ++i) blank += " \t\xE2\x80\xA8\xE3\x80\x80";  // space, tab, U+2028, U+3000
  ASSERT_TRUE(tts_speak(blank + "words", std::nullopt, std::nullopt));
  EXPECT_EQ(calls(), std::vector<Call>{probe});
}

TEST(SpeechRate, MapsThePageRateOntoTheToolsScale) {
  const struct {
    float rate;
    std::int32_t expected;
  } cases[] = {{0.1f, -90}, {0.05f, -90}, {0.5f, -50}, {1.0f, 0},  {1.25f, 25}, {2.0f, 100},
               {7.0f, 100}, {0.7f, -30},  {1.005f, 0}, {1.015f, 1}, {1.5f, 50}, {-1e30f, -90}};
  for (const auto& c : cases) EXPECT_EQ(spd_say_rate(c.rate), c.expected) << c.rate;
  EXPECT_EQ(spd_say_rate(narrow_to_float(1e39)), 100);
  EXPECT_TRUE(std::isinf(narrow_to_float(1e39)));
}

TEST(SpeechText, CountsScalarValues) {
  EXPECT_EQ(first_scalar_values("a\xD8\xA7\xF0\x9F\x98\x80z", 3), "a\xD8\xA7\xF0\x9F\x98\x80");
  EXPECT_EQ(first_scalar_values("ab", 400), "ab");
  EXPECT_TRUE(is_blank_text(""));
  EXPECT_TRUE(is_blank_text("\xC2\xA0\xE1\x9A\x80\n"));
  EXPECT_FALSE(is_blank_text("\xE2\x80\x8B"));  // zero width space is no White_Space
}

}  // namespace
}  // namespace orvex
