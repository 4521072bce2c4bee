// The keyring daemon killed in the middle of a store operation: the caller
// gets a store error, never "absent" or a write reported as done, and once a
// daemon serves the session again the next operation works and finds the
// record whole. Its own executable, as it kills and restarts the run's daemon.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "keyring_daemons.h"
#include "shared_signin/vault.h"

namespace orvex::signin {
namespace {

using namespace std::chrono_literals;
using orvex::testing_support::keyring_daemons;

// Stops the daemon, lets `operation` start against it, and kills the daemon
// while the operation waits for its answer.
template <typename Operation>
auto with_daemon_killed_midway(Operation operation) {
  const auto daemons = keyring_daemons();
  EXPECT_FALSE(daemons.empty()) << "no keyring daemon serves this run";
  for (pid_t pid : daemons) kill(pid, SIGSTOP);
  auto pending = std::async(std::launch::async, operation);
  // The call is on its way to the stopped daemon (or, if it is slower than
  // this, finds no daemon at all: a store error just the same).
  std::this_thread::sleep_for(300ms);
  for (pid_t pid : daemons) kill(pid, SIGKILL);
  return pending.get();
}

// Kills the daemon `delay` after `operation` has started, the daemon running
// meanwhile, so the kill lands at some step of the operation.
template <typename Operation>
auto with_daemon_killed_after(std::chrono::microseconds delay, Operation operation) {
  const auto daemons = keyring_daemons();
  EXPECT_FALSE(daemons.empty()) << "no keyring daemon serves this run";
  auto pending = std::async(std::launch::async, operation);
  std::this_thread::sleep_for(delay);
  for (pid_t pid : daemons) kill(pid, SIGKILL);
  return pending.get();
}

void restart_daemon() {
  ASSERT_EQ(std::system("printf orvex-test | gnome-keyring-daemon --replace --daemonize --unlock "
                        "--components=secrets >/dev/null 2>&1"),
            0);
  // The daemon answers once it owns its name on the bus.
  for (int i = 0; i < 100; ++i) {
    if (std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                    "--method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1") == 0)
      return;
    std::this_thread::sleep_for(100ms);
  }
  FAIL() << "the keyring daemon did not come back";
}

SharedRecord record_of(const char* refresh) {
  auto record = SharedRecord::create("user_9", refresh);
  EXPECT_TRUE(record);
  return *record;
}

TEST(KeyringDaemonDeath, AReadIsAStoreErrorAndTheRecordIsThereAfterwards) {
  const SharedRecord stored = record_of("stored-refresh-0123456789");
  ASSERT_TRUE(write_record(vault_entry(), record_json(stored)));

  const RecordLookup lookup = with_daemon_killed_midway([] { return read_record(vault_entry()); });
  EXPECT_TRUE(std::holds_alternative<StoreError>(lookup)) << "a read against a dying daemon answered "
                                                          << (std::holds_alternative<RecordAbsent>(lookup) ? "absent"
                                                                                                            : "a record");

  restart_daemon();
  const RecordLookup after = read_record(vault_entry());
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(after));
  EXPECT_EQ(std::get<SharedRecord>(after).refresh_token, "stored-refresh-0123456789");
}

TEST(KeyringDaemonDeath, AWriteIsAStoreErrorAndTheNextWriteWorks) {
  const SharedRecord before = record_of("before-refresh-0123456789");
  ASSERT_TRUE(write_record(vault_entry(), record_json(before)));

  const SharedRecord during = record_of("during-refresh-0123456789");
  const Status written = with_daemon_killed_midway([&] { return write_record(vault_entry(), record_json(during)); });
  EXPECT_FALSE(written) << "a write against a dying daemon was reported as done";

  restart_daemon();
  // The store holds the old record or none, never a damaged one.
  const RecordLookup left = read_record(vault_entry());
  ASSERT_FALSE(std::holds_alternative<StoreError>(left)) << std::get<StoreError>(left).text;
  if (auto* record = std::get_if<SharedRecord>(&left)) {
    EXPECT_EQ(record->refresh_token, "before-refresh-0123456789");
  }

  const SharedRecord after = record_of("after-refresh-0123456789");
  ASSERT_TRUE(write_record(vault_entry(), record_json(after)));
  const RecordLookup read = read_record(vault_entry());
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(read));
  EXPECT_EQ(std::get<SharedRecord>(read).refresh_token, "after-refresh-0123456789");
}

// Whichever call the kill cuts (opening the session, the search, the secret's
// transfer, the store), a read answers the record or a store error, and a
// write either is done or leaves the old record.
TEST(KeyringDaemonDeath, AtAnyMomentNothingIsReportedAbsentOrLost) {
  const SharedRecord before = record_of("before-refresh-0123456789");
  const SharedRecord during = record_of("during-refresh-0123456789");
  int cut_reads = 0, cut_writes = 0;
  for (int delay_us = 0; delay_us <= 12000; delay_us += 1000) {
    ASSERT_TRUE(write_record(vault_entry(), record_json(before)));
    const RecordLookup lookup =
        with_daemon_killed_after(std::chrono::microseconds(delay_us), [] { return read_record(vault_entry()); });
    EXPECT_FALSE(std::holds_alternative<RecordAbsent>(lookup)) << "a read cut after " << delay_us << " us answered absent";
    cut_reads += std::holds_alternative<StoreError>(lookup);
    restart_daemon();

    const Status written = with_daemon_killed_after(std::chrono::microseconds(delay_us),
                                                    [&] { return write_record(vault_entry(), record_json(during)); });
    cut_writes += !written;
    restart_daemon();
    const RecordLookup left = read_record(vault_entry());
    ASSERT_TRUE(std::holds_alternative<SharedRecord>(left))
        << "after a write cut after " << delay_us << " us: "
        << (std::holds_alternative<StoreError>(left) ? std::get<StoreError>(left).text : "absent");
    // A write answered as done is there. One answered as failed may still
    // have been stored, when the daemon died after storing it but before
    // its reply; either way the store holds one whole record, never a mix.
    const std::string& token = std::get<SharedRecord>(left).refresh_token;
    if (written) {
      EXPECT_EQ(token, "during-refresh-0123456789") << "after a write cut after " << delay_us << " us";
    } else {
      EXPECT_TRUE(token == "before-refresh-0123456789" || token == "during-refresh-0123456789")
          << token << " after a write cut after " << delay_us << " us";
    }
  }
  // The sweep is meant to cut operations; one that never did tells nothing.
  EXPECT_GT(cut_reads, 0);
  EXPECT_GT(cut_writes, 0);
}

}  // namespace
}  // namespace orvex::signin
