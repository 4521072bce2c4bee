// The platform's server dies in the middle of the panel's load and in the
// middle of a sign-in call, then comes back: the offline page with its status,
// then the panel again; the sign-in call answers its failure code within its
// time-out and the store is left without a record, then the next call works.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "page_driver.h"
#include "shared_signin/http_client.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/vault.h"
#include "signin_e2e_fixture.h"
#include "standin_client.h"

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string panel_path = "/app/legislation";

class ServerDeath : public SigninE2ETest {
 protected:
  void SetUp() override {
    SigninE2ETest::SetUp();
    if (HasFatalFailure()) return;
    serve_driver_page_and_mint();
  }

  void start_app() { launch_app("app"); }

  json run(const std::string& code) { return driver_.run("main", code, 60s); }

  // The text of the page on screen, as a user would copy it.
  std::string page_text() { return command_output(std::getenv("ORVEX_COPY_PAGE_TEXT")); }

  bool wait_page_text_holding(const std::string& needle, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (page_text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(300ms);
    }
    return false;
  }

  bool server_saw(const std::string& method, const std::string& path, std::chrono::seconds limit) {
    return wait_request(standin_, [&](const LoggedRequest& r) { return r.method == method && r.path == path; }, limit)
        .ok();
  }

  PageDriver driver_{standin_};
};

TEST_F(ServerDeath, DuringThePanelsLoadTheOfflinePageShowsThenThePanelComesBack) {
  // The first load gets the head and half the body, then the server dies.
  Route half;
  half.path = panel_path;
  half.host = "app.orvex.ir";
  half.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  half.fault = "stall-body";
  half.times = 1;
  ASSERT_TRUE(set_route(standin_, half));
  start_app();
  ASSERT_TRUE(server_saw("GET", panel_path, 60s));
  std::this_thread::sleep_for(500ms);  // the half body is on its way
  ASSERT_TRUE(set_listening(standin_, false));

  // WebView2's status for a connection aborted in the middle of a reply.
  EXPECT_TRUE(wait_page_text_holding("\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error 9", 30s))
      << "the page on screen: " << page_text();
  EXPECT_NE(page_text().find("The Orvex server cannot be reached."), std::string::npos);

  ASSERT_TRUE(set_listening(standin_, true));
  // The offline page retries every 10 s; the panel's first step runs once it is back.
  EXPECT_EQ(run("return location.pathname;"), ok(panel_path));
  EXPECT_EQ(page_text().find("The Orvex server cannot be reached."), std::string::npos);
}

TEST_F(ServerDeath, DuringASigninCallTheFailureCodeComesWithinTheTimeOutAndNothingIsStored) {
  start_app();
  ASSERT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] start:", 60s));
  ASSERT_TRUE(api_route(ticket_path, "", 200, "stall", 1));
  // The page keeps the outcome, as the server cannot take its report while down.
  EXPECT_EQ(run("const started = Date.now();"
                "window.mintOutcome = settle(shell.invoke('orvex_signin_mint', {access: 'page-access'}))"
                "  .then(answer => ({answer, ms: Date.now() - started}));"
                "return 'sent';"),
            ok("sent"));
  ASSERT_TRUE(server_saw("POST", "/api/sso/ticket", 30s));
  ASSERT_TRUE(set_listening(standin_, false));
  EXPECT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] mint: unavailable", 30s));
  EXPECT_FALSE(fs::exists(directory_ / "device.lock"));
  EXPECT_TRUE(std::holds_alternative<signin::RecordAbsent>(signin::read_record(signin::vault_entry())));

  ASSERT_TRUE(set_listening(standin_, true));
  const json outcome = run("return await window.mintOutcome;");
  ASSERT_TRUE(outcome.contains("ok")) << outcome;
  EXPECT_EQ(outcome["ok"]["answer"], error("unavailable"));
  const auto time_out = signin::kConnectTimeout + signin::kHeadTimeout + signin::kBodyTimeout;
  EXPECT_LT(outcome["ok"]["ms"].get<long long>(), time_out.count());

  EXPECT_EQ(run("return await settle(shell.invoke('orvex_signin_mint', {access: 'page-access'}));"), ok(ok(true)));
  const auto stored = signin::read_record(signin::vault_entry());
  ASSERT_TRUE(std::holds_alternative<signin::SharedRecord>(stored));
  EXPECT_EQ(std::get<signin::SharedRecord>(stored).refresh_token, session_refresh);
}

}  // namespace
}  // namespace orvex::e2e
