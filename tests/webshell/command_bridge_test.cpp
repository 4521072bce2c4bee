// Page commands end to end in real WebKit: answers, refusals, the sub-frame
// guard and replies answered late, from workers or never.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <atomic>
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

namespace orvex::webshell::test {
namespace {

// Items of posted arrays (and of the lists of an object's names and values)
// that the bridge reads, and the bytes of text it copies out of posted
// strings, counted here: reading a message item by item is what a long
// sparse array makes costly, and copying its text what a long string does.
std::atomic<long> g_items_read{0};
std::atomic<long> g_text_copied{0};

}  // namespace
}  // namespace orvex::webshell::test

// Stands in for JavaScriptCore's own function (the shell library is linked
// into this program, so its calls come here) and hands the read on.
extern "C" JSCValue* jsc_value_object_get_property_at_index(JSCValue* value, guint index) {
  using Read = JSCValue* (*)(JSCValue*, guint);
  static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "jsc_value_object_get_property_at_index"));
  ++orvex::webshell::test::g_items_read;
  return real(value, index);
}

extern "C" GBytes* jsc_value_to_string_as_bytes(JSCValue* value) {
  using Copy = GBytes* (*)(JSCValue*);
  static const auto real = reinterpret_cast<Copy>(dlsym(RTLD_NEXT, "jsc_value_to_string_as_bytes"));
  GBytes* bytes = real(value);
  if (bytes) orvex::webshell::test::g_text_copied += static_cast<long>(g_bytes_get_size(bytes));
  return bytes;
}

namespace orvex::webshell::test {
namespace {

// A foreign frame that posts, one after the other and for as long as it
// lives, sparse arrays: as the message itself, and as the arguments of a call
// with a guessed secret; and a call whose secret is 8 MiB of text. WebKit's own copy of such an array walks every index
// in both processes (about 0.35 s each per 10^6 here), and reading the array
// item by item would cost the loop about four times as much.
constexpr const char* kFloodingFrame = R"(<!doctype html><script>
  var channel = window.webkit.messageHandlers.orvex_shell;
  function sparse() { var a = []; a.length = 7e5; return a; }
  var long = 'x'.repeat(8 << 20);
  function report(answer) {
    parent.postMessage(answer === '0(unnamed command): not allowed' ? 'refused' : 'answered ' + answer, '*');
  }
  (async function () {
    for (;;) {
      try { report(await channel.postMessage(sparse())); } catch (e) { report('threw ' + e); }
      try { report(await channel.postMessage(['0123456789abcdef', location.href, 'echo', sparse()])); }
      catch (e) { report('threw ' + e); }
      try { report(await channel.postMessage([long, location.href, 'echo', {}])); } catch (e) { report('threw ' + e); }
    }
  })();
</script>)";

constexpr const char* kFloodedPage = R"(<!doctype html><script>
  window.__refused = 0;
  window.__otherwise = [];
  addEventListener('message', function (event) {
    if (event.data === 'refused') __refused++;
    else __otherwise.push(event.data);
  });
</script><iframe src="http://localhost:{PORT}/flood.html"></iframe>)";

// The page's own calls, one after the other, each with the number of the
// frame's posts refused before it was sent; then one more refusal is awaited,
// so the flood went on past the last call.
constexpr const char* kCallsInTheFlood = R"(
  var calls = [];
  for (var i = 0; i < 6; ++i) {
    var refused_before = __refused;
    var answer = await __ORVEX_SHELL__.invoke('echo', {n: i});
    calls.push({answer: answer, refused_before: refused_before});
    await new Promise(function (done) { setTimeout(done, 150); });
  }
  var last = __refused;
  while (__refused === last) await new Promise(function (done) { setTimeout(done, 20); });
  return {calls: calls, refused_after: __refused, otherwise: __otherwise};)";

// The page's calls are answered while a foreign frame floods the bridge with
// long sparse arrays, and the frame's posts are refused unread: the order of
// events and the items read show it, not a time.
TEST(CommandBridge, AFloodingFrameDoesNotHoldUpThePagesCalls) {
  PageServer server({{"/flooded.html", {"text/html", kFloodedPage}}, {"/flood.html", {"text/html", kFloodingFrame}}});
  ShellSetup setup;
  CountingEcho echo;
  setup.handler = [&](Request& request) { return echo(request); };
  Json outcome;
  long items_read = 0, text_copied = 0;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::external(server.address("/flooded.html")));
    // The flood is under way: two of the frame's posts refused.
    ASSERT_TRUE(testing::spin_until([&] { return evaluated(main, "return __refused >= 2;") == Json(true); },
                                    std::chrono::minutes(2)));
    const long items_before = g_items_read, text_before = g_text_copied;
    outcome = testing::evaluate_now(main, kCallsInTheFlood, std::chrono::minutes(3)).value_or(Json("timed out"));
    items_read = g_items_read - items_before;
    text_copied = g_text_copied - text_before;
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(outcome.is_object()) << outcome;
  ASSERT_EQ(outcome["calls"].size(), 6u) << outcome;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(outcome["calls"][i]["answer"], "echo") << outcome;
    EXPECT_GE(outcome["calls"][i]["refused_before"].get<int>(), 2) << outcome;
  }
  // Frame posts were refused between the page's first and last calls, and
  // after the last: the calls were answered within the flood, not after it.
  EXPECT_GT(outcome["calls"][5]["refused_before"].get<int>(), outcome["calls"][0]["refused_before"].get<int>())
      << outcome;
  EXPECT_GT(outcome["refused_after"].get<int>(), outcome["calls"][5]["refused_before"].get<int>()) << outcome;
  EXPECT_EQ(outcome["otherwise"], Json::array()) << outcome;
  // At most a few items for each post (the call's four, its arguments'
  // names and values); one sparse array read through would be 7*10^5.
  const int posts = outcome["refused_after"].get<int>() - outcome["calls"][0]["refused_before"].get<int>() + 6;
  EXPECT_LE(items_read, 10L * posts) << posts << " posts";
  // The page's calls copy their secret, address, name and arguments; the
  // frame's long secret is refused by its length, uncopied.
  EXPECT_LE(text_copied, 1024L * posts) << posts << " posts";
  EXPECT_EQ(echo.calls, 6);
}

// An admitted call's arguments are read within limits, summed over the whole
// argument (text by its UTF-8 bytes), with an error that says which.
TEST(CommandBridge, ArgumentsBeyondTheLimitsAreRefusedWithTheReason) {
  ShellSetup setup;
  setup.raw_assets["/index.html"] = kPlainPage;
  CountingEcho echo;
  setup.handler = [&](Request& request) { return echo(request); };
  const struct {
    const char* args;
    const char* answer;
  } cases[] = {
      {"(() => { const a = []; a.length = 1e7; return {a: a}; })()",
       R"({"err":"echo: invalid arguments: more than 1048576 array items or object members"})"},
      {"{a: [new Array(600000).fill(0), new Array(600000).fill(0)]}",
       R"({"err":"echo: invalid arguments: more than 1048576 array items or object members"})"},
      {"{a: [new Array(600000).fill(0)]}", R"({"ok":"echo"})"},
      // Exactly the budget: the two names take two bytes of it.
      {"{a: 'x'.repeat((40 << 20) - 2), b: '\\u00e9'.repeat(12 << 20)}", R"({"ok":"echo"})"},
      {"{a: 'x'.repeat((40 << 20) - 1), b: '\\u00e9'.repeat(12 << 20)}",
       R"({"err":"echo: invalid arguments: more than 67108864 bytes of text"})"},
      {"{a: 'x'.repeat(40 << 20), b: '\\u00e9'.repeat(13 << 20)}",
       R"({"err":"echo: invalid arguments: more than 67108864 bytes of text"})"},
      // Member names are text: 70000 names of 1026 bytes pass the text
      // budget, not the item budget; 60000 pass both.
      {"members(70000, 0)", R"({"err":"echo: invalid arguments: more than 67108864 bytes of text"})"},
      {"members(60000, 0)", R"({"ok":"echo"})"},
      {"{a: members(30000, 0), b: 'x'.repeat(40 << 20)}",
       R"({"err":"echo: invalid arguments: more than 67108864 bytes of text"})"},
      {"(() => { let v = 1; for (let i = 0; i < 70; i++) v = [v]; return {v: v}; })()",
       R"({"err":"echo: invalid arguments: nested deeper than 64 levels"})"},
  };
  std::vector<Json> answers;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::local("index.html"), R"(
        window.members = (count, value) => Object.fromEntries(
            Array.from({length: count}, (_, i) => ['k'.repeat(1020) + String(i).padStart(6, '0'), value]));)");
    // Tens of MiB copied by WebKit and read under AddressSanitizer take a
    // while on a busy machine: the patience only catches a call never answered.
    for (const auto& c : cases)
      answers.push_back(
          settle(main, std::string("__ORVEX_SHELL__.invoke('echo', ") + c.args + ")", std::chrono::minutes(3)));
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], Json::parse(cases[i].answer)) << cases[i].args;
  EXPECT_EQ(echo.calls, 3);
}

}  // namespace
}  // namespace orvex::webshell::test

namespace orvex::webshell::test {
namespace {

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) out += {digits[byte >> 4], digits[byte & 15]};
  return out;
}

// Every text reaches a command as the same bytes that the web view's own
// string conversion gives, whatever form the page script sends it
// in: NULs, Latin-1 and wider text, astral characters, and lone surrogates
// anywhere in the text (where that conversion ends the text).
TEST(CommandBridge, TextArrivesAsTheWebViewsOwnConversionGivesIt) {
  ShellSetup setup;
  setup.raw_assets["/index.html"] = kPlainPage;
  setup.handler = [](Request& request) {
    if (request.command == "hex") {
      auto text = arg_string(request, "text");
      if (text) request.reply.resolve(hex(*text));
      else request.reply.reject(text.error());
    } else if (request.command == "echo") {
      request.reply.resolve(request.args);
    } else {
      return false;
    }
    return true;
  };
  const char* texts[] = {
      "'x'.repeat(5000)",
      "'x'.repeat(1023)",
      "'x'.repeat(1024)",
      "'\\u0000a\\u0000'.repeat(2000)",
      "'\\u00e9\\u00ff'.repeat(3000)",
      "'\\u0627\\u0648\\u0631\\u06a9\\u0633\\u2028'.repeat(1000)",
      "'\\ud83d\\ude00'.repeat(1000) + 'x'",
      "'a'.repeat(2000) + '\\ud800' + 'b'.repeat(10)",
      "'\\udc00' + 'a'.repeat(2000)",
      "'a'.repeat(2000) + '\\ud83d'",
      "'\\udc00\\ud800'.repeat(600)",
      "'\\ud800'",
      "'short \\u00e9 \\ud83d\\ude00 \\u0000'",
  };
  std::vector<Json> results;
  Json nested;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::local("index.html"));
    ASSERT_TRUE(testing::install_string_bytes_probe(main));
    for (const char* text : texts)
      results.push_back(testing::evaluate_now(main, std::string("const t = ") + text + R"(;
          const ours = await __ORVEX_SHELL__.invoke('hex', {text: t});
          const today = await window.webkit.messageHandlers.string_bytes.postMessage(t);
          return ours === today ? 'same' : {ours: ours, today: today};)").value_or(Json("failed")));
    // Long strings inside arrays and objects, and in values sent through the
    // JSON fallback, arrive too; the page's own object is left as it was.
    nested = testing::evaluate_now(main, R"(
        const long = 'y'.repeat(3000);
        const args = {a: [long, 1, {b: long}], c: long, d: 'short'};
        const back = await __ORVEX_SHELL__.invoke('echo', args);
        const viaJson = await __ORVEX_SHELL__.invoke('echo', {when: new Date(0), c: long});
        return [JSON.stringify(back) === JSON.stringify(args), typeof args.a[0], typeof args.a[2].b,
                viaJson.c === long, viaJson.when];)")
                 .value_or(Json("failed"));
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(results.size(), std::size(texts));
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], Json("same")) << texts[i];
  EXPECT_EQ(nested, Json::parse(R"([true, "string", "string", true, "1970-01-01T00:00:00.000Z"])"));
}

}  // namespace
}  // namespace orvex::webshell::test

namespace orvex::webshell::test {
namespace {

// Marks the document shown now, so that its successor can be told apart.
bool mark_document(const Window& window) {
  return static_cast<bool>(testing::evaluate_now(window, "window.__previousDocument = true; return true;"));
}

// Waits until a document after the marked one has loaded.
bool wait_next_document(const Window& window) {
  return testing::spin_until([&] {
    auto fresh = testing::evaluate_now(window, "return !window.__previousDocument;", std::chrono::seconds(1));
    return fresh && *fresh == Json(true) && wait_loaded(window);
  });
}

// Shows `html` as the document at `address` (no request) and waits for it.
bool show_html_at(const Window& window, const std::string& html, const std::string& address) {
  return mark_document(window) && testing::load_html_at(window, html, address) && wait_next_document(window);
}

// While armed, the next call to reach the bridge first runs `action` (which
// sends the web view elsewhere: the call's document is then no longer the
// one the view shows, as when a navigation begins before a queued call is
// handled).
std::function<void()> g_on_next_arrival;

void arm_on_next_arrival(std::function<void()> action) {
  static const bool hooked = [] {
    testing::on_page_call_arrival([] {
      if (auto action = std::exchange(g_on_next_arrival, nullptr)) action();
    });
    return true;
  }();
  (void)hooked;
  g_on_next_arrival = std::move(action);
}

// Starts a load of `address`, which the web view shows as its address at
// once, and stops it before the loop handles anything from the web process:
// the call that arrives now meets the new address, and its answer still
// finds the document that made it.
void start_load_for_one_call(const Window& window, const std::string& address) {
  (void)testing::load_html_at(window, kPlainPage, address);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* stopped = static_cast<Window*>(data);
        (void)testing::stop_loading(*stopped);
        delete stopped;
        return G_SOURCE_REMOVE;
      },
      new Window(window), nullptr);
}

// The page's own address is compared by its origin only, read as WebKit
// keeps addresses: escapes that are incomplete, of NUL or of bytes that are
// no UTF-8 are legal and stay as typed, in the address loaded, in one the
// page writes with the history API, and in the fragment.
TEST(CommandBridge, CallsAreAnsweredWhateverTheAddressHoldsBesideItsOrigin) {
  PageServer server({{"/page.html", {"text/html", kPlainPage}}});
  ShellSetup setup;
  CountingEcho echo;
  setup.handler = [&](Request& request) { return echo(request); };
  const char* loaded[] = {"/page.html?q=50%25", "/page.html?q=50%",   "/page.html?q=%00",
                          "/page.html?q=%E2%82", "/page.html?q=%zz", "/page.html#50%",
                          "/page.html?f#%E2%82%zz"};
  // Written into the address after the load: the calls then carry the
  // address the document had, the web view shows the new one.
  const char* rewritten[] = {"?q=50%", "?q=%E2%82", "?q=%00%zz", "#%", "/other?%E2"};
  // Hosts and ports no loopback server stands for.
  const char* shown[] = {"http://b\xc3\xbc" "cher.example/p?q=50%", "http://xn--bcher-kva.example/p",
                         "http://UPPER.Example/p?%zz", "http://127.0.0.1:80/p", "https://example.com:443/p%",
                         "https://EXAMPLE.com./p"};
  std::map<std::string, Json> answers;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::external(server.address("/page.html")));
    for (const char* path : loaded) {
      ASSERT_TRUE(navigate_and_wait(main, server.address(path))) << path;
      answers[path] = settle(main, "__ORVEX_SHELL__.invoke('echo', {})");
    }
    for (const char* address : rewritten) {
      ASSERT_TRUE(navigate_and_wait(main, server.address("/page.html")));
      answers[std::string("rewritten ") + address] =
          settle(main, std::string("(history.replaceState(null, '', '") + address +
                           "'), __ORVEX_SHELL__.invoke('echo', {}))");
    }
    for (const char* address : shown) {
      ASSERT_TRUE(show_html_at(main, kPlainPage, address)) << address;
      answers[address] = settle(main, "__ORVEX_SHELL__.invoke('echo', {})");
    }
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(answers.size(), std::size(loaded) + std::size(rewritten) + std::size(shown));
  for (const auto& [address, answer] : answers) EXPECT_EQ(answer, Json::parse(R"({"ok":"echo"})")) << address;
  EXPECT_EQ(echo.calls, static_cast<int>(answers.size()));
}

// A call whose document is no longer the one shown is refused when the
// shown address is on another origin, also when that address holds escapes
// of its own; the verdict kept for the last pair of addresses never answers
// for another pair.
TEST(CommandBridge, CallsFromADocumentNoLongerShownAreRefusedOnAnotherOrigin) {
  PageServer server({{"/page.html", {"text/html", kPlainPage}}});
  ShellSetup setup;
  CountingEcho echo;
  setup.handler = [&](Request& request) { return echo(request); };
  const std::string port = std::to_string(server.port());
  const std::string others[] = {
      server.address("/page.html?q=50%", "localhost"),
      "https://127.0.0.1:" + port + "/page.html?q=%E2%82",
      "http://127.0.0.1:" + std::to_string(server.port() == 65535 ? 1 : server.port() + 1) + "/page.html",
      "http://127.0.0.1/page.html%zz",
      "orvex://localhost/index.html",
      "http://b\xc3\xbc" "cher.example/",
  };
  std::vector<Json> before, refused, after;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::external(server.address("/page.html?q=50%")));
    for (const std::string& other : others) {
      ASSERT_TRUE(navigate_and_wait(main, server.address("/page.html?q=50%")));
      // The same pair of addresses as the call that follows, so a verdict
      // is kept for it first.
      before.push_back(settle(main, "__ORVEX_SHELL__.invoke('echo', {})"));
      arm_on_next_arrival([&main, other] { start_load_for_one_call(main, other); });
      refused.push_back(settle(main, "__ORVEX_SHELL__.invoke('echo', {})"));
      ASSERT_TRUE(navigate_and_wait(main, server.address("/page.html?q=50%"))) << other;
      after.push_back(settle(main, "__ORVEX_SHELL__.invoke('echo', {})"));
    }
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(refused.size(), std::size(others));
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(before[i], Json::parse(R"({"ok":"echo"})")) << others[i];
    EXPECT_EQ(refused[i], Json::parse(R"({"err":"echo: not allowed"})")) << others[i];
    EXPECT_EQ(after[i], Json::parse(R"({"ok":"echo"})")) << others[i];
  }
  EXPECT_EQ(echo.calls, static_cast<int>(2 * std::size(others)));
}

}  // namespace
}  // namespace orvex::webshell::test
