// The application against the stand-in platform server: which address the
// main window opens, its window state, the page globals before the page's
// first script, and the offline page with its retry.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "child_process.h"
#include "standin_client.h"
#include "standin_fixture.h"

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string panel = "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2";
const std::string persian_title = "\u062c\u0633\u062a\u200c\u0648\u062c\u0648\u06cc\u0650 \u0642\u0648\u0627\u0646\u06cc\u0646";

// The page's first script reports what it sees, before anything else runs.
const std::string panel_page = R"(<!doctype html><html><head><meta charset="utf-8"><script>
fetch("/__e2e/result/first-script", {method: "POST", body: JSON.stringify({
  panel: window.__OX_PANEL_URL, lang: window.__OX_BOOT_LANG, href: location.href,
  desktop: window.__ORVEX_DESKTOP__ === true, guard: window.__OX_SCOPE_GUARD__ === true})});
</script><title>panel</title></head><body style="background:#ffffff">panel</body></html>)";


struct WindowState {
  std::string id;
  std::string name;
  bool maximized = false;
  std::string hints;  // WM_NORMAL_HINTS as xprop writes them
};

// The top-level window of process `pid`, as the window manager lists it.
std::optional<WindowState> window_of(pid_t pid) {
  std::istringstream ids(command_output("xprop -root _NET_CLIENT_LIST | sed 's/.*#//; s/,/ /g'"));
  std::string id;
  while (ids >> id) {
    const std::string props = command_output("xprop -id " + id + " _NET_WM_PID _NET_WM_NAME _NET_WM_STATE");
    if (props.find("_NET_WM_PID(CARDINAL) = " + std::to_string(pid) + "\n") == std::string::npos) continue;
    WindowState state;
    state.id = id;
    const auto name_at = props.find("_NET_WM_NAME(UTF8_STRING) = \"");
    if (name_at != std::string::npos) {
      const auto start = name_at + 29;
      state.name = props.substr(start, props.find("\"\n", start) - start);
    }
    state.maximized = props.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
                      props.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
    state.hints = command_output("xprop -id " + id + " WM_NORMAL_HINTS");
    return state;
  }
  return std::nullopt;
}

// How many colours a window's own area (without the window manager's frame)
// shows, and the darkest channel value among them: "1 1" when white throughout.
std::string window_colours(const std::string& id) {
  return command_output("import -window " + id + " png:- 2>/dev/null | convert png:- -format '%k %[fx:minima]' info:- "
                     "2>/dev/null");
}

// The offline page's own texts: its English sentence, and the start of its
// status line, which the status number follows.
const std::string offline_sentence =
    "The Orvex server cannot be reached. Check the internet connection \u2014 we retry every 10 seconds.";
const std::string offline_status = "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error ";

// The offline page retries every 10 s after it loads. Two panel requests one
// retry apart are that far apart and less than two retries apart; the upper
// bound leaves a loaded machine time to load the page between them.
constexpr std::chrono::duration<double> one_retry_least{9.5};
constexpr std::chrono::duration<double> one_retry_most{18.0};

// A private session bus on which the credential store, when a client first
// asks for it, is started and never comes up: the client's read waits there
// until the bus ends. Nothing but a store read starts it, so the marker file
// of its start tells that a client is inside its read.
class HeldStoreBus {
 public:
  static Result<std::unique_ptr<HeldStoreBus>> start(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "services");
    auto bus = std::unique_ptr<HeldStoreBus>(new HeldStoreBus(folder));
    std::ofstream(folder / "hold-store") << "#!/bin/sh\n: > '" << bus->asked_.string() << "'\nexec sleep 120\n";
    std::filesystem::permissions(folder / "hold-store", std::filesystem::perms::owner_all);
    std::ofstream(folder / "services" / "org.freedesktop.secrets.service")
        << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=" << (folder / "hold-store").string() << "\n";
    std::ofstream(folder / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>" << bus->address_ << "</listen>"
           "<servicedir>" << (folder / "services").string() << "</servicedir>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    auto daemon = ChildProcess::start(
        {"dbus-daemon", {"--config-file=" + (folder / "bus.conf").string(), "--nofork", "--print-address"}, {}, {},
         "bus"});
    if (!daemon) return fail(daemon.error());
    bus->daemon_ = std::move(*daemon);
    if (auto up = bus->daemon_->wait_for_line(Stream::out, "unix:", std::chrono::seconds(30)); !up) {
      return fail("the bus did not start: " + up.error());
    }
    return bus;
  }

  const std::string& address() const { return address_; }
  bool store_asked() const { return std::filesystem::exists(asked_); }

  // The bus ends; a read still waiting fails.
  void end() { daemon_.reset(); }

 private:
  explicit HeldStoreBus(const std::filesystem::path& folder)
      : address_("unix:path=" + (folder / "bus").string()), asked_(folder / "store-asked") {}

  std::string address_;
  std::filesystem::path asked_;
  std::unique_ptr<ChildProcess> daemon_;
};

class Startup : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    Route route;
    route.prefix = "/app/";
    route.host = "app.orvex.ir";
    route.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    route.body = panel_page;
    ASSERT_TRUE(set_route(standin_, route));
  }

  void start(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    auto program = app_executable();
    ASSERT_TRUE(program) << program.error();
    env.emplace_back("ORVEX_SHARED_SIGNIN", "0");
    env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    auto child = ChildProcess::start({*program, std::move(args), std::move(env), {}, "app"});
    ASSERT_TRUE(child) << child.error();
    app_ = std::move(*child);
  }

  // The report of the panel page's first script.
  json first_script(std::chrono::milliseconds limit = 30s) {
    for (;;) {
      auto result = wait_result(standin_, limit);
      if (!result) return json();
      if (result->name == "first-script") return json::parse(result->body, nullptr, false);
    }
  }

  bool wait_for_window(const std::function<bool(const WindowState&)>& done) {
    for (int i = 0; i < 100; ++i) {
      if (auto state = window_of(app_->pid()); state && done(*state)) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // The text of the page in the focused window, as a user would copy it.
  std::string page_text() {
    const char* copy_page_text = std::getenv("ORVEX_COPY_PAGE_TEXT");
    return copy_page_text != nullptr ? command_output(copy_page_text) : "(ORVEX_COPY_PAGE_TEXT is not set)";
  }

  // The offline page is on screen, showing `status`. Answers what the window
  // showed last.
  std::string wait_for_offline_page(int status, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string shown;
    while (std::chrono::steady_clock::now() < deadline) {
      shown = page_text();
      if (shown.find(offline_sentence) != std::string::npos &&
          shown.find(offline_status + std::to_string(status)) != std::string::npos) {
        return "offline page";
      }
      std::this_thread::sleep_for(300ms);
    }
    return shown;
  }

  // The main window shows one colour only, white: an empty page such as the
  // placeholder. Answers what it shows last.
  std::string wait_for_empty_white_page(std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string shown;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto window = window_of(app_->pid());
      shown = window ? window_colours(window->id) : "no window";
      if (shown == "1 1") break;
      std::this_thread::sleep_for(300ms);
    }
    return shown;
  }

  // The panel's requests that the stand-in saw, oldest first.
  std::vector<LoggedRequest> panel_requests() {
    auto seen = requests(standin_);
    EXPECT_TRUE(seen) << seen.error();
    std::vector<LoggedRequest> panel;
    for (const auto& request : seen.value_or(std::vector<LoggedRequest>{})) {
      if (request.host == "app.orvex.ir" && request.path.rfind("/app/", 0) == 0) panel.push_back(request);
    }
    return panel;
  }

  // The panel came back at the first retry after the last failed request,
  // the one the offline page followed: after the page's 10 s, not two retries.
  void expect_back_one_retry_after_the_last_failure() {
    const auto panel = panel_requests();
    ASSERT_GE(panel.size(), 2u) << "a failed request and its retry";
    const auto gap = panel.back().time - panel[panel.size() - 2].time;
    EXPECT_GE(gap, one_retry_least) << gap.count() << " s: before the page's timer";
    EXPECT_LT(gap, one_retry_most) << gap.count() << " s: not the first retry";
  }

  // From an offline page for a fault the stand-in does not see (nothing
  // listens, the name does not resolve): the next retry reaches the server
  // and is closed without a reply, so a fresh offline page follows it, and
  // that page's first retry brings the panel. Answers the panel's report.
  json back_within_one_retry(const std::function<void()>& lift_fault) {
    Route closed;
    closed.prefix = "/app/";
    closed.host = "app.orvex.ir";
    closed.fault = "close";
    closed.times = 1;
    EXPECT_TRUE(set_route(standin_, closed));
    lift_fault();
    EXPECT_EQ(wait_for_offline_page(9), "offline page") << "no fresh page for the closed retry";
    const json seen = first_script(30s);
    expect_back_one_retry_after_the_last_failure();
    return seen;
  }

  bool panel_requested_with(const std::string& target, std::chrono::milliseconds limit) {
    return wait_request(standin_, [&](const LoggedRequest& r) { return r.host == "app.orvex.ir" && r.target == target; },
                        limit)
        .ok();
  }

  std::unique_ptr<ChildProcess> app_;
};

TEST_F(Startup, WithoutArgumentOpensThePanelMaximizedAndTitled) {
  start({}, {{"LANG", "fa_IR.UTF-8"}});
  const json seen = first_script();
  ASSERT_TRUE(seen.is_object()) << app_->output(Stream::err);
  EXPECT_EQ(seen["panel"], panel);
  EXPECT_EQ(seen["lang"], "");
  EXPECT_EQ(seen["href"], panel);
  EXPECT_EQ(seen["desktop"], true);
  EXPECT_EQ(seen["guard"], true);
  EXPECT_TRUE(wait_for_window([](const WindowState& w) { return w.maximized && w.name == persian_title; }));
  EXPECT_NE(window_of(app_->pid()).value_or(WindowState{}).hints.find("minimum size: 480 by 360"), std::string::npos);
  EXPECT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] start: off", 5s));
}

TEST_F(Startup, InstallerLanguageReachesThePageFromTheRegistryTool) {
  const std::string tools = std::string(std::getenv("ORVEX_E2E_SCRATCH")) + "/fake-reg";
  std::filesystem::create_directories(tools);
  std::ofstream(tools + "/reg") << "#!/bin/sh\nprintf '\\r\\nHKEY_CURRENT_USER\\\\Software\\r\\n"
                                   "    Installer Language    REG_SZ    1065\\r\\n'\n";
  std::filesystem::permissions(tools + "/reg", std::filesystem::perms::owner_all);
  start({}, {{"PATH", tools + ":" + std::getenv("PATH")}});
  const json seen = first_script();
  ASSERT_TRUE(seen.is_object()) << app_->output(Stream::err);
  EXPECT_EQ(seen["lang"], "fa");
}

TEST_F(Startup, AStartAddressNotBeginningWithLowerCaseHttpOpensThePlaceholder) {
  start({"HTTPS://app.orvex.ir/app/legislation"});
  EXPECT_TRUE(wait_for_window([](const WindowState& w) { return w.maximized; }));
  // The placeholder is an empty page; the panel page, a not-found answer from
  // the local origin and the dark offline page all show more than white.
  EXPECT_EQ(wait_for_empty_white_page(), "1 1");
  auto seen = requests(standin_);
  ASSERT_TRUE(seen);
  for (const auto& request : *seen) EXPECT_NE(request.path.rfind("/app/", 0), 0u) << request.target;
}

TEST_F(Startup, AcceptedFirstArgumentIsKeptAsTyped) {
  const std::string typed = "https://APP.orvex.ir/app/legislation/law?q=%22\"quote\"<tag>&b=\\";
  start({typed}, {{"LANG", "en_US.UTF-8"}});
  const json seen = first_script();
  ASSERT_TRUE(seen.is_object()) << app_->output(Stream::err);
  EXPECT_EQ(seen["panel"], typed);
  EXPECT_EQ(seen["href"], "https://app.orvex.ir/app/legislation/law?q=%22%22quote%22%3Ctag%3E&b=\\");
  EXPECT_TRUE(wait_for_window([](const WindowState& w) { return w.maximized && w.name == "Legislation Search"; }));
}

TEST_F(Startup, RefusedFirstArgumentFallsBackToThePanel) {
  start({"https://www.orvex.ir/app/legislation"});
  const json seen = first_script();
  ASSERT_TRUE(seen.is_object()) << app_->output(Stream::err);
  EXPECT_EQ(seen["panel"], panel);
  EXPECT_EQ(seen["href"], panel);
}

TEST_F(Startup, OfflinePageWhileRefusedThenBackWithinOneRetry) {
  ASSERT_TRUE(set_listening(standin_, false));
  const std::string typed = "https://app.orvex.ir/app/legislation?standalone=1&q=\"a<b\"";
  start({typed}, {{"LANG", "fa_IR.UTF-8"}});
  ASSERT_EQ(wait_for_offline_page(12), "offline page") << app_->output(Stream::err);
  EXPECT_TRUE(take_screenshot("offline-page-refused"));
  const json seen = back_within_one_retry([&] { ASSERT_TRUE(set_listening(standin_, true)); });
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["panel"], typed);
  EXPECT_EQ(seen["href"], "https://app.orvex.ir/app/legislation?standalone=1&q=%22a%3Cb%22");
  EXPECT_TRUE(panel_requested_with("/app/legislation?standalone=1&q=%22a%3Cb%22", 1s));
}

TEST_F(Startup, AClientErrorFromThePanelCountsAsAFailedLoad) {
  Route missing;
  missing.path = "/app/legislation";
  missing.host = "app.orvex.ir";
  missing.status = 404;
  missing.body = "<!doctype html><title>gone</title><body style=\"background:#ffffff\">gone</body>";
  auto route = set_route(standin_, missing);
  ASSERT_TRUE(route);
  start({});
  // A client error has no web error status of its own.
  ASSERT_EQ(wait_for_offline_page(0), "offline page") << app_->output(Stream::err);
  ASSERT_TRUE(remove_route(standin_, *route));
  const json seen = first_script(30s);
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["href"], panel);
  expect_back_one_retry_after_the_last_failure();
}

TEST_F(Startup, RetryButtonNavigatesAtOnce) {
  ASSERT_TRUE(set_listening(standin_, false));
  start({});
  ASSERT_EQ(wait_for_offline_page(12), "offline page") << app_->output(Stream::err);
  ASSERT_TRUE(set_listening(standin_, true));
  // Tab reaches the page's only control, the Retry button; Return presses it.
  const char* press_keys = std::getenv("ORVEX_PRESS_KEYS");
  ASSERT_NE(press_keys, nullptr);
  ASSERT_EQ(std::system((std::string(press_keys) + " Tab Return").c_str()), 0);
  // Well inside the page's own 10-second timer.
  const json seen = first_script(5s);
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["href"], panel);
}

TEST_F(Startup, ASignInSwitchInAnyPositionRunsTheActionWithoutAWindow) {
  // The action reads the credential store, which never comes up: the process
  // stays in its action while the window is looked for.
  auto bus = HeldStoreBus::start(std::filesystem::path(std::getenv("ORVEX_E2E_SCRATCH")) / "held-store");
  ASSERT_TRUE(bus) << bus.error();
  start({panel, "--orvex-signin-state"}, {{"DBUS_SESSION_BUS_ADDRESS", (*bus)->address()}});
  for (int i = 0; i < 150 && !(*bus)->store_asked(); ++i) std::this_thread::sleep_for(200ms);
  ASSERT_TRUE((*bus)->store_asked()) << "the action did not read the store; " << app_->output(Stream::err);
  // As long as a start with a window takes to show it, and more.
  for (int look = 0; look < 25; ++look) {
    ASSERT_FALSE(app_->wait_exit(0ms)) << "the process left its action; " << app_->output(Stream::err);
    ASSERT_FALSE(window_of(app_->pid())) << "a window while the action runs";
    std::this_thread::sleep_for(200ms);
  }
  (*bus)->end();
  const auto code = app_->wait_exit(30s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0) << app_->output(Stream::err);
  EXPECT_TRUE(app_->wait_for_line(Stream::out, "shared sign-in: signed out", 1s));
  auto seen = requests(standin_);
  ASSERT_TRUE(seen);
  for (const auto& request : *seen) EXPECT_NE(request.path.rfind("/app/", 0), 0u) << request.target;
}

TEST_F(Startup, OfflinePageWhileTheHostIsUnresolved) {
  ASSERT_TRUE(inside_run_e2e());
  std::string original;
  {
    std::ifstream in("/etc/hosts");
    original.assign(std::istreambuf_iterator<char>(in), {});
  }
  {
    std::istringstream lines(original);
    std::ofstream out("/etc/hosts", std::ios::trunc);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(" app.orvex.ir") == std::string::npos && line.find("\tapp.orvex.ir") == std::string::npos) {
        out << line << '\n';
      }
    }
  }
  start({});
  const std::string shown = wait_for_offline_page(13);
  if (shown == "offline page") take_screenshot("offline-page-unresolved");
  if (shown != "offline page") std::ofstream("/etc/hosts", std::ios::trunc) << original;
  ASSERT_EQ(shown, "offline page") << app_->output(Stream::err);
  const json seen = back_within_one_retry([&] { std::ofstream("/etc/hosts", std::ios::trunc) << original; });
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["href"], panel);
}

}  // namespace
}  // namespace orvex::e2e
