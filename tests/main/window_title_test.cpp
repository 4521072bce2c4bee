#include "startup/window_title.h"

#include <gtest/gtest.h>

#include <map>

namespace orvex {
namespace {

TEST(WindowTitle, PersianForEverySubLanguageOfPersianOnly) {
  EXPECT_EQ(title_for_ui_language(0x0429), persian_title);
  EXPECT_EQ(title_for_ui_language(0x29), persian_title);
  EXPECT_EQ(title_for_ui_language(0x0409), english_title);
  EXPECT_EQ(title_for_ui_language(0x8C), english_title);  // Dari
  EXPECT_EQ(title_for_ui_language(0), english_title);
  EXPECT_EQ(persian_title.size(), 32u);
}

struct LocaleCase {
  std::map<std::string, std::string> env;
  std::string language;
};

TEST(WindowTitle, MessageLocaleIsTheFirstOfLanguageLcAllLcMessagesLang) {
  const std::vector<LocaleCase> cases = {
      {{}, ""},
      {{{"LANG", "fa_IR.UTF-8"}}, "fa"},
      {{{"LANG", "fa"}}, "fa"},
      {{{"LANG", "fa@latin"}}, "fa"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fa_IR"}}, "fa"},
      {{{"LC_MESSAGES", "fa_IR"}, {"LC_ALL", "de_DE"}}, "de"},
      {{{"LC_ALL", "de_DE"}, {"LANGUAGE", "fa:en"}}, "fa"},
      {{{"LANGUAGE", "en_GB:fa"}, {"LANG", "fa_IR"}}, "en"},
      // An empty first entry of LANGUAGE says nothing; the locale variables do.
      {{{"LANGUAGE", ""}, {"LANG", "fa_IR"}}, "fa"},
      {{{"LANG", "C"}}, "C"},
  };
  for (const auto& c : cases) {
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(message_locale_language(lookup), c.language);
  }
}

TEST(WindowTitle, FollowsTheProcessLocale) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
  setenv("LANG", "fa_IR.UTF-8", 1);
  EXPECT_EQ(window_title(), persian_title);
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(window_title(), english_title);
}

}  // namespace
}  // namespace orvex
