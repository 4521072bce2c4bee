// The running application's shared sign-in against the stand-in platform:
// every test gets a sign-in directory of its own, an empty store, and the
// sign-in API's routes it sets with api_route; the application it starts
// is stopped at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"
#include "page_driver.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/vault.h"
#include "standin_fixture.h"

namespace orvex::e2e {

class SigninE2ETest : public StandInTest {
 protected:
  static constexpr const char* ticket_path = "/api/sso/ticket";
  static constexpr const char* client_session_path = "/api/sso/client-session";
  static inline const std::string ticket = "ticket-0123456789abcdef";
  static inline const std::string session_refresh = "session-refresh-0123456789";

  // What the sign-in server answers a good mint: a ticket, then a client session.
  static std::string ticket_reply() { return R"({"ticket":")" + ticket + R"("})"; }
  static std::string client_session_reply() {
    return R"({"user":{"id":"user_9"},"token":"session-access","refreshToken":")" + session_refresh + R"("})";
  }

  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    directory_ = std::filesystem::path(std::getenv("ORVEX_E2E_SCRATCH")) /
                 testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(directory_);
    ASSERT_TRUE(signin::delete_record(signin::vault_entry()));
  }

  void TearDown() override {
    if (app_) (void)app_->stop();
  }

  // A POST route of the sign-in API answering JSON; `times` 0 keeps it.
  Result<int> api_route(const std::string& path, const std::string& body, int status = 200,
                        const std::string& fault = "", int times = 0) {
    Route route;
    route.method = "POST";
    route.path = path;
    route.status = status;
    route.headers = {{"Content-Type", "application/json"}};
    route.body = body;
    route.fault = fault;
    route.times = times;
    return set_route(standin_, route);
  }

  // The driver page on the panel host and a sign-in server that answers a mint.
  void serve_driver_page_and_mint() {
    ASSERT_TRUE(set_route(standin_, driver_page_route("app.orvex.ir")));
    ASSERT_TRUE(api_route(ticket_path, ticket_reply()));
    ASSERT_TRUE(api_route(client_session_path, client_session_reply()));
  }

  // Starts the application as app_, with this test's sign-in directory and
  // shared sign-in left at its default.
  void launch_app(const std::string& label) {
    auto program = app_executable();
    ASSERT_TRUE(program) << program.error();
    LaunchSpec spec;
    spec.program = *program;
    spec.env = {{"ORVEX_SIGNIN_DIR", directory_.string()}};
    spec.unset_env = {"ORVEX_SHARED_SIGNIN"};
    spec.label = label;
    auto started = ChildProcess::start(spec);
    ASSERT_TRUE(started) << started.error();
    app_ = std::move(*started);
  }

  std::filesystem::path directory_;
  std::unique_ptr<ChildProcess> app_;
};

}  // namespace orvex::e2e
