// What every page gets: the init script and the page API before its own
// scripts, in each new top-level document only; and the events sent to pages.
#include <gtest/gtest.h>

#include <thread>

#include "shell_fixture.h"

namespace orvex::webshell::test {
namespace {

// Adds to the list instead of setting it, so a second run in one document would show as two 'init'
// entries.
constexpr const char* kInitScript =
    "window.__order = (window.__order || []).concat('init');"
    "window.__apiAtInit = typeof window.__ORVEX_SHELL__;";

// The inline script takes its snapshot while the head is parsed. Had the init script not run by
// then, order would be just ['inline'] and apiAtInit would be missing.
constexpr const char* kRecordingPage = R"(<!doctype html><html><head><script>
  window.__seen = { order: (window.__order || []).concat('inline'), api: typeof window.__ORVEX_SHELL__,
                    apiAtInit: window.__apiAtInit };
</script></head><body><iframe src="/child.html"></iframe></body></html>)";

// Null stands for no init script in the frame; undefined would drop out of the JSON that
// kFrameView returns.
constexpr const char* kChildPage = "<!doctype html><script>window.__childOrder = window.__order || null;</script>";

constexpr const char* kFrameView = R"(
  var frame = document.querySelector('iframe').contentWindow;
  await new Promise(function (done) {
    (function check() { frame.document.readyState === 'complete' ? done() : setTimeout(check, 10); })();
  });
  return { order: frame.__childOrder, api: typeof frame.__ORVEX_SHELL__ };)";

TEST(Pages, InitScriptAndPageApiRunBeforePageScriptsInEveryNewDocument) {
  PageServer server({{"/remote.html", {"text/html", kRecordingPage}}, {"/child.html", {"text/html", kChildPage}}});
  ShellSetup setup;
  setup.raw_assets["/index.html"] = kRecordingPage;
  setup.raw_assets["/second.html"] = kRecordingPage;
  setup.raw_assets["/child.html"] = kChildPage;
  Json expected = Json::parse(R"({"order":["init","inline"],"api":"object","apiAtInit":"object"})");
  std::vector<Json> seen;
  Json frame_view;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::local("index.html"), kInitScript);
    seen.push_back(evaluated(main, "return window.__seen;"));
    // The remote address must stay last: frame_view is taken from whatever document the loop
    // leaves in the window.
    for (std::string next : {std::string("orvex://localhost/second.html"), server.address("/remote.html")}) {
      ASSERT_TRUE(navigate_and_wait(main, next));
      seen.push_back(evaluated(main, "return window.__seen;"));
    }
    // Custom-scheme documents cannot reach into each other's frames, so the
    // frame is looked at in the remote document.
    frame_view = evaluated(main, kFrameView);
  });
  ASSERT_TRUE(ran) << ran.error();
  // An ASSERT inside the lambda leaves only the lambda, so the count shows whether all three
  // documents were looked at.
  ASSERT_EQ(seen.size(), 3u);
  for (const Json& document : seen) EXPECT_EQ(document, expected);
  EXPECT_EQ(frame_view, Json::parse(R"({"order":null,"api":"undefined"})"));
}

// Awaiting listen holds back the answer until the registration settles, so a caller can emit
// straight after it. The unlisten function stays on window for a later script.
constexpr const char* kListen = R"(
  window.__got = [];
  window.__unlisten = await __ORVEX_SHELL__.listen('test://ping', function (e) { window.__got.push(e.payload); });
  return true;)";

// A failed evaluation gives null, whose size is 0, so a polling caller just tries again.
Json received(const Window& window) {
  auto got = testing::evaluate_now(window, "return window.__got;");
  return got ? *got : Json(nullptr);
}

TEST(Pages, EventsReachEveryListeningPageOfEveryWindow) {
  ShellSetup setup;
  setup.raw_assets["/index.html"] = "<!doctype html><p>events</p>";
  Json first_after_unlisten, second_after_unlisten;
  Status bad_name;
  auto ran = run_shell(setup, [&](App& app) {
    Window first = open_window(app, "first", WindowUrl::local("index.html"));
    Window second = open_window(app, "second", WindowUrl::local("index.html"));
    for (const Window& window : {first, second}) ASSERT_EQ(evaluated(window, kListen), Json(true));
    // join holds up the thread that runs the body, so emit has to return without waiting for that
    // thread.
    std::thread([app] { EXPECT_TRUE(app.emit("test://ping", {{"n", 1}})); }).join();
    ASSERT_TRUE(testing::spin_until([&] { return received(first).size() == 1 && received(second).size() == 1; }));
    EXPECT_EQ(received(first)[0], Json::parse(R"({"n":1})"));

    // Awaited before the next emit, or the first window could still get the second event.
    ASSERT_TRUE(testing::evaluate_now(first, "await window.__unlisten(); return true;"));
    settle(second, "__ORVEX_SHELL__.emit('test://ping', 'from the page')");
    ASSERT_TRUE(testing::spin_until([&] { return received(second).size() == 2; }));
    // The predicate is never true, so this waits out the 200 ms and gives a stray event time to
    // reach the first window before its list is read.
    testing::spin_until([] { return false; }, std::chrono::milliseconds(200));
    first_after_unlisten = received(first);
    second_after_unlisten = received(second);
    bad_name = app.emit("bad name;", nullptr);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(first_after_unlisten, Json::parse(R"([{"n":1}])"));
  EXPECT_EQ(second_after_unlisten, Json::parse(R"([{"n":1},"from the page"])"));
  EXPECT_FALSE(bad_name);
}

}  // namespace
}  // namespace orvex::webshell::test
