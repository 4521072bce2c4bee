// The start-up hand-off against the stand-in sign-in API, with a private
// Secret Service: every way the start can go, with its one line, the record
// it leaves behind and the requests the server saw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "shared_signin/shared_record.h"
#include "shared_signin/signed_out_marker.h"
#include "shared_signin/vault.h"
#include "signin/app_signin.h"
#include "signin/signed_out_watch.h"
#include "standin_client.h"
#include "standin_fixture.h"

namespace orvex::signin {
namespace {

namespace fs = std::filesystem;
using e2e::Route;

// The path, query and fragment all hold characters that need escaping, so the hand-off test can
// show that the whole tail after the host survives inside `next`.
constexpr const char* start = "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2#top";
const std::string old_refresh = "old-refresh-token-0123456789";
const std::string new_refresh = "new-refresh-token-9876543210";

// A test stores a record, sets the routes, calls run_start and then compares the address, the log,
// stored() and api_requests(). The start runs in the test's own process, so environment variables
// and globals reach it directly.
class SigninStart : public e2e::StandInTest {
 protected:
  void SetUp() override {
    e2e::StandInTest::SetUp();
    if (HasFatalFailure()) return;
    directory_ = fs::path(std::getenv("ORVEX_E2E_SCRATCH")) / ("signin-" + std::to_string(++runs_));
    fs::create_directories(directory_);
    // The last argument replaces the value the previous test left, since nothing unsets the
    // variable between tests.
    setenv("ORVEX_SIGNIN_DIR", directory_.c_str(), 1);
    // The record is kept in the store and not in the directory, so a fresh directory alone would
    // not remove what an earlier test left.
    ASSERT_TRUE(delete_record(vault_entry()));
  }

  void store_record(const std::string& refresh) {
    auto record = SharedRecord::create("user_42", refresh);
    ASSERT_TRUE(record);
    ASSERT_TRUE(write_record(vault_entry(), record_json(*record)));
  }

  void route(const std::string& path, int status, const std::string& body) {
    Route r;
    r.method = "POST";
    r.path = path;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    ASSERT_TRUE(e2e::set_route(standin_, r));
  }

  void refresh_answers(int status, const std::string& body) { route("/api/auth/refresh", status, body); }
  void ticket_answers(int status, const std::string& body) { route("/api/sso/ticket", status, body); }

  // Runs the start and answers (first address, what it wrote to stderr).
  std::pair<std::string, std::string> run_start() {
    // Only stderr written between these two calls is captured, so the start must run in between
    // and nothing else may write there.
    testing::internal::CaptureStderr();
    std::string address = signin_start(start);
    return {address, testing::internal::GetCapturedStderr()};
  }

  // Any lookup that does not hold a SharedRecord comes back as nullopt.
  std::optional<SharedRecord> stored() {
    auto lookup = read_record(vault_entry());
    if (auto* record = std::get_if<SharedRecord>(&lookup)) return *record;
    return std::nullopt;
  }

  // ASSERT_TRUE needs a void function, so a failed fetch is recorded with EXPECT_TRUE and answered
  // with an empty list.
  std::vector<e2e::LoggedRequest> api_requests() {
    auto all = e2e::requests(standin_);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<e2e::LoggedRequest>{};
  }

  fs::path directory_;
  // Static because each test gets a new fixture object; a plain member would start at 0 again and
  // every test would use signin-1.
  static inline int runs_ = 0;
};

TEST_F(SigninStart, HandsOffTheSharedSessionAndKeepsTheNewRefreshToken) {
  store_record(old_refresh);
  // The additional field shows that unknown members of the reply do not spoil it.
  refresh_answers(200, R"({"token":"access-1","refreshToken":")" + new_refresh + R"(","extra":1})");
  ticket_answers(200, R"({"ticket":"ticket-0123456789abcdef"})");

  auto [address, log] = run_start();

  EXPECT_EQ(address,
            "https://app.orvex.ir/api/sso/session?ticket=ticket-0123456789abcdef"
            "&next=%2Fapp%2Flegislation%3Fstandalone%3D1%26sv%3D1.0.0.2%23top");
  EXPECT_EQ(log, "[orvex-signin] start: shared session \u2192 ticket hand-off\n");
  // The refresh reply names no user, so user_42 must be carried over from the old record while the
  // token is replaced.
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id, "user_42");
  EXPECT_EQ(record->refresh_token, new_refresh);

  auto seen = api_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/auth/refresh");
  EXPECT_EQ(seen[0].body, R"({"refreshToken":")" + old_refresh + R"("})");
  // The refresh call proves itself by the token in its body; the access token it returns,
  // access-1, is then the bearer of the ticket call.
  EXPECT_EQ(e2e::header_value(seen[0].headers, "Authorization"), "");
  EXPECT_EQ(seen[1].path, "/api/sso/ticket");
  EXPECT_EQ(e2e::header_value(seen[1].headers, "Authorization"), "Bearer access-1");
  EXPECT_FALSE(fs::exists(directory_ / "device.lock"));
}

TEST_F(SigninStart, WithoutARecordSendsNothing) {
  auto [address, log] = run_start();
  EXPECT_EQ(address, start);
  EXPECT_EQ(log, "[orvex-signin] start: own sign-in (no-record)\n");
  EXPECT_TRUE(api_requests().empty());
}

struct Fallback {
  const char* name;
  int refresh_status;
  std::string refresh_body;
  int ticket_status;
  std::string ticket_body;
  const char* reason;
  // The refresh token the record holds afterwards; empty: no record.
  std::string left;
};

class SigninStartFallback : public SigninStart, public testing::WithParamInterface<Fallback> {};

// The record left behind shows how far the start got. With ticket500 the refresh worked, so
// new_refresh is already stored when the ticket call fails; with refresh500 old_refresh stays.
TEST_P(SigninStartFallback, FallsBackWithItsReasonAndLeavesTheRecordAsSaid) {
  const Fallback& c = GetParam();
  store_record(old_refresh);
  refresh_answers(c.refresh_status, c.refresh_body);
  ticket_answers(c.ticket_status, c.ticket_body);

  auto [address, log] = run_start();

  EXPECT_EQ(address, start);
  EXPECT_EQ(log, std::string("[orvex-signin] start: own sign-in (") + c.reason + ")\n");
  auto record = stored();
  if (c.left.empty()) {
    EXPECT_FALSE(record);
  } else {
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refresh_token, c.left);
  }
  EXPECT_FALSE(fs::exists(directory_ / "device.lock"));
}

// Built from new_refresh at start-up, so it must stay below that constant in this file.
const std::string good_refresh = R"({"token":"access-1","refreshToken":")" + new_refresh + R"("})";

// A 401 or 403 from either call removes the record, while a 500 or an unusable reply keeps it. The
// same 15-byte text gives "no-vault" as a new refresh token but "offline" as a ticket. The row
// names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Reasons, SigninStartFallback,
    testing::Values(
        Fallback{"refresh401", 401, "{}", 200, "", "refused", ""},
        Fallback{"refresh403", 403, "{}", 200, "", "refused", ""},
        Fallback{"refresh500", 500, "{}", 200, "", "offline", old_refresh},
        Fallback{"refreshNotJson", 200, "not json", 200, "", "offline", old_refresh},
        Fallback{"refreshTokenNumber", 200, R"({"token":"a","refreshToken":7})", 200, "", "offline", old_refresh},
        Fallback{"shortNewToken", 200, R"({"token":"a","refreshToken":"fifteen-bytes-x"})", 200, "", "no-vault",
                 old_refresh},
        Fallback{"blankInNewToken", 200, R"({"token":"a","refreshToken":"has a blank in it!!"})", 200, "",
                 "no-vault", old_refresh},
        Fallback{"ticket401", 200, good_refresh, 401, "{}", "refused", ""},
        Fallback{"shortTicket", 200, good_refresh, 200, R"({"ticket":"fifteen-bytes-x"})", "offline", new_refresh},
        Fallback{"ticket500", 200, good_refresh, 500, "{}", "offline", new_refresh}),
    [](const testing::TestParamInfo<Fallback>& info) { return std::string(info.param.name); });

TEST_F(SigninStart, ServerUnreachableIsOffline) {
  store_record(old_refresh);
  ASSERT_TRUE(e2e::set_listening(standin_, false));
  auto [address, log] = run_start();
  ASSERT_TRUE(e2e::set_listening(standin_, true));
  EXPECT_EQ(address, start);
  EXPECT_EQ(log, "[orvex-signin] start: own sign-in (offline)\n");
  EXPECT_EQ(stored()->refresh_token, old_refresh);
}

// The lock file is there before the start runs, so no request may go out and the file must remain,
// as it belongs to another holder.
TEST_F(SigninStart, LockHeldElsewhereIsBusyAndTheMarkerIsStillTaken) {
  store_record(old_refresh);
  std::ofstream(directory_ / "signed-out-at") << "1700000000123\n";
  std::ofstream(directory_ / "device.lock") << "4242\n";
  // A value unlike the one in the file, so the later check proves that the start itself loaded
  // 1700000000123.
  last_signed_out_at().store(5);

  auto [address, log] = run_start();

  EXPECT_EQ(address, start);
  EXPECT_EQ(log, "[orvex-signin] start: own sign-in (busy)\n");
  EXPECT_TRUE(api_requests().empty());
  EXPECT_EQ(stored()->refresh_token, old_refresh);
  EXPECT_EQ(last_signed_out_at().load(), 1700000000123);
  EXPECT_TRUE(fs::exists(directory_ / "device.lock"));
}

// Uses the successful path, where both refresh tokens, the access token and the ticket are all in
// play. Only the log is searched; the returned address does carry the ticket.
TEST_F(SigninStart, NoLineCarriesATokenOrAnAddress) {
  store_record(old_refresh);
  refresh_answers(200, good_refresh);
  ticket_answers(200, R"({"ticket":"ticket-0123456789abcdef"})");
  auto [address, log] = run_start();
  for (const std::string& secret : {old_refresh, new_refresh, std::string("access-1"),
                                    std::string("ticket-0123456789abcdef"), std::string("https://")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

struct SwitchCase {
  const char* value;  // nullptr: unset
  bool on;
};

// Only a lone 0 turns the switch off, after trimming that includes the no-break and em spaces. The
// last case ends in bytes that are not valid UTF-8, so they are not trimmed and the switch stays
// on.
TEST(SharedSigninSwitch, IsOffOnlyForZeroTrimmedOfWhiteSpace) {
  const SwitchCase cases[] = {
      {nullptr, true}, {"0", false},   {" 0\n", false}, {"\t0 ", false}, {"\u00a00\u2003", false},
      {"00", true},    {"0.0", true},  {"false", true}, {"", true},      {"off", true},
      {"no", true},    {"0\xed\xa0\x80", true},
  };
  for (const SwitchCase& c : cases) {
    if (c.value == nullptr) {
      unsetenv("ORVEX_SHARED_SIGNIN");
    } else {
      setenv("ORVEX_SHARED_SIGNIN", c.value, 1);
    }
    EXPECT_EQ(shared_signin_enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
  // The environment outlives the test, so the last case's value would otherwise reach whatever
  // runs next in this process.
  unsetenv("ORVEX_SHARED_SIGNIN");
}

}  // namespace
}  // namespace orvex::signin
