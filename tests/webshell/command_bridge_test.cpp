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
    } else if (request.command == "overwrite") {
      Reply kept = std::move(request.reply);
      kept = Reply(nullptr);
    } else if (request.command == "types") {
      auto n = arg_optional_u64(request, "n");
      request.reply.resolve({{"args", request.args}, {"n", n ? Json(**n) : Json(n.error())}});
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
             "__ORVEX_SHELL__.invoke('types', {n: 4096, f: 1.5, neg: -3, s: 'é\\u2028\\u0000', "
             "list: [true, null, [2 ** 53]], inf: [Infinity]})",
             "__ORVEX_SHELL__.invoke('types', {n: 7, date: new Date(0), gone: undefined, fn: function () {}})",
             "__ORVEX_SHELL__.invoke('overwrite')",
         })
      results.push_back(settle(main, call));
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(results.size(), 10u);
  EXPECT_EQ(results[9], Json::parse(R"({"err":"overwrite: dropped without an answer"})"));
  EXPECT_EQ(results[0], Json::parse(R"({"ok":{"a":[1,"x"],"b":null}})"));
  EXPECT_EQ(results[1], Json::parse(R"({"ok":null})"));
  EXPECT_EQ(results[2], Json::parse(R"({"err":"refuse: no way"})"));
  EXPECT_EQ(results[3], Json::parse(R"({"ok":"from a worker"})"));
  EXPECT_EQ(results[4], Json::parse(R"({"err":"drop: dropped without an answer"})"));
  EXPECT_EQ(results[5], Json::parse(R"({"err":"needs_text: invalid argument text: missing"})"));
  EXPECT_EQ(results[6], Json::parse(R"({"err":"yemo_devtools: command not found"})"));
  // Arguments arrive as the JSON the page's values stand for.
  EXPECT_EQ(results[7], Json::parse(R"({"ok":{"args":{"n":4096,"f":1.5,"neg":-3,"s":"é\u2028\u0000",
      "list":[true,null,[9007199254740992]],"inf":[null]},"n":4096}})"));
  EXPECT_EQ(results[8], Json::parse(R"({"ok":{"args":{"n":7,"date":"1970-01-01T00:00:00.000Z"},"n":7}})"));
  ASSERT_FALSE(setup.asks.empty());
  EXPECT_EQ(setup.asks[0].key, "echo");
  EXPECT_EQ(setup.asks[0].window_label, "main");
  EXPECT_EQ(setup.asks[0].webview_label, "main");
  EXPECT_TRUE(setup.asks[0].origin.local);
  EXPECT_EQ(setup.asks[0].origin.address, "orvex://localhost/index.html");
}

}  // namespace
}  // namespace orvex::webshell::test

namespace orvex::webshell::test {
namespace {

struct CountingEcho {
  int calls = 0;
  bool operator()(Request& request) {
    ++calls;
    request.reply.resolve(request.command);
    return true;
  }
};

TEST(CommandBridge, RefusedWindowOriginOrNameNeverReachesTheHandler) {
  PageServer server({{"/page.html", {"text/html", kPlainPage}}});
  ShellSetup setup;
  setup.raw_assets["/index.html"] = kPlainPage;
  std::string allowed_origin = server.address("/");
  setup.allow = [&](const PermissionAsk& ask) {
    bool label = ask.window_label == "main" || ask.window_label == "second";
    bool origin = ask.origin.local || ask.origin.address.starts_with(allowed_origin);
    return label && origin && ask.key != "unlisted";
  };
  int handled = 0;
  setup.handler = [&](Request& request) {
    ++handled;
    request.reply.resolve(true);
    return true;
  };
  Json remote_answer, foreign_origin, foreign_label, unlisted;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::external(server.address("/page.html")));
    remote_answer = settle(main, "__ORVEX_SHELL__.invoke('echo', {})");
    unlisted = settle(main, "__ORVEX_SHELL__.invoke('unlisted', {})");
    Window second = open_window(app, "second", WindowUrl::external(server.address("/page.html", "localhost")));
    foreign_origin = settle(second, "__ORVEX_SHELL__.invoke('echo', {})");
    Window intruder = open_window(app, "intruder", WindowUrl::local("index.html"));
    foreign_label = settle(intruder, "__ORVEX_SHELL__.invoke('echo', {})");
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(remote_answer, Json::parse(R"({"ok":true})"));
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(unlisted, Json::parse(R"({"err":"unlisted: not allowed"})"));
  EXPECT_EQ(foreign_origin, Json::parse(R"({"err":"echo: not allowed"})"));
  EXPECT_EQ(foreign_label, Json::parse(R"({"err":"echo: not allowed"})"));
  ASSERT_FALSE(setup.asks.empty());
  EXPECT_FALSE(setup.asks[0].origin.local);
  EXPECT_EQ(setup.asks[0].origin.address, server.address("/page.html"));
}

// A framed document, of the same or another origin, reports what it could do
// with the shell to its parent.
constexpr const char* kFramedPage = R"(<!doctype html><script>
  var report = { api: typeof window.__ORVEX_SHELL__ };
  var direct = window.webkit.messageHandlers.orvex_shell.postMessage(
      ['0123456789abcdef', location.href, 'echo', {}]);
  direct.then(function (answer) { report.direct = answer; }, function (e) { report.direct = 'threw ' + e; })
    .then(function () { parent.postMessage(JSON.stringify(report), '*'); });
</script>)";

constexpr const char* kFramingPage = R"(<!doctype html><script>
  window.__reports = [];
  addEventListener('message', function (event) { window.__reports.push(JSON.parse(event.data)); });
</script><iframe src="/framed.html"></iframe><iframe src="http://localhost:{PORT}/framed.html"></iframe>)";

TEST(CommandBridge, SubFrameCallsAreRefused) {
  PageServer server({{"/framing.html", {"text/html", kFramingPage}}, {"/framed.html", {"text/html", kFramedPage}}});
  ShellSetup setup;
  CountingEcho echo;
  setup.handler = [&](Request& request) { return echo(request); };
  Json reports;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::external(server.address("/framing.html")));
    testing::spin_until([&] {
      auto got = testing::evaluate_now(main, "return window.__reports;");
      if (got && got->is_array() && got->size() == 2) reports = *got;
      return reports.is_array();
    });
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(reports.is_array());
  for (const Json& report : reports) {
    EXPECT_EQ(report["api"], "undefined");
    EXPECT_EQ(report["direct"], "0(unnamed command): not allowed");
  }
  EXPECT_EQ(echo.calls, 0);
}

}  // namespace
}  // namespace orvex::webshell::test
