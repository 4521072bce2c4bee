#include <gtest/gtest.h>

#include "manifest/app_context.h"
#include "manifest/shell_context.h"

namespace orvex::manifest {
namespace {

using webshell::CallOrigin;

const ResolvedCapability& capability() {
  static const AppContext built = build_app_context(embedded_assets());
  return *built.capability;
}

CallOrigin local() { return CallOrigin{true, ""}; }
CallOrigin page(std::string_view address) { return CallOrigin{false, std::string(address)}; }

constexpr std::string_view platform_page = "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2";

struct Call {
  std::string_view what;
  std::string_view key;
  std::string_view window;
  CallOrigin origin;
  bool accepted;
};

TEST(CapabilityCheck, Cases) {
  const Call calls[] = {
      {"platform page", "orvex_window_ctl", "main", page(platform_page), true},
      {"platform origin, bare", "orvex_window_ctl", "main", page("https://app.orvex.ir"), true},
      {"any path, query, fragment", "orvex_window_ctl", "main", page("https://app.orvex.ir/x/y?q=1#f"), true},
      {"user information", "orvex_window_ctl", "main", page("https://u:p@app.orvex.ir/"), true},
      {"second host", "tts_speak", "main", page("https://www.orvex.ir/"), true},
      {"http", "orvex_window_ctl", "main", page("http://app.orvex.ir/app/legislation"), false},
      {"port 8443", "orvex_window_ctl", "main", page("https://app.orvex.ir:8443/app/legislation"), false},
      {"explicit 443", "orvex_window_ctl", "main", page("https://app.orvex.ir:443/app/legislation"), true},
      {"two labels below the domain", "orvex_window_ctl", "main", page("https://a.b.orvex.ir/"), true},
      {"one label below the domain", "orvex_window_ctl", "main", page("https://other.orvex.ir/"), true},
      {"the bare domain", "orvex_window_ctl", "main", page("https://orvex.ir/"), false},
      {"domain as a suffix of a label", "orvex_window_ctl", "main", page("https://evilorvex.ir/"), false},
      {"domain followed by another", "orvex_window_ctl", "main", page("https://app.orvex.ir.evil.test/"), false},
      {"foreign host", "orvex_window_ctl", "main", page("https://example.test/"), false},
      {"unparsable address", "orvex_window_ctl", "main", page("not a url"), false},
      {"empty address", "orvex_window_ctl", "main", page(""), false},
      {"wss on the platform host", "orvex_window_ctl", "main", page("wss://app.orvex.ir/"), false},
      {"local origin", "orvex_window_ctl", "main", local(), true},
      {"yemo_devtools", "yemo_devtools", "main", page(platform_page), true},
      {"yemo_private_window", "yemo_private_window", "private-a", local(), true},
      {"yemo_set_options", "yemo_set_options", "orvex-battle-7", page(platform_page), true},
      {"core default command", "plugin:window|title", "main", page(platform_page), true},
      {"unknown command", "orvex_nothing", "main", page(platform_page), false},
      {"command name, not permission id", "allow-orvex-window-ctl", "main", local(), false},
      {"core key without its area", "title", "main", local(), false},
      {"empty key", "", "main", local(), false},
  };
  for (const Call& call : calls) {
    Admission admission = check_permission(capability(), call.key, call.window, call.window, call.origin);
    EXPECT_EQ(admission.allowed(), call.accepted) << call.what;
  }
}

TEST(CapabilityCheck, EveryKeyFromMainOnThePlatformAndLocally) {
  const CallOrigin origins[] = {page(platform_page), page("https://app.orvex.ir/"),
                                page("https://app.orvex.ir/other/path?x#y"), local()};
  for (const auto& [key, grants] : capability().allowed) {
    for (const CallOrigin& origin : origins)
      EXPECT_TRUE(check_permission(capability(), key, "main", "main", origin).allowed()) << key << " " << origin.address;
  }
}

TEST(CapabilityCheck, WindowLabels) {
  struct Label {
    std::string_view label;
    bool accepted;
  };
  const Label labels[] = {
      {"main", true},           {"orvex-battle-", true}, {"orvex-battle-7", true}, {"private-", true},
      {"private-a", true},      {"Main", false},         {"main2", false},         {"private", false},
      {"orvex-battle", false},  {"orvex-gate", false},   {"", false},              {" main", false},
      {"xprivate-a", false},
  };
  const CallOrigin origins[] = {local(), page(platform_page), page("https://www.orvex.ir/"),
                                page("https://a.b.orvex.ir/")};
  for (const Label& label : labels) {
    for (const auto& [key, grants] : capability().allowed) {
      for (const CallOrigin& origin : origins) {
        EXPECT_EQ(check_permission(capability(), key, label.label, label.label, origin).allowed(), label.accepted)
            << "'" << label.label << "' " << key << " " << origin.address;
      }
    }
  }
}

TEST(LabelPattern, StarsMatchAnyRunAndTheWholeLabelMustMatch) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
  };
  const Case cases[] = {
      {"a*a", "a", false},  {"a*a", "aa", true},  {"a*b*c", "abc", true}, {"a*b*c", "aXbYc", true},
      {"a*b*c", "acb", false}, {"*", "", true},   {"*-x", "a-x-x", true}, {"**", "anything", true},
      {"main", "main", true}, {"main", "mai", false},
  };
  for (const Case& c : cases) {
    auto pattern = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern;
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
}

TEST(CapabilityCheck, CoreCommandsOutsideTheDefaultSetAreRefused) {
  const CallOrigin origins[] = {local(), page(platform_page), page("https://www.orvex.ir/"),
                                page("https://a.orvex.ir/")};
  for (std::string_view key : {"plugin:window|close", "plugin:window|set_size", "plugin:webview|create_webview"}) {
    for (std::string_view window : {"main", "orvex-battle-1", "private-x"}) {
      for (const CallOrigin& origin : origins)
        EXPECT_FALSE(check_permission(capability(), key, window, window, origin).allowed()) << key << " " << window;
    }
  }
}

// The web view's label cannot stand in for a window label: no grant names a web view pattern.
TEST(CapabilityCheck, WebviewLabelDoesNotAdmitAWindow) {
  EXPECT_FALSE(check_permission(capability(), "orvex_window_ctl", "orvex-gate", "main", local()).allowed());
  EXPECT_TRUE(check_permission(capability(), "orvex_window_ctl", "main", "orvex-gate", local()).allowed());
}

TEST(CapabilityCheck, AnswersTheAdmittingGrantsInTableOrder) {
  auto origins_of = [](const Admission& admission) {
    std::vector<std::string> texts;
    for (const CommandGrant* grant : admission.grants())
      texts.push_back(grant->origin.local ? "local" : grant->origin.remote->text());
    return texts;
  };
  EXPECT_EQ(origins_of(check_permission(capability(), "tts_stop", "main", "main", page(platform_page))),
            (std::vector<std::string>{"https://app.orvex.ir", "https://*.orvex.ir"}));
  EXPECT_EQ(origins_of(check_permission(capability(), "tts_stop", "main", "main", page("https://www.orvex.ir/"))),
            (std::vector<std::string>{"https://www.orvex.ir", "https://*.orvex.ir"}));
  EXPECT_EQ(origins_of(check_permission(capability(), "tts_stop", "main", "main", local())),
            std::vector<std::string>{"local"});
}

TEST(CapabilityCheck, ShellContextAnswersLikeTheCheck) {
  webshell::PermissionCheck check = shell_context(build_app_context(embedded_assets())).permissions;
  EXPECT_TRUE(check("orvex_signin_mint", "main", "main", page(platform_page)));
  EXPECT_FALSE(check("orvex_signin_mint", "main", "main", page("http://app.orvex.ir/")));
  EXPECT_FALSE(check("plugin:window|close", "main", "main", local()));
}

}  // namespace
}  // namespace orvex::manifest
