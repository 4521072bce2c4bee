// The shell's core commands as a page calls them.
#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace orvex::webshell::test {
namespace {

// Makes a table of calls through one open window inside the run_shell callback and compares the
// answers after it returns, so one wrong answer does not keep the later rows from being checked.
TEST(CoreCommands, AnswerFromTheContextTheWindowAndThePathRules) {
  ShellSetup setup;
  setup.raw_assets["/index.html"] = "<!doctype html><title>core</title>";
  // args is pasted into the script unquoted, so it must be a valid JavaScript expression; settled
  // is JSON text with one member, ok for a result or err for a message.
  struct Case {
    const char* command;
    const char* args;
    const char* settled;
  };
  // In join, `b/../c` shrinks to `c` and the empty part adds nothing, giving `a/c`. In resolve,
  // the absolute `/c` discards `/a` and `b`, giving `/c/d`. The error rows keep "not supported"
  // apart from "command not found".
  const std::vector<Case> cases{
      {"plugin:app|name", "{}", R"({"ok":"Webshell-test"})"},
      {"plugin:app|version", "{}", R"({"ok":"2.3.4"})"},
      {"plugin:app|identifier", "{}", R"({"ok":"io.orvex.webshell.test"})"},
      {"plugin:app|shell_version", "{}", R"({"ok":"1.0.0"})"},
      {"plugin:app|supports_multiple_windows", "{}", R"({"ok":true})"},
      {"plugin:path|join", R"({"paths":["a","b/../c",""]})", R"({"ok":"a/c"})"},
      {"plugin:path|normalize", R"({"path":"/x/./y//../z/"})", R"({"ok":"/x/z"})"},
      {"plugin:path|basename", R"({"path":"/x/y.txt","ext":".txt"})", R"({"ok":"y"})"},
      {"plugin:path|dirname", R"({"path":"/x/y.txt"})", R"({"ok":"/x"})"},
      {"plugin:path|extname", R"({"path":"/x/archive.tar.gz"})", R"({"ok":".gz"})"},
      {"plugin:path|is_absolute", R"({"path":"x/y"})", R"({"ok":false})"},
      {"plugin:path|resolve", R"({"paths":["/a","b","/c","d"]})", R"({"ok":"/c/d"})"},
      {"plugin:path|basename", R"({})", R"({"err":"plugin:path|basename: invalid argument path: missing"})"},
      {"plugin:window|title", "{}", R"({"ok":"main"})"},
      {"plugin:window|is_visible", "{}", R"({"ok":true})"},
      {"plugin:window|is_decorated", "{}", R"({"ok":true})"},
      {"plugin:window|get_all_windows", "{}", R"({"ok":["main"]})"},
      {"plugin:window|title", R"({"label":"nobody"})", R"({"err":"window not found"})"},
      {"plugin:webview|get_all_webviews", "{}", R"({"ok":[{"label":"main","windowLabel":"main"}]})"},
      {"plugin:menu|new", "{}", R"({"err":"plugin:menu|new: not supported"})"},
      {"plugin:tray|new", "{}", R"({"err":"plugin:tray|new: not supported"})"},
      {"plugin:image|from_bytes", "{}", R"({"err":"plugin:image|from_bytes: not supported"})"},
      {"plugin:resources|close", "{}", R"({"err":"plugin:resources|close: not supported"})"},
      {"plugin:window|no_such_query", "{}", R"({"err":"plugin:window|no_such_query: command not found"})"},
  };
  std::vector<Json> settled;
  Json size;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::local("index.html"));
    // Answers are appended in table order, so settled[i] belongs to cases[i]. The first row runs
    // `__ORVEX_SHELL__.invoke('plugin:app|name', {})`.
    for (const Case& c : cases)
      settled.push_back(settle(main, "__ORVEX_SHELL__.invoke('" + std::string(c.command) + "', " + c.args + ")"));
    // Passes no argument object at all, and stays out of the table because only width and height
    // are compared.
    size = settle(main, "__ORVEX_SHELL__.invoke('plugin:window|inner_size')");
  });
  ASSERT_TRUE(ran) << ran.error();
  // Guards the indexing below, which would read past the end if settled were shorter.
  ASSERT_EQ(settled.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(settled[i], Json::parse(cases[i].settled)) << cases[i].command << " " << cases[i].args;
  EXPECT_EQ(size["ok"]["width"], 640) << size;
  EXPECT_EQ(size["ok"]["height"], 480) << size;
}

}  // namespace
}  // namespace orvex::webshell::test
