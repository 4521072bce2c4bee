// The shared sign-in inside the running application: the start-up hand-off,
// the page commands from the panel page, the own-page refusals, the reaction
// to a sign-out made by another process, and the switch turned off. The
// application runs against the stand-in platform server with a private
// Secret Service and sign-in directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "page_driver.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/vault.h"
#include "standin_client.h"
#include "standin_fixture.h"

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* panel_path = "/app/legislation";
constexpr const char* panel_query = "standalone=1&sv=1.0.0.2";
const std::string ticket = "ticket-0123456789abcdef";
const std::string session_refresh = "session-refresh-0123456789";

class SigninAppE2E : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    directory_ = fs::path(std::getenv("ORVEX_E2E_SCRATCH")) / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(directory_);
    ASSERT_TRUE(signin::delete_record(signin::vault_entry()));

    ASSERT_TRUE(set_route(standin_, driver_page_route("app.orvex.ir", {{"Set-Cookie", "sid=abc; Path=/; Secure"}})));
    ASSERT_TRUE(set_route(standin_, driver_page_route("www.orvex.ir")));
    api("/api/sso/ticket", R"({"ticket":")" + ticket + R"("})");
    api("/api/sso/client-session",
        R"({"user":{"id":"user_9"},"token":"session-access","refreshToken":")" + session_refresh + R"("})");
    api("/api/auth/logout", "{}");
  }

  void TearDown() override {
    if (app_) (void)app_->stop();
  }

  void api(const std::string& path, const std::string& body, int status = 200) {
    Route route;
    route.method = "POST";
    route.path = path;
    route.status = status;
    route.headers = {{"Content-Type", "application/json"}};
    route.body = body;
    ASSERT_TRUE(set_route(standin_, route));
  }

  std::vector<std::pair<std::string, std::string>> signin_env(const char* shared_switch = nullptr) {
    std::vector<std::pair<std::string, std::string>> env = {{"ORVEX_SIGNIN_DIR", directory_.string()}};
    if (shared_switch) env.emplace_back("ORVEX_SHARED_SIGNIN", shared_switch);
    return env;
  }

  std::unique_ptr<ChildProcess> launch(std::vector<std::string> args, const char* shared_switch,
                                       const std::string& label) {
    auto program = app_executable();
    EXPECT_TRUE(program) << program.error();
    if (!program) return nullptr;
    LaunchSpec spec;
    spec.program = *program;
    spec.args = std::move(args);
    spec.env = signin_env(shared_switch);
    if (!shared_switch) spec.unset_env = {"ORVEX_SHARED_SIGNIN"};
    spec.label = label;
    auto started = ChildProcess::start(spec);
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(started).value() : nullptr;
  }

  void start_app(const char* shared_switch = nullptr) {
    app_ = launch({}, shared_switch, "app");
    ASSERT_TRUE(app_);
  }

  json run(const std::string& page, const std::string& code, std::chrono::milliseconds timeout = 30s) {
    return driver_.run(page, code, timeout);
  }

  json call(const std::string& page, const std::string& command, const std::string& args = "{}") {
    return run(page, "return await shell.invoke('" + command + "', " + args + ");");
  }

  std::optional<signin::SharedRecord> stored() {
    auto lookup = signin::read_record(signin::vault_entry());
    if (auto* record = std::get_if<signin::SharedRecord>(&lookup)) return *record;
    return std::nullopt;
  }

  void store_record(const std::string& refresh) {
    auto record = signin::SharedRecord::create("user_1", refresh);
    ASSERT_TRUE(record);
    ASSERT_TRUE(signin::write_record(signin::vault_entry(), signin::record_json(*record)));
  }

  bool saw(const std::string& method, const std::string& path) {
    auto all = requests(standin_);
    if (!all) return false;
    for (const auto& r : *all)
      if (r.method == method && r.path == path) return true;
    return false;
  }

  // A load of the panel page after request index `after`.
  Result<LoggedRequest> panel_load_after(std::size_t after, std::chrono::milliseconds timeout) {
    return wait_request(
        standin_,
        [after](const LoggedRequest& r) {
          return r.index > after && r.method == "GET" && r.host == "app.orvex.ir" && r.path == panel_path;
        },
        timeout);
  }

  std::size_t last_request_index() {
    auto all = requests(standin_);
    return all && !all->empty() ? all->back().index : 0;
  }

  fs::path directory_;
  std::unique_ptr<ChildProcess> app_;
  PageDriver driver_{standin_};
};

TEST_F(SigninAppE2E, StartsWithTheTicketHandOffOfAStoredRecord) {
  store_record("stored-refresh-0123456789");
  api("/api/auth/refresh", R"({"token":"fresh-access","refreshToken":"fresh-refresh-0123456789"})");
  Route session;
  session.method = "GET";
  session.path = "/api/sso/session";
  session.status = 302;
  session.headers = {{"Location", std::string(panel_path) + "?" + panel_query}};
  ASSERT_TRUE(set_route(standin_, session));

  start_app();
  auto handoff = wait_request(
      standin_, [](const LoggedRequest& r) { return r.method == "GET" && r.path == "/api/sso/session"; }, 60s);
  ASSERT_TRUE(handoff) << handoff.error();
  EXPECT_EQ(handoff->query, "ticket=" + ticket + "&next=%2Fapp%2Flegislation%3Fstandalone%3D1%26sv%3D1.0.0.2");
  auto line = app_->wait_for_line(Stream::err, "[orvex-signin] start:", 5s);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "[orvex-signin] start: shared session \u2192 ticket hand-off");
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->refresh_token, "fresh-refresh-0123456789");
  // The page still learns its start address, not the hand-off address.
  EXPECT_EQ(run("main", "return window.__OX_PANEL_URL;"),
            ok(std::string("https://app.orvex.ir") + panel_path + "?" + panel_query));
}

TEST_F(SigninAppE2E, PanelPageDrivesTheSharedRecord) {
  start_app();
  auto line = app_->wait_for_line(Stream::err, "[orvex-signin] start:", 60s);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "[orvex-signin] start: own sign-in (no-record)");

  EXPECT_EQ(call("main", "orvex_signin_state"), ok({{"signed_in", false}}));
  EXPECT_EQ(call("main", "orvex_signin_mint", "{access: ' \\t '}"), error("bad-token"));
  EXPECT_EQ(call("main", "orvex_signin_mint", "{access: 'page-access'}"), ok(true));
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->user_id, "user_9");
  EXPECT_EQ(stored()->refresh_token, session_refresh);
  EXPECT_EQ(call("main", "orvex_signin_state"), ok({{"signed_in", true}}));

  EXPECT_EQ(call("main", "orvex_signin_forget"), ok(true));
  EXPECT_FALSE(stored());
  EXPECT_EQ(call("main", "orvex_signin_forget"), ok(false));
  EXPECT_EQ(call("main", "orvex_signin_share", "{ticket: 'page-ticket-0123456789'}"), ok(true));
  EXPECT_TRUE(stored());

  // Forget here: the record goes, and the window is sent back to the panel
  // (before the page could see the answer, so the page does not wait for it).
  const std::size_t before = last_request_index();
  EXPECT_EQ(run("main", "shell.invoke('orvex_signin_forget_here'); return 'sent';"), ok("sent"));
  EXPECT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] forget: this app clears its cookies now", 10s));
  EXPECT_FALSE(stored());
  auto reload = panel_load_after(before, 10s);
  ASSERT_TRUE(reload) << reload.error();
  EXPECT_EQ(reload->query, panel_query);
  EXPECT_EQ(header_value(reload->headers, "Cookie"), "");
}

TEST_F(SigninAppE2E, OnlyTheApplicationsOwnPageMayUseTheSharedRecord) {
  start_app();
  ASSERT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] start:", 60s));
  store_record("stored-refresh-0123456789");

  // A further window that the capability admits, on the panel's host.
  EXPECT_EQ(run("main", "return await shell.invoke('orvex_open_window', {url: "
                        "'https://app.orvex.ir/app/legislation?win=private', label: 'private-1'});"),
            ok(nullptr));
  EXPECT_EQ(call("private", "orvex_signin_state"), error("no"));
  EXPECT_EQ(call("private", "orvex_signin_mint", "{access: 'x'}"), error("no"));
  EXPECT_EQ(call("private", "orvex_signin_forget_here"), error("no"));
  EXPECT_TRUE(stored());

  // A window outside the capability gets the shell's refusal instead.
  EXPECT_EQ(run("main", "return await shell.invoke('orvex_open_window', {url: "
                        "'https://app.orvex.ir/app/legislation?win=gate'});"),
            ok(nullptr));
  json refused = call("gate", "orvex_signin_state");
  ASSERT_TRUE(refused.contains("error")) << refused;
  EXPECT_NE(refused["error"].get<std::string>(), "no");

  // The main window on another admitted host.
  (void)run("main", "setTimeout(() => { location.href = 'https://www.orvex.ir/app/legislation?win=www'; }, 10);");
  EXPECT_EQ(call("www", "orvex_signin_state"), error("no"));
  EXPECT_EQ(call("www", "orvex_signin_share", "{ticket: 'x'}"), error("no"));
  // Forget has no page check. Its own marker makes the watch send the main
  // window back to the start, which may come before the page sees the answer.
  EXPECT_EQ(run("www", "shell.invoke('orvex_signin_forget'); return 'sent';"), ok("sent"));
  EXPECT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] forget: record removed", 10s));
  EXPECT_FALSE(stored());
}

TEST_F(SigninAppE2E, SignOutElsewhereClearsCookiesAndReturnsToTheStart) {
  start_app();
  ASSERT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] start:", 60s));
  EXPECT_EQ(run("main", "return document.cookie;"), ok("sid=abc"));
  store_record("stored-refresh-0123456789");

  const std::size_t before = last_request_index();
  auto signout = launch({"--orvex-signout"}, nullptr, "signout");
  ASSERT_TRUE(signout);
  auto code = signout->wait_exit(30s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(signout->output(Stream::out), "shared sign-in: signed out (record removed)\n");

  auto reload = panel_load_after(before, 10s);
  ASSERT_TRUE(reload) << reload.error();
  EXPECT_EQ(header_value(reload->headers, "Cookie"), "");
  EXPECT_TRUE(app_->wait_for_line(
      Stream::err, "[orvex-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall", 5s));
}

// The number of threads of process `pid` (0 when it cannot be read).
unsigned thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return static_cast<unsigned>(std::stoul(line.substr(8)));
  return 0;
}

// A page floods orvex_signin_forget from a further window, which the
// signed-out watch leaves alone: every call is answered, the application
// lives on and its blocking jobs hold a bounded number of threads.
TEST_F(SigninAppE2E, AFloodOfForgetCallsIsAnsweredWithBoundedThreads) {
  constexpr int calls = 2000;
  constexpr unsigned blocking_threads = 64;  // the run time's bound
  start_app();
  ASSERT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] start:", 60s));
  store_record("stored-refresh-0123456789");
  ASSERT_EQ(run("main", "return await shell.invoke('orvex_open_window', {url: "
                        "'https://app.orvex.ir/app/legislation?win=private-flood', label: 'private-flood'});"),
            ok(nullptr));
  ASSERT_EQ(run("private-flood", "return 1;"), ok(1));

  const unsigned threads_before = thread_count(app_->pid());
  ASSERT_GT(threads_before, 0u);
  std::atomic<bool> flooding = true;
  std::atomic<unsigned> most_threads = 0;
  std::thread sampler([&] {
    while (flooding) {
      most_threads = std::max(most_threads.load(), thread_count(app_->pid()));
      std::this_thread::sleep_for(10ms);
    }
  });
  const json answers = run("private-flood", R"(
    const calls = [];
    for (let i = 0; i < )" + std::to_string(calls) + R"(; ++i)
      calls.push(shell.invoke('orvex_signin_forget').then(v => JSON.stringify(v), e => 'error: ' + e));
    const counts = {};
    for (const answer of await Promise.all(calls)) counts[answer] = (counts[answer] || 0) + 1;
    return counts;)", 240s);
  flooding = false;
  sampler.join();

  ASSERT_TRUE(answers.contains("ok")) << answers;
  int answered = 0;
  for (const auto& [answer, count] : answers["ok"].items()) {
    EXPECT_TRUE(answer == "true" || answer == "false" || answer == "error: busy") << answer << " x" << count;
    answered += count.get<int>();
  }
  EXPECT_EQ(answered, calls);
  EXPECT_EQ(answers["ok"].value("true", 0), 1) << answers;  // one call found the record
  EXPECT_FALSE(stored());
  // Task workers exist already; the jobs add at most their bound, and the
  // credential store's and the HTTP client's libraries some threads of their
  // own (GLib's worker pool, a resolver thread).
  EXPECT_LE(most_threads.load(), threads_before + blocking_threads + 32) << "before: " << threads_before;
  EXPECT_FALSE(app_->wait_exit(0ms));
  EXPECT_EQ(run("private-flood", "return await shell.invoke('orvex_signin_forget');"), ok(false));
}

TEST_F(SigninAppE2E, SwitchedOffLeavesTheSharedSigninAlone) {
  store_record("stored-refresh-0123456789");
  start_app(" 0 ");
  auto line = app_->wait_for_line(Stream::err, "[orvex-signin] start:", 60s);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "[orvex-signin] start: off");
  EXPECT_EQ(call("main", "orvex_signin_state"), ok({{"signed_in", false}}));
  EXPECT_EQ(call("main", "orvex_signin_mint", "{access: 'page-access'}"), ok(false));
  EXPECT_EQ(call("main", "orvex_signin_forget"), ok(false));
  EXPECT_FALSE(saw("POST", "/api/auth/refresh"));
  EXPECT_FALSE(saw("POST", "/api/sso/ticket"));
  EXPECT_TRUE(stored());

  // No watcher: a sign-out elsewhere is not reacted to.
  const std::size_t before = last_request_index();
  auto signout = launch({"--orvex-signout"}, nullptr, "signout");
  ASSERT_TRUE(signout);
  ASSERT_TRUE(signout->wait_exit(30s));
  EXPECT_FALSE(panel_load_after(before, 4s));
}

}  // namespace
}  // namespace orvex::e2e
