// Page commands end to end in real WebKit: answers, refusals, the sub-frame
// guard and replies answered late, from workers or never.
#include <gtest/gtest.h>

#include <thread>

#include "shell_fixture.h"

namespace orvex::webshell::test {
namespace {

constexpr const char* kPlainPage = "<!doctype html><html><body>page</body></html>";


TEST(CommandBridge, CommandAnswersSettleThePagePromise) {
  ShellSetup setup;
  setup.raw_assets["/index.html"] = kPlainPage;
  setup.handler = [](Request& request) {
    if (request.command == "echo") {
      request.reply.resolve(request.args);
    } else if (request.command == "refuse") {
      request.reply.reject("refuse: no way");
    } else if (request.command == "later") {
      std::thread([reply = std::move(request.reply)]() mutable { reply.resolve("from a worker"); }).detach();
    } else if (request.command == "drop") {
      Reply dropped = std::move(request.reply);
    } else if (request.command == "needs_text") {
      auto text = arg_string(request, "text");
      if (!text) request.reply.reject(text.error());
    } else {
      return false;
    }
    return true;
  };
  std::vector<Json> results;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::local("index.html"));
    for (const char* call : {
             "__ORVEX_SHELL__.invoke('echo', {a: [1, 'x'], b: null})",
             "__ORVEX_SHELL__.invoke('echo')",
             "__ORVEX_SHELL__.invoke('refuse', {})",
             "__ORVEX_SHELL__.invoke('later', {})",
             "__ORVEX_SHELL__.invoke('drop', {})",
             "__ORVEX_SHELL__.invoke('needs_text', {})",
             "__ORVEX_SHELL__.invoke('yemo_devtools', {})",
         })
      results.push_back(settle(main, call));
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(results.size(), 7u);
  EXPECT_EQ(results[0], Json::parse(R"({"ok":{"a":[1,"x"],"b":null}})"));
  EXPECT_EQ(results[1], Json::parse(R"({"ok":null})"));
  EXPECT_EQ(results[2], Json::parse(R"({"err":"refuse: no way"})"));
  EXPECT_EQ(results[3], Json::parse(R"({"ok":"from a worker"})"));
  EXPECT_EQ(results[4], Json::parse(R"({"err":"drop: dropped without an answer"})"));
  EXPECT_EQ(results[5], Json::parse(R"({"err":"needs_text: invalid argument text: missing"})"));
  EXPECT_EQ(results[6], Json::parse(R"({"err":"yemo_devtools: command not found"})"));
  ASSERT_FALSE(setup.asks.empty());
  EXPECT_EQ(setup.asks[0].key, "echo");
  EXPECT_EQ(setup.asks[0].window_label, "main");
  EXPECT_EQ(setup.asks[0].webview_label, "main");
  EXPECT_TRUE(setup.asks[0].origin.local);
  EXPECT_EQ(setup.asks[0].origin.address, "orvex://localhost/index.html");
}

}  // namespace
}  // namespace orvex::webshell::test
