/*
 * Turns a title, a retry address and an error status into the HTML of the offline page. Each value
 * is escaped for the place it lands in, HTML text or a script literal, before the template's
 * markers are filled.
 */
#include "startup/offline_page.h"

#include <algorithm>

#include "bridge/bridge_texts.h"
#include "startup/script_literal.h"

namespace orvex {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text; otherwise the "&" in "&amp;" would be found again
  // without end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string escaped(text);
  // Were the ampersand replaced later, "<" would end as "&amp;lt;" instead of "&lt;".
  replace_all(escaped, "&", "&amp;");
  replace_all(escaped, "<", "&lt;");
  replace_all(escaped, ">", "&gt;");
  replace_all(escaped, "\"", "&quot;");
  return escaped;
}

std::string offline_status_line(WebErrorStatus status) {
  return "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error " + std::to_string(static_cast<int>(status));
}

std::string offline_page(std::string_view title, std::string_view retry_address, WebErrorStatus status) {
  const std::string escaped_title = html_escape(title);
  const std::string status_line = html_escape(offline_status_line(status));
  const std::string retry_literal = quote_script_string(retry_address, LiteralPlace::HtmlScriptElement);
  const std::string_view page = bridge::offline_page_template();
  // One pass over the template, so that filled-in text is never searched again.
  std::string out;
  out.reserve(page.size() + 2 * escaped_title.size() + retry_literal.size());
  std::size_t pos = 0;
  while (pos < page.size()) {
    const auto at = page.find('@', pos);
    if (at == std::string_view::npos) break;
    out.append(page, pos, at - pos);
    // The skips of 7, 8 and 15 below are the marker lengths and must change with them.
    const std::string_view rest = page.substr(at);
    if (rest.starts_with("@TITLE@")) {
      out += escaped_title;
      pos = at + 7;
    } else if (rest.starts_with("@STATUS@")) {
      out += status_line;
      pos = at + 8;
    } else if (rest.starts_with("@RETRY_ADDRESS@")) {
      out += retry_literal;
      pos = at + 15;
    } else {
      // An "@" that opens no marker is ordinary template text and is copied alone.
      out += '@';
      pos = at + 1;
    }
  }
  out.append(page.substr(std::min(pos, page.size())));
  return out;
}

}  // namespace orvex
