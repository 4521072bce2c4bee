#include "startup/start_url.h"

#include <gtest/gtest.h>

#include "panel/panel_url.h"

namespace orvex {
namespace {

TEST(StartUrl, KeepsAnHttpsAddressOnThePanelHostExactlyAsTyped) {
  const std::vector<std::string> accepted = {
      "https://app.orvex.ir/app/other?x=1#top",
      "https://app.orvex.ir:8443/",
      "https://user:secret@app.orvex.ir/app/legislation",
      "HTTPS://APP.ORVEX.IR/app/legislation",
      "  https://app.orvex.ir/app/legislation  ",
      "https://app.orvex.ir/app/legislation?q=\"<x>\"",
  };
  for (const auto& address : accepted) {
    EXPECT_EQ(choose_start_url({"orvex-legislation", address}), address);
  }
}

TEST(StartUrl, FallsBackToThePanelForAnythingElse) {
  const std::vector<std::vector<std::string>> refused = {
      {"orvex-legislation"},
      {"orvex-legislation", "http://app.orvex.ir/app/legislation"},
      {"orvex-legislation", "https://www.orvex.ir/app/legislation"},
      {"orvex-legislation", "https://sub.app.orvex.ir/"},
      {"orvex-legislation", "https://app.orvex.ir./"},
      {"orvex-legislation", "https://orvex.ir/"},
      {"orvex-legislation", "legislation"},
      {"orvex-legislation", "/app/legislation"},
      {"orvex-legislation", "https://"},
      {"orvex-legislation", "https://app.orvex.ir/\xff"},
      {"orvex-legislation", "--verbose", "https://app.orvex.ir/app/other"},
  };
  for (const auto& args : refused) EXPECT_EQ(choose_start_url(args), panel_url) << args.back();
}

}  // namespace
}  // namespace orvex
