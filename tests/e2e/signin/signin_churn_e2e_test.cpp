// Several processes change the one shared record at once — minting,
// adopting, forgetting and signing out in loops — while each checks after
// every step that the store holds either nothing or a valid record. At the
// end no lock file may be left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "child_process.h"
#include "shared_signin/vault.h"
#include "standin_client.h"

namespace orvex::signin {
namespace {

namespace fs = std::filesystem;

void serve(const e2e::StandIn& standin, const std::string& path, const std::string& body) {
  e2e::Route route;
  route.method = "POST";
  route.path = path;
  route.headers = {{"Content-Type", "application/json"}};
  route.body = body;
  route.delay_ms = 15;  // long enough for the contenders to overlap
  ASSERT_TRUE(e2e::set_route(standin, route));
}

TEST(SigninChurn, RecordIsNeverCorruptAndNoLockIsLeftBehind) {
  auto standin = e2e::standin_from_env();
  ASSERT_TRUE(standin) << standin.error();
  serve(*standin, "/api/sso/ticket", R"({"ticket":"ticket-0123456789abcdef"})");
  serve(*standin, "/api/sso/client-session",
        R"({"user":{"id":"user_7"},"token":"access","refreshToken":"refresh-0123456789abcdef"})");
  serve(*standin, "/api/auth/logout", "{}");

  const fs::path directory = fs::path(std::getenv("ORVEX_E2E_SCRATCH")) / "signin";
  const char* churn = std::getenv("ORVEX_SIGNIN_CHURN");
  ASSERT_NE(churn, nullptr);

  std::vector<std::unique_ptr<e2e::ChildProcess>> contenders;
  for (const char* kind : {"mint", "share", "forget", "signout", "mint"}) {
    e2e::LaunchSpec spec;
    spec.program = churn;
    spec.args = {kind, "30"};
    spec.env = {{"ORVEX_SIGNIN_DIR", directory.string()}};
    spec.label = kind;
    auto child = e2e::ChildProcess::start(spec);
    ASSERT_TRUE(child) << child.error();
    contenders.push_back(std::move(child).value());
  }
  for (auto& contender : contenders) {
    auto code = contender->wait_exit(std::chrono::seconds(150));
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
  }
  EXPECT_FALSE(fs::exists(directory / "device.lock"));
}

}  // namespace
}  // namespace orvex::signin
