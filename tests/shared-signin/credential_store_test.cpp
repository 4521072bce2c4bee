// The Secret Service store against a real keyring (each run has its own
// D-Bus session and gnome-keyring), and the shared item's layout as other
// programs see it through secret-tool.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "credstore/credstore.h"
#include "keyring_daemons.h"
#include "test_support.h"

namespace orvex::credstore {
namespace {

const Entry kEntry{"ir.orvex.desktop.signin", "shared"};

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

std::string lookup_with_secret_tool() {
  return run("secret-tool lookup service ir.orvex.desktop.signin username shared 2>/dev/null");
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(delete_secret(kEntry).ok()); }
};

TEST_F(CredentialStoreTest, WritesReadsReplacesAndDeletes) {
  auto missing = read_secret(kEntry);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(write_secret(kEntry, "test item", "{\"v\":1}").ok());
  auto first = read_secret(kEntry);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->value_or(""), "{\"v\":1}");

  ASSERT_TRUE(write_secret(kEntry, "test item", "second é").ok());
  EXPECT_EQ(read_secret(kEntry)->value_or(""), "second é");
  EXPECT_EQ(lookup_with_secret_tool(), "second é");

  ASSERT_TRUE(delete_secret(kEntry).ok());
  EXPECT_FALSE(read_secret(kEntry)->has_value());
  EXPECT_TRUE(delete_secret(kEntry).ok()) << "a missing entry counts as removed";
}

TEST_F(CredentialStoreTest, ReadsAnItemThatAnotherProgramStored) {
  run("printf 'from-elsewhere' | secret-tool store --label=other service ir.orvex.desktop.signin username shared");
  auto read = read_secret(kEntry);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->value_or(""), "from-elsewhere");
}

// Another program's item for the entry, with an attribute of its own: the
// write replaces its secret instead of adding a second item beside it.
TEST_F(CredentialStoreTest, WriteReplacesTheSecretOfAnItemStoredElsewhere) {
  run("printf 'old' | secret-tool store --label=other service ir.orvex.desktop.signin username shared "
      "application other");
  ASSERT_TRUE(write_secret(kEntry, "test item", "new").ok());
  EXPECT_EQ(read_secret(kEntry)->value_or(""), "new");
  EXPECT_EQ(run("secret-tool lookup service ir.orvex.desktop.signin username shared application other"), "new");
  const std::string items =
      run("secret-tool search --all service ir.orvex.desktop.signin username shared 2>/dev/null | grep -c '^\\['");
  EXPECT_EQ(items, "1\n");
}

TEST_F(CredentialStoreTest, SecretThatIsNotUtf8IsAStoreErrorNotAbsent) {
  run("printf '\\377\\376' | secret-tool store --label=other service ir.orvex.desktop.signin username shared");
  auto read = read_secret(kEntry);
  EXPECT_FALSE(read.ok());
}

TEST_F(CredentialStoreTest, TooLongSecretIsRefusedAndThePreviousOneStays) {
  ASSERT_TRUE(write_secret(kEntry, "test item", "previous").ok());
  EXPECT_TRUE(write_secret(kEntry, "test item", std::string(1280, 'a')).ok());
  auto refused = write_secret(kEntry, "test item", std::string(1281, 'b'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "credential store: text too long");
  EXPECT_EQ(read_secret(kEntry)->value_or(""), std::string(1280, 'a'));
}

// The daemon keeps every session a process opens for as long as the process
// stays on the bus: reads, writes and removals on several threads at once
// all go through the one session the first operation opened, and each still
// sees the entry as it stands.
TEST_F(CredentialStoreTest, EveryOperationOnEveryThreadSharesOneSession) {
  ASSERT_TRUE(write_secret(kEntry, "test item", "first").ok());
  const int sessions_before = testing_support::secret_service_session_count();
  ASSERT_GT(sessions_before, 0);

  std::atomic<int> wrong_reads = 0;
  std::vector<std::thread> readers;
  for (int thread = 0; thread < 8; ++thread) {
    readers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto read = read_secret(kEntry);
        if (!read.ok() || (read->value_or("") != "first" && read->value_or("") != "second")) ++wrong_reads;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(write_secret(kEntry, "test item", i % 2 ? "first" : "second").ok());
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong_reads, 0) << "reads that failed or answered another text";
  ASSERT_TRUE(write_secret(kEntry, "test item", "last").ok());
  EXPECT_EQ(read_secret(kEntry)->value_or(""), "last");
  ASSERT_TRUE(delete_secret(kEntry).ok());
  EXPECT_FALSE(read_secret(kEntry)->has_value());

  EXPECT_EQ(testing_support::secret_service_session_count(), sessions_before);
}

// The store's calls run in main contexts of their own: none leaves work
// behind for the application's main loop (here, the default context that
// nothing runs), whichever path it takes.
TEST_F(CredentialStoreTest, OperationsLeaveNothingForTheMainLoop) {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_TRUE(write_secret(kEntry, "test item", "created").ok());
  ASSERT_TRUE(write_secret(kEntry, "test item", "replaced").ok());
  EXPECT_EQ(read_secret(kEntry)->value_or(""), "replaced");
  ASSERT_TRUE(delete_secret(kEntry).ok());
  EXPECT_FALSE(read_secret(kEntry)->has_value());
  EXPECT_TRUE(delete_secret(kEntry).ok());
  EXPECT_FALSE(g_main_context_pending(nullptr));
}

// Eight threads making the process's first operations at once open one
// session between them: the others wait for the one being opened. In a
// process of its own, so that no earlier case has opened it yet.
TEST(CredentialStoreFirstUseTest, ThreadsStartingAtOnceOpenOneSession) {
  signin::testing_support::run_own_processes_afresh();
  EXPECT_EXIT(
      {
        const int sessions_before = testing_support::secret_service_session_count();
        std::atomic<int> waiting = 8;
        std::atomic<int> failed_reads = 0;
        std::vector<std::thread> readers;
        for (int thread = 0; thread < 8; ++thread) {
          readers.emplace_back([&] {
            for (--waiting; waiting > 0;) std::this_thread::yield();
            if (!read_secret(kEntry).ok()) ++failed_reads;
          });
        }
        for (auto& reader : readers) reader.join();
        EXPECT_EQ(failed_reads, 0);
        EXPECT_EQ(testing_support::secret_service_session_count(), sessions_before + 1);
        signin::testing_support::end_own_process();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvex::credstore
