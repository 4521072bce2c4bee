// Which addresses count as the panel's own, for the own-page check and the
// second instance.
#include <gtest/gtest.h>

#include "commands/gate_commands.h"
#include "panel/own_page.h"

namespace orvex {
namespace {

TEST(OwnPage, IsTheMainWindowOnAnHttpsPageOfThePanelHost) {
  const struct {
    const char* label;
    const char* address;
    bool own;
  } cases[] = {
      {"main", "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2", true},
      {"main", "https://app.orvex.ir/any/path?q=1#frag", true},
      {"main", "https://app.orvex.ir:8443/x", true},
      {"main", "https://user:pw@app.orvex.ir/x", true},
      {"main", "HTTPS://APP.Orvex.IR/x", true},
      {"main", "https://app.orvex.ir./x", false},
      {"main", "https://app.orvex.ir/api/sso/session", true},
      {"main", "http://app.orvex.ir/x", false},
      {"main", "https://www.orvex.ir/x", false},
      {"main", "https://sub.app.orvex.ir/x", false},
      {"main", "orvex://localhost/index.html", false},
      {"main", "not an address", false},
      {"main", "", false},
      {"Main", "https://app.orvex.ir/x", false},
      {"main2", "https://app.orvex.ir/x", false},
      {"orvex-gate", "https://app.orvex.ir/x", false},
      {"private-1", "https://app.orvex.ir/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_page_at(c.label, c.address), c.own) << c.label << " " << c.address;
    // A command's caller is judged by what its request carries alone: this
    // request has no window to ask.
    webshell::Request request{"orvex_app_ready", nullptr, webshell::Window(nullptr), c.label, c.address,
                              webshell::Reply(nullptr)};
    EXPECT_EQ(is_own_page(request), c.own) << c.label << " " << c.address;
  }
}

TEST(SecondInstance, StartsOnlyOnThePanelHostWithTheSerialisedAddress) {
  const struct {
    const char* url;
    std::string answer;  // the address, or the error
  } cases[] = {
      {"https://app.orvex.ir:8443/app/x", "https://app.orvex.ir:8443/app/x"},
      {"https://APP.ORVEX.IR/a b", "https://app.orvex.ir/a%20b"},
      {"https://app.orvex.ir:443/", "https://app.orvex.ir/"},
      {"http://app.orvex.ir/", "foreign host refused"},
      {"https://evil.example/", "foreign host refused"},
      {"/app/legislation", "bad address"},
      {"", "bad address"},
  };
  for (const auto& c : cases) {
    const auto address = second_instance_address(c.url);
    EXPECT_EQ(address ? *address : address.error(), c.answer) << c.url;
  }
}

}  // namespace
}  // namespace orvex
