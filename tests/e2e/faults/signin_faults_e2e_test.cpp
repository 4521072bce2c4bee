// The shared sign-in when its surroundings fail: the application killed while
// it holds the device lock. The application runs against the stand-in
// platform server with a private Secret Service and sign-in directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <variant>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "page_driver.h"
#include "shared_signin/device_lock.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/vault.h"
#include "standin_client.h"
#include "signin_e2e_fixture.h"

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

class SigninFaults : public SigninE2ETest {
 protected:
  void SetUp() override {
    SigninE2ETest::SetUp();
    if (HasFatalFailure()) return;
    serve_driver_page_and_mint();
  }

  void start_app(const std::string& label) {
    launch_app(label);
    if (HasFatalFailure()) return;
    // The new application's page counts its steps from the start again.
    driver_ = std::make_unique<PageDriver>(standin_);
    ASSERT_TRUE(app_->wait_for_line(Stream::err, "[orvex-signin] start:", 60s));
  }

  json run(const std::string& code, std::chrono::milliseconds timeout = 30s) { return driver_->run("main", code, timeout); }

  // The record in the store: absent, or one that reads back whole.
  std::variant<std::monostate, signin::SharedRecord, std::string> stored() {
    auto lookup = signin::read_record(signin::vault_entry());
    if (auto* record = std::get_if<signin::SharedRecord>(&lookup)) return *record;
    if (std::holds_alternative<signin::RecordAbsent>(lookup)) return std::monostate{};
    return std::string("a record that does not read back");
  }

  fs::path lock_file() const { return directory_ / signin::kLockFileName; }

  std::unique_ptr<PageDriver> driver_;
};

std::chrono::system_clock::time_point modified_at(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

TEST_F(SigninFaults, ALockLeftByAKilledApplicationIsBusyUntilStaleThenBroken) {
  // The first application mints while the sign-in server never answers, so
  // its job holds the device lock when it is killed.
  start_app("first");
  auto stall = api_route(ticket_path, ticket_reply(), 200, "stall");
  ASSERT_TRUE(stall);
  EXPECT_EQ(run("shell.invoke('orvex_signin_mint', {access: 'page-access'}); return 'sent';"), ok("sent"));
  ASSERT_TRUE(wait_request(
      standin_, [](const LoggedRequest& r) { return r.method == "POST" && r.path == ticket_path; }, 30s));
  ASSERT_TRUE(fs::exists(lock_file()));
  ASSERT_TRUE(app_->send_signal(SIGKILL));
  ASSERT_TRUE(app_->wait_exit(10s));
  app_.reset();
  ASSERT_TRUE(fs::exists(lock_file())) << "the killed application's lock is gone";
  const auto locked_at = modified_at(lock_file());
  const auto age = [&] { return std::chrono::system_clock::now() - locked_at; };
  ASSERT_TRUE(remove_route(standin_, *stall));

  // The next application's calls wait out their budget while the lock is
  // fresh, and the first one after it turned stale breaks it and mints.
  start_app("next");
  std::vector<std::string> busy_too_late;
  json last;
  int busy = 0;
  while (age() < 40s) {
    const auto started_at = age();
    last = run("return await settle(shell.invoke('orvex_signin_mint', {access: 'page-access'}));");
    if (last != ok(error("busy"))) break;
    ++busy;
    if (started_at > signin::kStaleLockAge) busy_too_late.push_back(std::to_string(started_at / 1ms) + " ms");
  }
  EXPECT_EQ(last, ok(ok(true)));
  EXPECT_GT(age(), signin::kStaleLockAge);
  EXPECT_GE(busy, 3) << "a fresh lock was broken";
  EXPECT_TRUE(busy_too_late.empty()) << "busy although the lock was stale when the call began: " << busy_too_late[0];
  EXPECT_FALSE(fs::exists(lock_file()));
  auto record = stored();
  ASSERT_TRUE(std::holds_alternative<signin::SharedRecord>(record));
  EXPECT_EQ(std::get<signin::SharedRecord>(record).refresh_token, session_refresh);
}

}  // namespace
}  // namespace orvex::e2e
