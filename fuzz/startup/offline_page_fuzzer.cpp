// The offline page with any title, retry address and status number: what is
// filled in may open no element and close no script (the page holds as many
// "<" as with empty texts), the title's escaping reads back as the title,
// and the retry address stands in the page as a literal that reads back as
// the address.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "js_string_literal.h"
#include "startup/offline_page.h"
#include "startup/script_literal.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view page) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(page.size()), page.data());
  std::abort();
}

std::string html_unescape(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] != '&') {
      out += text[pos++];
      continue;
    }
    bool known = false;
    for (auto [entity, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}}) {
      if (text.substr(pos).starts_with(entity)) {
        out += c;
        pos += std::string_view(entity).size();
        known = true;
        break;
      }
    }
    if (!known) fault("bare ampersand in escaped text", text);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is the status number, then come the title up to the
  // first NUL and the retry address.
  if (size == 0) return 0;
  const auto status = static_cast<orvex::WebErrorStatus>(static_cast<std::int8_t>(data[0]));
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view title = rest.substr(0, rest.find('\0'));
  const std::string_view address = title.size() < rest.size() ? rest.substr(title.size() + 1) : std::string_view();

  static const std::string empty_page = orvex::offline_page("", "", orvex::WebErrorStatus::Unknown);
  static const auto markup_count = std::count(empty_page.begin(), empty_page.end(), '<');
  const std::string page = orvex::offline_page(title, address, status);
  if (std::count(page.begin(), page.end(), '<') != markup_count) fault("filled-in text opens or closes markup", page);

  const std::string escaped = orvex::html_escape(title);
  if (escaped.find_first_of("<>\"") != std::string::npos) fault("markup character left in escaped text", escaped);
  if (html_unescape(escaped) != title) fault("escaped title reads back as another text", escaped);
  if (page.find(escaped) == std::string::npos) fault("title missing from the page", page);

  const std::string literal = orvex::quote_script_string(address, orvex::LiteralPlace::HtmlScriptElement);
  if (page.find(literal) == std::string::npos) fault("retry address missing from the page", page);
  const auto value = orvex::fuzz::read_js_string_literal(literal);
  if (!value || *value != orvex::fuzz::utf16_of(address, /*keep_surrogates=*/true))
    fault("retry literal reads back as another text", literal);

  const std::string status_line = orvex::offline_status_line(status);
  if (page.find(status_line) == std::string::npos) fault("status line missing from the page", page);
  return 0;
}
