// Several processes change the one shared record at once — minting,
// adopting, forgetting and signing out in loops — while each checks after
// every step that the store holds either nothing or a valid record. Every
// answer must be one the jobs may give here, the server must have seen
// exactly the calls the successful answers stand for, and the store and
// marker left at the end must be what the last change made. No lock file
// may be left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "child_process.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/signed_out_marker.h"
#include "shared_signin/vault.h"
#include "standin_client.h"

namespace orvex::signin {
namespace {

namespace fs = std::filesystem;

const std::string session_refresh = "refresh-0123456789abcdef";

void serve(const e2e::StandIn& standin, const std::string& path, const std::string& body) {
  e2e::Route route;
  route.method = "POST";
  route.path = path;
  route.headers = {{"Content-Type", "application/json"}};
  route.body = body;
  route.delay_ms = 15;  // long enough for the contenders to overlap
  ASSERT_TRUE(e2e::set_route(standin, route));
}

// The answers a job may give when the server answers every call well: a
// change made, or the lock not taken in time. Anything else is a fault.
const std::map<std::string, std::set<std::string>> allowed_answers = {
    {"mint", {"true", "busy"}},
    {"share", {"true", "busy"}},
    {"forget", {"true", "false", "busy"}},
    {"signout", {"true", "false", "busy"}},
};

TEST(SigninChurn, EveryAnswerHoldsAndTheLastChangeStands) {
  auto standin = e2e::standin_from_env();
  ASSERT_TRUE(standin) << standin.error();
  ASSERT_TRUE(e2e::reset_standin(*standin));
  serve(*standin, "/api/sso/ticket", R"({"ticket":"ticket-0123456789abcdef"})");
  serve(*standin, "/api/sso/client-session",
        R"({"user":{"id":"user_7"},"token":"access","refreshToken":")" + session_refresh + R"("})");
  serve(*standin, "/api/auth/logout", "{}");
  ASSERT_TRUE(delete_record(vault_entry()));

  const fs::path directory = fs::path(std::getenv("ORVEX_E2E_SCRATCH")) / "signin";
  const char* churn = std::getenv("ORVEX_SIGNIN_CHURN");
  ASSERT_NE(churn, nullptr);
  const std::int64_t started_at = now_ms();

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
  std::map<std::string, int> answers;  // "<kind> <answer>" -> how often
  for (auto& contender : contenders) {
    auto code = contender->wait_exit(std::chrono::seconds(150));
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    std::istringstream lines(contender->output(e2e::Stream::out));
    for (std::string kind, answer; lines >> kind >> answer;) {
      EXPECT_TRUE(allowed_answers.at(kind).count(answer)) << kind << " answered " << answer;
      ++answers[kind + " " + answer];
    }
  }
  EXPECT_EQ(answers["mint true"] + answers["mint busy"], 60);
  EXPECT_EQ(answers["share true"] + answers["share busy"], 30);
  EXPECT_GE(answers["mint true"], 1);
  EXPECT_GE(answers["share true"], 1);
  EXPECT_FALSE(fs::exists(directory / "device.lock"));

  // Each change is made under the lock, so the server saw the calls in the
  // order of the changes: a client session before each record written, a
  // logout before each record removed. Nothing else calls these paths.
  auto seen = e2e::requests(*standin);
  ASSERT_TRUE(seen) << seen.error();
  std::map<std::string, int> calls;
  std::string last_change;
  for (const auto& request : *seen) {
    ++calls[request.path];
    if (request.path == "/api/sso/client-session" || request.path == "/api/auth/logout") last_change = request.path;
  }
  EXPECT_EQ(calls["/api/sso/ticket"], answers["mint true"]);
  EXPECT_EQ(calls["/api/sso/client-session"], answers["mint true"] + answers["share true"]);
  EXPECT_EQ(calls["/api/auth/logout"], answers["forget true"] + answers["signout true"]);

  const RecordLookup final_record = read_record(vault_entry());
  const std::int64_t marker = read_signed_out_at(directory);
  if (last_change == "/api/sso/client-session") {
    const auto* record = std::get_if<SharedRecord>(&final_record);
    ASSERT_NE(record, nullptr) << "the last change wrote a record, but the store holds none";
    EXPECT_EQ(record->user_id, "user_7");
    EXPECT_EQ(record->refresh_token, session_refresh);
    EXPECT_LE(marker, record->updated_at) << "a sign-out marker newer than the last record";
  } else {
    ASSERT_EQ(last_change, "/api/auth/logout");
    EXPECT_TRUE(std::holds_alternative<RecordAbsent>(final_record)) << "the last change removed the record";
    EXPECT_GE(marker, started_at);
    EXPECT_LE(marker, now_ms());
  }
}

}  // namespace
}  // namespace orvex::signin
