// The main window's title, in the user's interface language.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvex {

inline constexpr std::string_view persian_title = "\u062c\u0633\u062a\u200c\u0648\u062c\u0648\u06cc\u0650 \u0642\u0648\u0627\u0646\u06cc\u0646";
inline constexpr std::string_view english_title = "Legislation Search";

// Persian's primary language identifier (the low ten bits of a Windows language id).
inline constexpr unsigned lang_persian = 0x29;

// Persian for any sub-language of Persian, English otherwise.
std::string_view title_for_ui_language(unsigned language_id);

using EnvLookup = std::function<const char*(const char*)>;

// The primary language of the message locale: the first entry of LANGUAGE,
// else LC_ALL, LC_MESSAGES, LANG, cut at "_", "." or "@" ("fa_IR.UTF-8" is
// "fa"). Empty when none is set.
std::string message_locale_language(const EnvLookup& getenv);

// The user's interface language as a Windows language id: the system's answer
// under Windows; elsewhere the message locale, where "fa" stands for Persian.
unsigned user_ui_language();

std::string window_title();

}  // namespace orvex
