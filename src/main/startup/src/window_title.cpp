/*
 * Chooses the window title by reducing the system's or the environment's language setting to a
 * language id, of which only Persian is told apart.
 */
#include "startup/window_title.h"

#include <cstdlib>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvex {

std::string_view title_for_ui_language(unsigned language_id) {
  return (language_id & 0x3FF) == lang_persian ? persian_title : english_title;
}

std::string message_locale_language(const EnvLookup& getenv) {
  std::string_view locale;
  if (const char* language = getenv("LANGUAGE"); language != nullptr) {
    locale = std::string_view(language);
    // LANGUAGE may be a priority list: "fa:en" gives "fa".
    locale = locale.substr(0, locale.find(':'));
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // An empty variable counts as unset, so the search goes on to the next name.
    if (!locale.empty()) break;
    if (const char* value = getenv(name); value != nullptr) locale = value;
  }
  return std::string(locale.substr(0, locale.find_first_of("_.@")));
}

unsigned user_ui_language() {
#ifdef _WIN32
  return GetUserDefaultUILanguage();
#else
  const auto language = message_locale_language([](const char* name) { return std::getenv(name); });
  // 0 matches no Persian id and so selects the English title.
  return language == "fa" ? lang_persian : 0;
#endif
}

std::string window_title() { return std::string(title_for_ui_language(user_ui_language())); }

}  // namespace orvex
