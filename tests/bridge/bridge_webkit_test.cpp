// The page bridge in a real web view: the speech relay against stub speech
// commands, and the launcher scope guard against a loopback server.
#include <gtest/gtest.h>

#include "local_http_server.h"
#include "startup/init_script.h"
#include "startup/script_literal.h"
#include "test_web_view.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::LocalHttpServer;
using testing::TestWebView;

// Stands in for the window shell's page API: records every command call,
// answers tts_available with `available` after `delay_ms`, counting the
// answers still to come in __pendingProbes, and the other commands with the
// promise `others`.
std::string stub_shell(const std::string& available, int delay_ms = 20,
                       const std::string& others = "Promise.resolve(null)") {
  // Both strings are spliced in as JavaScript source, so a rejecting probe is asked for with
  // "'reject'", inner quotes included. The counter drops in the same timer callback that settles
  // the promise, before the relay's own handlers run; a zero count therefore does not yet mean
  // that the pong has been posted.
  return "window.__calls = []; window.__pendingProbes = 0;"
         "window.__ORVEX_SHELL__ = { invoke(cmd, args) {"
         "  __calls.push([cmd, args]);"
         "  if (cmd === 'tts_available') { ++__pendingProbes; return new Promise((ok, no) => setTimeout(() => {"
         "    " + available + " === 'reject' ? no('refused') : ok(" + available + "); --__pendingProbes;"
         "  }, " + std::to_string(delay_ms) + ")); }"
         "  return " + others + ";"
         "} };";
}

// The inline script saves the two globals as they are when the page's own code first runs; reading
// them after the load would not show whether they came in time.
const std::string page = "<!doctype html><title>page</title><script>window.__seenAtFirstScript = "
                         "[window.__OX_PANEL_URL, window.__OX_BOOT_LANG];</script><p>page</p>";

// One server lives for the whole test program and gives the same page for any path, so where a
// window ends up is decided by the injected script and not by the server.
LocalHttpServer& server() {
  static LocalHttpServer instance([](const std::string&) { return HttpReply{200, "text/html", page}; });
  return instance;
}

// The address already has a query, which is why the address count in the LauncherGuard tests is
// appended as "&oxb=1".
std::string start_address() { return server().origin() + "/app/legislation?standalone=1&sv=1.0.0.2"; }

std::string main_window_script() { return main_window_init_script(start_address(), "fa"); }

// Resolves once `name`, posted now, comes back: by then every message posted
// before it has passed the relay, whose listener was added first.
const std::string posted_back =
    "const postedBack = name => new Promise(r => { const f = e => { if (e.data === name) {"
    "  removeEventListener('message', f); r(); } }; addEventListener('message', f); postMessage(name, '*'); });";

// Posts `messages` and counts the pongs the relay sends for them: once they
// have all been relayed and the probes they started have settled, a second
// marker comes back after every answer.
std::string post_and_count_pongs(const std::string& messages) {
  // Takes the source of a JavaScript array. Each run adds its own listener with its own counter,
  // so the result covers this batch only, even when earlier batches ran in the same document. The
  // loop looks at the pending probes every 5 ms and ends at once when there is no stub to define
  // the counter.
  return posted_back +
         "let pongs = 0; addEventListener('message', e => { if (e.data && e.data.type === 'orvex.tts.pong') pongs++; });"
         "for (const m of " + messages + ") postMessage(m, '*');"
         "await postedBack('test.relayed');"
         "while (window.__pendingProbes) await new Promise(r => setTimeout(r, 5));"
         "await postedBack('test.answered'); return pongs;";
}

// Gives each test a web view with the stub shell and the main window script, both injected again
// into each document it loads. A test drives the relay by posting messages and then reads the
// recorded commands as JSON; calls() answers "?" when the script gives no result.
class SpeechRelay : public ::testing::Test {
 protected:
  // Replaces any earlier view, so a test may open several in turn, each with an empty call list.
  // It returns void because ASSERT_TRUE requires that.
  void open(const std::string& available, int delay_ms = 20, const std::string& others = "Promise.resolve(null)") {
    view_ = std::make_unique<TestWebView>(
        std::vector<std::string>{stub_shell(available, delay_ms, others), main_window_script()});
    ASSERT_TRUE(view_->load_and_wait(start_address()));
  }
  std::string calls() { return view_->run("return __calls;").value_or("?"); }
  std::unique_ptr<TestWebView> view_;
};

TEST_F(SpeechRelay, PingIsAnsweredAndTheProbeRunsOncePerDocument) {
  open("true");
  EXPECT_EQ(view_->run("return [window.__ORVEX_DESKTOP__, window.__ORVEX_DESKTOP_BRIDGE_INSTALLED__];"), "[true,true]");
  // The first ping starts the probe and gets its pong when the probe succeeds. The second is
  // answered from the remembered result, so one tts_available call stands for both.
  EXPECT_EQ(view_->run(post_and_count_pongs("[{type:'orvex.tts.ping'}]")), "1");
  EXPECT_EQ(view_->run(post_and_count_pongs("[{type:'orvex.tts.ping'}]")), "1");
  EXPECT_EQ(calls(), "[[\"tts_available\",{}]]");
  // The reload runs the stub again and empties the call list, so the single probe found below
  // belongs to the new document.
  ASSERT_TRUE(view_->load_and_wait(start_address()));
  EXPECT_EQ(view_->run(post_and_count_pongs("[{type:'orvex.tts.ping'}]")), "1");
  EXPECT_EQ(calls(), "[[\"tts_available\",{}]]");
}

// Checks the limits and defaults the relay applies to a speak message before it reaches the shell,
// and that the speak which starts the probe is itself spoken once the probe succeeds.
TEST_F(SpeechRelay, SpeakCutsTrimsAndDefaults) {
  open("true");
  // The text is 401 characters long, one blank and 400 letters. Cutting to 400 leaves the blank
  // and 399 letters, and trimming then leaves 399; trimming first would give 400, so the expected
  // length also fixes the order.
  const std::string long_text = "' ' + 'x'.repeat(400)";
  // The first speak starts the probe; one that comes while it is pending is dropped.
  view_->run(post_and_count_pongs("[{type:'orvex.tts.speak', text: " + long_text + "},"
                                  " {type:'orvex.tts.speak', text:'dropped'}]"));
  view_->run(post_and_count_pongs("[{type:'orvex.tts.speak', text:'a', lang:'', rate:0},"
                                  " {type:'orvex.tts.speak', text:'b', lang:'en-US', rate:2},"
                                  " {type:'orvex.tts.speak', text:'c', lang:7, rate:2.5},"
                                  " {type:'orvex.tts.speak', text:'d', rate:'1.5'}]"));
  // The long text has neither language nor rate and gets "fa-IR" and 1. An empty language is kept,
  // while the number 7 or a missing language becomes "fa-IR". Rate 2 passes, but 0, 2.5 and the
  // string '1.5' all become 1. The dropped text must not appear, so five entries are left.
  EXPECT_EQ(view_->run("return __calls.filter(c => c[0] === 'tts_speak').map(c => [c[1].text.length, c[1].lang, c[1].rate]);"),
            "[[399,\"fa-IR\",1],[1,\"\",1],[1,\"en-US\",2],[1,\"fa-IR\",1],[1,\"fa-IR\",1]]");
  EXPECT_EQ(view_->run("return __calls.filter(c => c[0] === 'tts_available').length;"), "1");
}

// Blank, non-string and missing texts, a lone stop, unrelated types, a bare string and null must
// all pass without a call. The empty list proves more than silence: not even the availability
// probe was started.
TEST_F(SpeechRelay, NothingToSayStartsNoProbe) {
  open("true");
  view_->run(post_and_count_pongs("[{type:'orvex.tts.speak', text:'  \\n\\t '}, {type:'orvex.tts.speak', text: 5},"
                                  " {type:'orvex.tts.speak'}, {type:'orvex.tts.stop'}, {type:'orvex.ttsx.ping'},"
                                  " {type:'other'}, 'orvex.tts.ping', null]"));
  EXPECT_EQ(calls(), "[]");
}

// The early stop neither starts a probe nor waits for one: after the ping has proved speech
// available, only the stop posted later reaches the shell.
TEST_F(SpeechRelay, StopIsRelayedOnlyOnceSpeechIsKnownToWork) {
  open("true");
  view_->run(post_and_count_pongs("[{type:'orvex.tts.stop'}]"));
  EXPECT_EQ(calls(), "[]");
  view_->run(post_and_count_pongs("[{type:'orvex.tts.ping'}]"));
  view_->run(post_and_count_pongs("[{type:'orvex.tts.stop'}]"));
  EXPECT_EQ(calls(), "[[\"tts_available\",{}],[\"tts_stop\",{}]]");
}

// Notes every console write and every unhandled rejection the page sees.
const std::string watch_page_noise =
    "window.__noise = [];"
    "for (const level of ['log', 'info', 'warn', 'error', 'debug']) {"
    "  const write = console[level];"
    "  console[level] = function (...items) { __noise.push(level + ': ' + items.join(' ')); return write.apply(console, items); };"
    "}"
    "addEventListener('unhandledrejection', e => __noise.push('unhandled: ' + e.reason));";

// Here the probe succeeds but each later command rejects. The relay must swallow those rejections,
// since an unhandled one would show up in the page's noise list, and must not take them as a sign
// that speech is gone.
TEST_F(SpeechRelay, RejectedSpeakAndStopAreSilentAndChangeNothing) {
  // Built by hand because open() has no place for an extra script. The noise watcher is listed
  // first, so that the console is already wrapped when the other scripts run.
  view_ = std::make_unique<TestWebView>(std::vector<std::string>{
      watch_page_noise, stub_shell("true", 20, "Promise.reject('no tts backend')"), main_window_script()});
  ASSERT_TRUE(view_->load_and_wait(start_address()));
  EXPECT_EQ(view_->run(post_and_count_pongs("[{type:'orvex.tts.ping'}]")), "1");
  view_->run(post_and_count_pongs("[{type:'orvex.tts.speak', text:'a'}, {type:'orvex.tts.stop'}]"));
  view_->run(post_and_count_pongs("[{type:'orvex.tts.speak', text:'b'}, {type:'orvex.tts.stop'}]"));
  // Speech still counts as available: pongs, speak and stop go on as before.
  EXPECT_EQ(view_->run(post_and_count_pongs("[{type:'orvex.tts.ping'}]")), "1");
  // The second speak and stop show that the earlier rejections did not switch the relay off, and
  // the single probe that they did not make it ask again.
  EXPECT_EQ(view_->run("return __calls.map(c => c[0]);"),
            "[\"tts_available\",\"tts_speak\",\"tts_stop\",\"tts_speak\",\"tts_stop\"]");
  EXPECT_EQ(view_->run("return __noise;"), "[]");
}

TEST_F(SpeechRelay, WithoutSpeechThereIsNoPongAndNothingIsSpoken) {
  // Covers a plain no, a probe that rejects and a falsy answer that is not a boolean.
  for (const std::string answer : {"false", "'reject'", "0"}) {
    open(answer);
    EXPECT_EQ(view_->run(post_and_count_pongs("[{type:'orvex.tts.ping'}]")), "0") << answer;
    view_->run(post_and_count_pongs("[{type:'orvex.tts.speak', text:'hello'}, {type:'orvex.tts.stop'}]"));
    // A negative outcome is remembered as well: the speak and stop after the ping reach no command
    // and start no second probe.
    EXPECT_EQ(calls(), "[[\"tts_available\",{}]]") << answer;
  }
}

TEST_F(SpeechRelay, APingWhileTheProbeIsPendingGetsNoPong) {
  // The 300 ms delay keeps the probe open while both pings arrive, so they yield one pong and not
  // two.
  open("true", 300);
  EXPECT_EQ(view_->run(post_and_count_pongs("[{type:'orvex.tts.ping'}, {type:'orvex.tts.ping'}]")), "1");
}

// Even the probe must not start for a message from such a frame, hence the empty call list. The
// frame posts its marker last, so once that arrives the ping and the speak have already been
// delivered. The marker's listener is in place before the frame is attached and cannot miss it.
TEST_F(SpeechRelay, MessagesFromAnUntrustedOriginAreIgnored) {
  open("true");
  // A sandboxed frame has an opaque origin, which posts as "null".
  const std::string body =
      "const f = document.createElement('iframe'); f.sandbox = 'allow-scripts';"
      "f.srcdoc = \"<script>parent.postMessage({type:'orvex.tts.ping'}, '*');"
      "parent.postMessage({type:'orvex.tts.speak', text:'x'}, '*'); parent.postMessage('test.sent', '*');</scr\" + \"ipt>\";"
      "const sent = new Promise(r => addEventListener('message', e => { if (e.data === 'test.sent') r(); }));"
      "document.body.appendChild(f); await sent; return __calls;";
  EXPECT_EQ(view_->run(body), "[]");
}

// No stub is injected, so there is no shell object to call; the main window script must still load
// and leave a ping unanswered.
TEST(SpeechRelayWithoutShell, StaysSilent) {
  TestWebView view({main_window_script()});
  ASSERT_TRUE(view.load_and_wait(start_address()));
  EXPECT_EQ(view.run(post_and_count_pongs("[{type:'orvex.tts.ping'}]")), "0");
}

TEST(PageGlobals, ArePresentBeforeThePagesFirstScript) {
  TestWebView view({main_window_script()});
  ASSERT_TRUE(view.load_and_wait(start_address()));
  // run() answers in JSON, so the expected address is quoted the same way before the comparison.
  EXPECT_EQ(view.run("return __seenAtFirstScript;"), "[" + quote_script_string(start_address()) + ",\"fa\"]");
}

// One call of __oxScopeTarget: the window's start address, the address it is on, the page it came
// from and the expected answer. An empty target means that the window stays where it is.
struct ScopeCase {
  std::string start, here, referrer, target;
};

// Fixes the scope decision on its own, without navigation. Launcher pages lead back to the start,
// but "/home/" with a final slash is not one. The query keys next, auth, ticket and orvex_sso hold
// the window there even with an empty value, while "nexter" does not, so whole key names count. A
// different scheme, host or port is left alone.
TEST(ScopeTarget, AnswersWhereTheWindowMustReturn) {
  const std::string s = "https://app.orvex.ir/app/legislation?standalone=1";
  // A panel other than the start's own is sent back only when the referrer is a launcher page of
  // the same origin. "/app/legislations" counts as another panel although it begins with the
  // start's path, so the match ends at a path segment. Starts in "/app/browser", at bare "/app/"
  // or outside "/app/" give no return, nor does an unreadable address. An upper-case scheme and
  // host come back in lower case, with the query kept.
  const std::vector<ScopeCase> cases = {
      {s, "https://app.orvex.ir/", "", s},
      {s, "https://app.orvex.ir", "", s},
      {s, "https://app.orvex.ir/index.html", "", s},
      {s, "https://app.orvex.ir/index.htm?x=1", "", s},
      {s, "https://app.orvex.ir/home", "", s},
      {s, "https://app.orvex.ir/home/", "", ""},
      {s, "https://app.orvex.ir/?next=/x", "", ""},
      {s, "https://app.orvex.ir/?auth", "", ""},
      {s, "https://app.orvex.ir/?ticket=&a=1", "", ""},
      {s, "https://app.orvex.ir/?orvex_sso=1", "", ""},
      {s, "https://app.orvex.ir/?nexter=1", "", s},
      {s, "https://app.orvex.ir/app/legislation", "", ""},
      {s, "https://app.orvex.ir/app/legislation/act/5", "https://app.orvex.ir/", ""},
      {s, "https://app.orvex.ir/app/legislations", "", ""},
      {s, "https://app.orvex.ir/app/legislations", "https://app.orvex.ir/", s},
      {s, "https://app.orvex.ir/app/other", "", ""},
      {s, "https://app.orvex.ir/app/other", "https://app.orvex.ir/index.html", s},
      {s, "https://app.orvex.ir/app/other", "https://app.orvex.ir/app/x", ""},
      {s, "https://app.orvex.ir/app/other", "https://www.orvex.ir/", ""},
      {s, "https://app.orvex.ir/app/other", "not a url", ""},
      {s, "https://www.orvex.ir/", "", ""},
      {s, "http://app.orvex.ir/", "", ""},
      {s, "https://app.orvex.ir:8443/", "", ""},
      {"https://app.orvex.ir:8443/app/legislation", "https://app.orvex.ir:8443/", "", "https://app.orvex.ir:8443/app/legislation"},
      {"https://app.orvex.ir/app/browser", "https://app.orvex.ir/", "", ""},
      {"https://app.orvex.ir/app/browser/x", "https://app.orvex.ir/", "", ""},
      {"https://app.orvex.ir/app/", "https://app.orvex.ir/", "", ""},
      {"https://app.orvex.ir/legislation", "https://app.orvex.ir/", "", ""},
      {"HTTPS://APP.orvex.ir/app/legislation?q=%20", "https://app.orvex.ir/", "",
       "https://app.orvex.ir/app/legislation?q=%20"},
      {"not a url", "https://app.orvex.ir/", "", ""},
      {s, "", "", ""},
  };
  // The function takes its addresses as arguments, so one view on a blank page serves the whole
  // table.
  TestWebView view({main_window_script()});
  ASSERT_TRUE(view.load_and_wait("about:blank"));
  for (const auto& c : cases) {
    EXPECT_EQ(view.run("return __oxScopeTarget(" + quote_script_string(c.start) + "," + quote_script_string(c.here) +
                       "," + quote_script_string(c.referrer) + ");"),
              quote_script_string(c.target))
        << c.here << " from " << c.referrer;
  }
}

// Loads real addresses from the loopback server and watches where the injected guard takes the
// window. The count of returns lies in session storage, which outlives navigation within one view
// and origin, so consecutive loads in a test build on each other.
class LauncherGuard : public ::testing::Test {
 protected:
  // Extra scripts go before the main window script, so a test can change the page's environment
  // before the guard runs.
  void open(std::vector<std::string> scripts = {}) {
    scripts.push_back(main_window_script());
    view_ = std::make_unique<TestWebView>(scripts);
  }
  // Does not wait for the requested page itself, because the guard may replace it while it is
  // still loading; only the final address, with loading finished, counts.
  bool lands_on(const std::string& address, const std::string& expected) {
    view_->load(address);
    return view_->wait_until([&] { return view_->uri() == expected && !view_->is_loading(); });
  }
  // The extra 600 ms give a late return time to show; without them a window about to leave could
  // pass as staying.
  bool stays_on(const std::string& address) {
    if (!view_->load_and_wait(address)) return false;
    view_->settle(600ms);
    return view_->uri() == address && !view_->is_loading();
  }
  std::string bounce_count() {
    return view_->run("return JSON.parse(sessionStorage.getItem('orvex.scope.bounce')).n;").value_or("?");
  }
  std::unique_ptr<TestWebView> view_;
};

TEST_F(LauncherGuard, LauncherEntryReturnsToTheStartAddress) {
  open();
  EXPECT_TRUE(lands_on(server().origin() + "/", start_address()));
  EXPECT_TRUE(lands_on(server().origin() + "/index.html", start_address()));
  // The count goes on across different launcher pages: one return from "/" and one from
  // "/index.html" make 2.
  EXPECT_EQ(bounce_count(), "2");
}

// The three addresses stay for different reasons: a kept query key, a page inside the start's own
// panel, and another panel that was not reached from the launcher.
TEST_F(LauncherGuard, LeavesKeptKeysOwnPanelAndOtherPanelsAlone) {
  open();
  EXPECT_TRUE(stays_on(server().origin() + "/?next=/x"));
  EXPECT_TRUE(stays_on(server().origin() + "/app/legislation/law/12"));
  EXPECT_TRUE(stays_on(server().origin() + "/app/other"));
}

// Returns one to three raise the count to 3; the fourth visit stays on the launcher and leaves the
// count as it is. This limit is what ends a loop if the start address keeps leading back to the
// launcher.
TEST_F(LauncherGuard, MakesAtMostThreeReturnsInQuickSuccession) {
  open();
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(lands_on(server().origin() + "/", start_address())) << i;
  EXPECT_TRUE(stays_on(server().origin() + "/"));
  EXPECT_EQ(bounce_count(), "3");
}

TEST_F(LauncherGuard, AnOldBounceRecordCountsFromOneAgain) {
  open();
  // Session storage belongs to an origin, so a page of the server must be open before the record
  // can be planted.
  ASSERT_TRUE(view_->load_and_wait(start_address()));
  // A count of 3 would stop a return if it were recent. At 15001 ms old it no longer holds: the
  // next visit returns and the count starts again at 1.
  view_->run("sessionStorage.setItem('orvex.scope.bounce', JSON.stringify({n: 3, t: Date.now() - 15001}));");
  EXPECT_TRUE(lands_on(server().origin() + "/", start_address()));
  EXPECT_EQ(bounce_count(), "1");
}

TEST_F(LauncherGuard, WithoutSessionStorageCountsInTheAddress) {
  // The getter throws on mere access, so the guard must survive more than a missing value.
  open({"Object.defineProperty(window, 'sessionStorage', {get() { throw new Error('no storage'); }});"});
  // The count travels in the oxb parameter: no parameter leads to oxb=1 and oxb=1 to oxb=2, while
  // a launcher address with oxb=2 stays. This way allows two returns, against three with session
  // storage.
  EXPECT_TRUE(lands_on(server().origin() + "/", start_address() + "&oxb=1"));
  EXPECT_TRUE(lands_on(server().origin() + "/?oxb=1", start_address() + "&oxb=2"));
  EXPECT_TRUE(stays_on(server().origin() + "/?oxb=2"));
}

TEST_F(LauncherGuard, ABrokenBounceRecordFallsBackToTheAddressCount) {
  open();
  ASSERT_TRUE(view_->load_and_wait(start_address()));
  // The planted text cannot be parsed as JSON. The guard must neither stop working nor take the
  // count as zero in storage, but go on as if there were no storage, hence oxb=1 in the address.
  view_->run("sessionStorage.setItem('orvex.scope.bounce', '{not json');");
  EXPECT_TRUE(lands_on(server().origin() + "/", start_address() + "&oxb=1"));
}

// Without a start address there is nowhere to return to, so the launcher page stays open. The
// scope function is defined all the same, which shows that the script did run and the window did
// not stay merely for lack of it.
TEST(LauncherGuardDisabled, WithoutAStartAddress) {
  TestWebView view({init_script()});
  ASSERT_TRUE(view.load_and_wait(server().origin() + "/"));
  view.settle(600ms);
  EXPECT_EQ(view.uri(), server().origin() + "/");
  EXPECT_EQ(view.run("return typeof __oxScopeTarget;"), "\"function\"");
}

}  // namespace
}  // namespace orvex
