// The shared sign-in inside the running application: the start-up hand-off,
// the page commands from the panel page, the own-page refusals, the reaction
// to a sign-out made by another process, and the switch turned off. The
// application runs against the stand-in platform server with a private
// Secret Service and sign-in directory.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "keyring_daemons.h"
#include "page_driver.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/vault.h"
#include "standin_client.h"
#include "signin_e2e_fixture.h"

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* panel_path = "/app/legislation";
constexpr const char* panel_query = "standalone=1&sv=1.0.0.2";
class SigninAppE2E : public SigninE2ETest {
 protected:
  void SetUp() override {
    SigninE2ETest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(set_route(standin_, driver_page_route("app.orvex.ir", {{"Set-Cookie", "sid=abc; Path=/; Secure"}})));
    ASSERT_TRUE(set_route(standin_, driver_page_route("www.orvex.ir")));
    api(ticket_path, ticket_reply());
    api(client_session_path, client_session_reply());
    api("/api/auth/logout", "{}");
  }

  void api(const std::string& path, const std::string& body, int status = 200) {
    ASSERT_TRUE(api_route(path, body, status));
  }

  // The next call of `path` only answers `status` and `body`.
  void api_once(const std::string& path, int status, const std::string& body) {
    ASSERT_TRUE(api_route(path, body, status, "", 1));
  }

  // The application started with a stored record, its start-up done and its
  // state read once.
  void start_signed_in_app() {
    store_record("stored-refresh-0123456789");
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] start:", 60s));
    EXPECT_EQ(call("main", "orvex_signin_state"), ok({{"signed_in", true}}));
  }

  // A fresh lock file of another holder, which outlasts a job's 3 s budget.
  void hold_lock() { std::ofstream(directory_ / "device.lock") << "4242\n"; }

  static constexpr const char* watch_reaction =
      "[orvex-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

  // Lines whose last two may have come in either order, in one order.
  static std::vector<std::string> with_the_last_two_sorted(std::vector<std::string> lines) {
    if (lines.size() >= 2) std::sort(lines.end() - 2, lines.end());
    return lines;
  }

  // The application's sign-in lines so far, in order.
  static std::vector<std::string> signin_lines(const ChildProcess& app) {
    std::vector<std::string> lines;
    std::istringstream err(app.output(Stream::err));
    for (std::string line; std::getline(err, line);) {
      if (err.eof()) break;  // a line still being written
      if (line.starts_with("[orvex-signin] ")) lines.push_back(line);
    }
    return lines;
  }

  std::vector<std::pair<std::string, std::string>> signin_env(const char* shared_switch = nullptr) {
    std::vector<std::pair<std::string, std::string>> env = {{"ORVEX_SIGNIN_DIR", directory_.string()}};
    if (shared_switch) env.emplace_back("ORVEX_SHARED_SIGNIN", shared_switch);
    return env;
  }

  std::unique_ptr<ChildProcess> launch(std::vector<std::string> args, const char* shared_switch,
                                       const std::string& label,
                                       std::vector<std::pair<std::string, std::string>> extra_env = {}) {
    auto program = app_executable();
    EXPECT_TRUE(program) << program.error();
    if (!program) return nullptr;
    LaunchSpec spec;
    spec.program = *program;
    spec.args = std::move(args);
    spec.env = signin_env(shared_switch);
    spec.env.insert(spec.env.end(), extra_env.begin(), extra_env.end());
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

  // The stand-in's request log. Every "the server saw nothing" check reads
  // it, so a log that cannot be read fails the test instead of reading as
  // empty.
  std::vector<LoggedRequest> logged() {
    auto all = requests(standin_);
    if (!all) {
      ADD_FAILURE() << "the stand-in's request log cannot be read: " << all.error();
      return {};
    }
    return *all;
  }

  bool saw(const std::string& method, const std::string& path) {
    for (const auto& r : logged())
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

  // Calls of the sign-in API after request index `after`.
  int api_calls_after(std::size_t after) {
    int calls = 0;
    for (const auto& r : logged()) calls += r.index > after && r.path.starts_with("/api/");
    return calls;
  }

  int panel_loads() {
    int loads = 0;
    for (const auto& r : logged()) loads += r.method == "GET" && r.host == "app.orvex.ir" && r.path == panel_path;
    return loads;
  }

  // `--orvex-signout` in a process of its own, which must end with 0; what
  // it wrote to standard output.
  std::string sign_out_from_the_command_line() {
    auto signout = launch({"--orvex-signout"}, nullptr, "signout");
    if (!signout) return "not started";
    auto code = signout->wait_exit(30s);
    EXPECT_TRUE(code) << code.error();
    EXPECT_EQ(code.value_or(-1), 0);
    return signout->output(Stream::out);
  }

  // A plain forget from the main page. The job's line tells its result; the
  // page's answer is checked when it arrived, since the watch's reload may
  // replace the page between the job's end and the page's report.
  void forget_from_main(bool removed, const std::string& line, int reactions) {
    const json answer = call("main", "orvex_signin_forget");
    const auto lines = signin_lines(*app_);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    const bool replaced_first =
        answer.contains("error") && answer["error"].get<std::string>().starts_with("no answer from page");
    if (!replaced_first) {
      EXPECT_EQ(answer, ok(removed));
    }
    ASSERT_TRUE(watch_reloaded_main(reactions));
  }

  // Waits until the watch has reacted `reactions` times in all and the main
  // window's new document is running, so the next step goes to it.
  bool watch_reloaded_main(int reactions) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto seen = [&] {
      const auto lines = signin_lines(*app_);
      return std::count(lines.begin(), lines.end(), watch_reaction);
    };
    while (seen() < reactions) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the watch reacted " << seen() << " times, not " << reactions;
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (auto fresh = driver_.wait_for_new_document("main", 10s); !fresh) {
      ADD_FAILURE() << fresh.error();
      return false;
    }
    const json alive = run("main", "return document.readyState !== 'loading';");
    EXPECT_EQ(alive, ok(true));
    return alive == ok(true);
  }

  std::size_t last_request_index() {
    const auto all = logged();
    return all.empty() ? 0 : all.back().index;
  }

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

  // Each plain forget advances the marker, which this application's own watch
  // then takes for a sign-out elsewhere: it reloads the main window, and the
  // next steps run in the new document.
  forget_from_main(true, "[orvex-signin] forget: record removed", 1);
  EXPECT_FALSE(stored());
  forget_from_main(false, "[orvex-signin] forget: no record", 2);
  EXPECT_EQ(call("main", "orvex_signin_share", "{ticket: 'page-ticket-0123456789'}"), ok(true));
  EXPECT_TRUE(stored());

  // Forget here: the record goes, and the window is sent back to the panel
  // (before the page could see the answer, so the page does not wait for it).
  const std::size_t before = last_request_index();
  // The step's own report may be lost to that navigation: the line and the
  // reload below tell that the call was made.
  const json sent = run("main", "shell.invoke('orvex_signin_forget_here'); return 'sent';", 10s);
  if (!sent.contains("error") || !sent["error"].get<std::string>().starts_with("no answer from page")) {
    EXPECT_EQ(sent, ok("sent"));
  }
  EXPECT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] forget: this app clears its cookies now", 10s));
  EXPECT_FALSE(stored());
  auto reload = panel_load_after(before, 10s);
  ASSERT_TRUE(reload) << reload.error();
  EXPECT_EQ(reload->query, panel_query);
  EXPECT_EQ(header_value(reload->headers, "Cookie"), "");
}

// Every way a sign-in job can end, from the panel page: the answer, the one
// line the job writes and what the store holds afterwards.
TEST_F(SigninAppE2E, PageCommandsAnswerEachWayAJobEnds) {
  start_app();
  ASSERT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] start: own sign-in (no-record)", 60s));
  EXPECT_EQ(run("main", "return document.cookie;"), ok("sid=abc"));

  const std::string earlier = "earlier-refresh-0123456789";
  const std::string short_session =
      R"({"user":{"id":"user_9"},"token":"session-access","refreshToken":"short-refresh15"})";
  enum class Kept { earlier, session };
  const auto nothing = [] {};
  const struct {
    const char* command;
    const char* args;
    std::function<void()> arrange;
    json answer;
    const char* line;
    Kept store;
    bool calls_server;
  } cases[] = {
      {"orvex_signin_mint", "{access: 'page-access'}", [&] { api_once("/api/sso/ticket", 401, "{}"); },
       error("refused"), "mint: refused", Kept::earlier, true},
      {"orvex_signin_mint", "{access: 'page-access'}", [&] { api_once("/api/sso/client-session", 200, short_session); },
       error("no-vault"), "mint: no-vault", Kept::earlier, true},
      {"orvex_signin_mint", "{access: 'page-access'}", [&] { hold_lock(); }, error("busy"), "mint: busy",
       Kept::earlier, false},
      {"orvex_signin_mint", "{access: 'page-access'}", nothing, ok(true), "mint: shared record written",
       Kept::session, true},
      {"orvex_signin_share", "{ticket: 'page-ticket-0123456789'}",
       [&] { api_once("/api/sso/client-session", 401, "{}"); }, error("refused"), "adopt: refused", Kept::earlier,
       true},
      {"orvex_signin_share", "{ticket: 'page-ticket-0123456789'}",
       [&] { api_once("/api/sso/client-session", 200, short_session); }, error("no-vault"), "adopt: no-vault",
       Kept::earlier, true},
      {"orvex_signin_share", "{ticket: 'page-ticket-0123456789'}", [&] { hold_lock(); }, error("busy"),
       "adopt: busy", Kept::earlier, false},
      {"orvex_signin_share", "{ticket: 'page-ticket-0123456789'}", nothing, ok(true),
       "adopt: shared record written", Kept::session, true},
      // Busy: the error alone; no clearing, no navigation, the record stays.
      {"orvex_signin_forget_here", "{}", [&] { hold_lock(); }, error("busy"), "forget: busy", Kept::earlier, false},
  };
  std::vector<std::string> expected_lines = {"[orvex-signin] start: own sign-in (no-record)"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " -> " + c.line);
    store_record(earlier);
    c.arrange();
    const std::size_t before = last_request_index();
    EXPECT_EQ(call("main", c.command, c.args), c.answer);
    fs::remove(directory_ / "device.lock");
    expected_lines.push_back(std::string("[orvex-signin] ") + c.line);
    EXPECT_TRUE(app_->wait_for_line(Stream::err, expected_lines.back(), 5s));
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->refresh_token, c.store == Kept::earlier ? earlier : session_refresh);
    EXPECT_EQ(stored()->user_id, c.store == Kept::earlier ? "user_1" : "user_9");
    EXPECT_EQ(api_calls_after(before) > 0, c.calls_server);
  }
  EXPECT_EQ(run("main", "return document.cookie;"), ok("sid=abc"));
  EXPECT_EQ(panel_loads(), 1) << "a job that ended in an error navigated the window";

  // Last, as its marker makes the watch send the window back to the start.
  // That reaction is waited for. The job writes the marker before it writes
  // its line, so a watch check between the two logs the reaction first: the
  // two last lines may come in either order, and nothing else may follow.
  ASSERT_TRUE(signin::delete_record(signin::vault_entry()));
  forget_from_main(false, "[orvex-signin] forget: no record", 1);
  expected_lines.push_back("[orvex-signin] forget: no record");
  expected_lines.push_back(watch_reaction);
  EXPECT_EQ(with_the_last_two_sorted(signin_lines(*app_)), with_the_last_two_sorted(expected_lines));
}

// A credential store that cannot be reached (no session bus for the
// application): the state reads as signed out, a mint that got its session
// cannot write it, and a forget changes nothing.
TEST_F(SigninAppE2E, AStoreThatCannotBeReachedReadsAsSignedOut) {
  store_record("stored-refresh-0123456789");
  app_ = launch({}, nullptr, "app", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (directory_ / "no-bus").string()}});
  ASSERT_TRUE(app_);
  auto line = app_->wait_for_line(Stream::err, "[orvex-signin] start:", 60s);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "[orvex-signin] start: own sign-in (no-vault)");
  EXPECT_EQ(call("main", "orvex_signin_state"), ok({{"signed_in", false}}));
  EXPECT_EQ(call("main", "orvex_signin_mint", "{access: 'page-access'}"), error("no-vault"));
  EXPECT_EQ(call("main", "orvex_signin_forget"), error("no-vault"));
  EXPECT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] forget: no-vault", 5s));
  EXPECT_EQ(signin_lines(*app_), (std::vector<std::string>{"[orvex-signin] start: own sign-in (no-vault)",
                                                            "[orvex-signin] mint: no-vault",
                                                            "[orvex-signin] forget: no-vault"}));
  EXPECT_FALSE(fs::exists(directory_ / "signed-out-at"));
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->refresh_token, "stored-refresh-0123456789");
}

// The test session's keyring daemons, stopped until resumed or destroyed.
class StoppedKeyring {
 public:
  StoppedKeyring() : daemons_(testing_support::keyring_daemons()) {
    for (pid_t pid : daemons_) kill(pid, SIGSTOP);
  }
  ~StoppedKeyring() { resume(); }
  StoppedKeyring(const StoppedKeyring&) = delete;
  StoppedKeyring& operator=(const StoppedKeyring&) = delete;
  bool stopped_any() const { return !daemons_.empty(); }
  void resume() const {
    for (pid_t pid : daemons_) kill(pid, SIGCONT);
  }

 private:
  std::vector<pid_t> daemons_;
};

// A keyring that does not answer (its daemon stopped): the state call waits
// for it, while the window goes on answering other commands; once the daemon
// runs again the state call answers from the store.
TEST_F(SigninAppE2E, AStateReadWaitingOnTheKeyringLeavesOtherCommandsAnswered) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in_app());
  StoppedKeyring keyring;
  ASSERT_TRUE(keyring.stopped_any()) << "no keyring daemon serves this run";

  // Page commands reach the window in the order sent: every ready check below
  // comes after the state call, and is answered while that call still waits.
  const json during = run("main", R"JS(
    window.stateOutcome = null;
    settle(shell.invoke('orvex_signin_state')).then(function (outcome) { window.stateOutcome = outcome; });
    var answers = [];
    for (var i = 0; i < 10; i++) answers.push(await settle(shell.invoke('orvex_app_ready')));
    return {answers: answers, state: window.stateOutcome};
  )JS", 60s);
  keyring.resume();
  EXPECT_EQ(during, ok({{"answers", json::array({ok(nullptr), ok(nullptr), ok(nullptr), ok(nullptr), ok(nullptr),
                                                  ok(nullptr), ok(nullptr), ok(nullptr), ok(nullptr), ok(nullptr)})},
                        {"state", nullptr}}))
      << "the window answered nothing while the state call waited on the keyring";

  EXPECT_EQ(run("main", "return (await until(function () { return window.stateOutcome !== null; })) === true "
                        "? window.stateOutcome : 'no state answer';"),
            ok(ok({{"signed_in", true}})));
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
  EXPECT_EQ(call("gate", "orvex_signin_state"), error("orvex_signin_state: not allowed"));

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

// Keeps 32 mint and share calls in flight from the page and reports, every
// 50 ms, how many were sent and how each was answered.
std::string flood_code(const std::string& report_name) {
  return R"JS(
    var sent = 0, answers = {};
    function note(outcome) {
      var key = outcome.error !== undefined ? outcome.error : 'ok:' + JSON.stringify(outcome.ok);
      answers[key] = (answers[key] || 0) + 1;
    }
    async function lane(i) {
      for (;;) {
        sent++;
        var call = i % 2 ? shell.invoke('orvex_signin_mint', {access: 'www-access'})
                         : shell.invoke('orvex_signin_share', {ticket: 'www-ticket-0123456789'});
        note(await window.settle(call));
      }
    }
    for (var i = 0; i < 32; i++) lane(i);
    shell.invoke('orvex_signin_forget');
    setTimeout(function report() {
      e2eReport({sent: sent, answers: answers}, ')JS" +
         report_name + R"JS(');
      setTimeout(report, 50);
    }, 200);
    return 'flooding';)JS";
}

// A page of another admitted host in the main window signs the shared record
// out, so the watch reloads the window at the start address, and keeps its
// own sign-in calls in flight through that reload. Calls that crossed the
// bridge for the old document are judged for it, however late they run.
TEST_F(SigninAppE2E, CallsOfAnotherHostStayRefusedAcrossTheReloadToThePanel) {
  start_app();
  ASSERT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] start:", 60s));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    store_record("stored-refresh-0123456789");
    const std::string page = "www" + std::to_string(round), report = "flood" + std::to_string(round);
    PageDriver main_document(standin_), www_document(standin_);
    (void)main_document.run("main", "setTimeout(() => { location.href = "
                                    "'https://www.orvex.ir/app/legislation?win=" + page + "'; }, 10);");
    EXPECT_EQ(www_document.run(page, "return location.host;"), ok("www.orvex.ir"));
    const std::size_t before = last_request_index();
    EXPECT_EQ(www_document.run(page, flood_code(report)), ok("flooding"));
    auto reload = panel_load_after(before, 10s);
    ASSERT_TRUE(reload) << reload.error();
    EXPECT_EQ(reload->query, panel_query);

    json last;
    while (auto got = wait_result_named(standin_, report, 1500ms)) last = json::parse(got->body, nullptr, false);
    ASSERT_TRUE(last.is_object()) << "no report of the flood";
    int refused_as_foreign = 0;
    for (const auto& [answer, count] : last["answers"].items()) {
      EXPECT_TRUE(answer == "no" || answer.ends_with(": not allowed")) << answer << " x" << count;
      if (answer == "no") refused_as_foreign += count.get<int>();
    }
    EXPECT_GT(refused_as_foreign, 0) << last;
    EXPECT_FALSE(stored());
  }
  EXPECT_FALSE(saw("POST", "/api/sso/ticket"));
  EXPECT_FALSE(saw("POST", "/api/sso/client-session"));
  EXPECT_EQ(app_->output(Stream::err).find("[orvex-signin] mint:"), std::string::npos);
  EXPECT_EQ(app_->output(Stream::err).find("[orvex-signin] adopt:"), std::string::npos);

  // The same calls from the panel page, now in the main window, pass.
  PageDriver panel(standin_);
  EXPECT_EQ(panel.run("main", "return await shell.invoke('orvex_signin_mint', {access: 'page-access'});"), ok(true));
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->user_id, "user_9");
  EXPECT_EQ(panel.run("main", "return await shell.invoke('orvex_signin_share', {ticket: 'page-ticket-0123456789'});"),
            ok(true));
}

TEST_F(SigninAppE2E, SignOutElsewhereClearsCookiesAndReturnsToTheStart) {
  start_app();
  ASSERT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] start:", 60s));
  EXPECT_EQ(run("main", "return document.cookie;"), ok("sid=abc"));
  store_record("stored-refresh-0123456789");

  const std::size_t before = last_request_index();
  EXPECT_EQ(sign_out_from_the_command_line(), "shared sign-in: signed out (record removed)\n");

  auto reload = panel_load_after(before, 10s);
  ASSERT_TRUE(reload) << reload.error();
  EXPECT_EQ(header_value(reload->headers, "Cookie"), "");
  EXPECT_TRUE(app_->wait_for_line(Stream::err, watch_reaction, 5s));
}

// Two running applications sharing the sign-in directory, and the
// command-line sign-out: each reacts once, with one clearing and one return
// to its own start address, and not again on the checks that follow.
TEST_F(SigninAppE2E, TwoRunningApplicationsEachReactOnceToTheCommandLineSignOut) {
  const fs::path scratch = std::getenv("ORVEX_E2E_SCRATCH");
  std::unique_ptr<ChildProcess> apps[2];
  const std::string names[2] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    // Browsing data of their own, as two different applications have.
    apps[i] = launch({std::string("https://app.orvex.ir") + panel_path + "?win=" + names[i]}, nullptr, names[i],
                     {{"XDG_DATA_HOME", (scratch / ("data-" + names[i])).string()},
                      {"XDG_CACHE_HOME", (scratch / ("cache-" + names[i])).string()}});
    ASSERT_TRUE(apps[i]);
    ASSERT_TRUE(apps[i]->wait_for_line(Stream::err, "[orvex-signin] start:", 60s));
    EXPECT_EQ(run(names[i], "return document.cookie;"), ok("sid=abc"));
  }
  store_record("stored-refresh-0123456789");

  const std::size_t before = last_request_index();
  EXPECT_EQ(sign_out_from_the_command_line(), "shared sign-in: signed out (record removed)\n");
  EXPECT_FALSE(stored());

  for (auto& app : apps) EXPECT_TRUE(app->wait_for_line(Stream::err, watch_reaction, 10s));
  std::this_thread::sleep_for(4s);  // more than two further watcher checks
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const auto lines = signin_lines(*apps[i]);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), watch_reaction), 1);
    int reloads = 0;
    const auto seen = requests(standin_);
    ASSERT_TRUE(seen) << seen.error();
    for (const auto& r : *seen) {
      if (r.index > before && r.method == "GET" && r.path == panel_path && r.query == "win=" + names[i]) {
        ++reloads;
        EXPECT_EQ(header_value(r.headers, "Cookie"), "");
      }
    }
    EXPECT_EQ(reloads, 1);
  }
  for (auto& app : apps) (void)app->stop();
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

// Many state calls while the keyring does not answer (its daemon stopped):
// none is answered while it is stopped, and every one is answered from the
// store once it runs again, also those that came while a read was waiting.
TEST_F(SigninAppE2E, StateCallsMadeWhileAReadWaitsAreAllAnsweredFromTheStore) {
  constexpr int calls = 40;
  ASSERT_NO_FATAL_FAILURE(start_signed_in_app());
  StoppedKeyring keyring;
  ASSERT_TRUE(keyring.stopped_any()) << "no keyring daemon serves this run";
  // Well within the store's 10 s time-out, after which a read gives up.
  const json waiting = run("main", R"(
    window.states = [];
    for (let i = 0; i < )" + std::to_string(calls) + R"(; ++i)
      settle(shell.invoke('orvex_signin_state')).then(outcome => window.states.push(outcome));
    await new Promise(done => setTimeout(done, 1500));
    return window.states.length;)", 60s);
  keyring.resume();
  EXPECT_EQ(waiting, ok(0)) << "a state call was answered while the keyring was stopped";

  const json answers = run("main", R"(
    await until(() => window.states.length === )" + std::to_string(calls) + R"();
    const counts = {};
    for (const outcome of window.states) counts[JSON.stringify(outcome)] = (counts[JSON.stringify(outcome)] || 0) + 1;
    return counts;)", 60s);
  EXPECT_EQ(answers, ok({{R"({"ok":{"signed_in":true}})", calls}}));
}

TEST_F(SigninAppE2E, SwitchedOffLeavesTheSharedSigninAlone) {
  store_record("stored-refresh-0123456789");
  start_app(" 0 ");
  auto line = app_->wait_for_line(Stream::err, "[orvex-signin] start:", 60s);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "[orvex-signin] start: off");
  EXPECT_EQ(call("main", "orvex_signin_state"), ok({{"signed_in", false}}));
  EXPECT_EQ(call("main", "orvex_signin_mint", "{access: 'page-access'}"), ok(false));
  EXPECT_EQ(call("main", "orvex_signin_share", "{ticket: 'page-ticket-0123456789'}"), ok(false));
  EXPECT_EQ(call("main", "orvex_signin_forget"), ok(false));
  EXPECT_FALSE(saw("POST", "/api/auth/refresh"));
  EXPECT_FALSE(saw("POST", "/api/sso/ticket"));
  EXPECT_FALSE(saw("POST", "/api/sso/client-session"));
  EXPECT_TRUE(stored());

  // Forget here still forgets this application's browsing data and returns
  // to the panel. It answers at once, just after sending the window away,
  // so the page's report of the answer does not outlive the navigation.
  std::size_t before = last_request_index();
  EXPECT_EQ(run("main", "setTimeout(() => shell.invoke('orvex_signin_forget_here'), 10); return 'sent';"),
            ok("sent"));
  auto reload = panel_load_after(before, 10s);
  ASSERT_TRUE(reload) << reload.error();
  EXPECT_EQ(reload->query, panel_query);
  EXPECT_EQ(header_value(reload->headers, "Cookie"), "");
  EXPECT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] forget: this app clears its cookies now", 5s));
  EXPECT_EQ(signin_lines(*app_), (std::vector<std::string>{"[orvex-signin] start: off",
                                                            "[orvex-signin] forget: this app clears its cookies now"}));
  EXPECT_TRUE(stored());

  // No watcher: a sign-out elsewhere is not reacted to.
  before = last_request_index();
  auto signout = launch({"--orvex-signout"}, nullptr, "signout");
  ASSERT_TRUE(signout);
  ASSERT_TRUE(signout->wait_exit(30s));
  EXPECT_FALSE(panel_load_after(before, 4s));
}

}  // namespace
}  // namespace orvex::e2e
