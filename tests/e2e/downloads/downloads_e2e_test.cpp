// Downloads never cost the user a file: a second download of one name is
// saved beside the first, and a download that the server cuts off leaves
// only the files that were there before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "standin_client.h"
#include "standin_fixture.h"

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Listing = std::map<std::string, std::string>;  // name -> bytes

// Reads each entry's whole content, so two listings are equal only when both names and bytes
// match. With the error-code overload, a folder that cannot be opened gives an empty listing
// instead of an exception.
Listing list_folder(const fs::path& folder) {
  Listing files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}

// Polls every 100 ms. The last call after the deadline still counts a condition that came true
// during the final sleep.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// The header line takes 18 bytes and the fill makes up the rest: law_bytes('a', 300000) is the
// header and 299982 times 'a'. A size below 18 would cut the header.
std::string law_bytes(char fill, std::size_t size) {
  std::string bytes = "%PDF-1.4 law 1402\n";
  bytes.resize(size, fill);
  return bytes;
}

class Downloads : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // A failed ASSERT in the base's SetUp only returns from that function, so this one has to stop
    // by itself.
    if (HasFatalFailure()) return;
    // The user's download folder, as xdg-user-dirs records it.
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(home && config) << "run under run-e2e";
    folder_ = fs::path(home) / "Downloads";
    fs::create_directories(folder_);
    fs::create_directories(config);
    // The temporary stream closes at the end of the statement, so the entry is written out before
    // a test calls start().
    std::ofstream(fs::path(config) / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder_.string() << "\"\n";

    Route panel;
    panel.prefix = "/app/";
    panel.host = "app.orvex.ir";
    panel.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    panel.body = driver_page();
    ASSERT_TRUE(set_route(standin_, panel));
  }

  void serve_law(const std::string& bytes, const std::string& fault = "") {
    Route file;
    file.path = "/files/law-1402.pdf";
    file.host = "app.orvex.ir";
    file.headers = {{"Content-Type", "application/pdf"},
                    {"Content-Disposition", "attachment; filename=\"law-1402.pdf\""}};
    file.body = bytes;
    file.fault = fault;
    ASSERT_TRUE(set_route(standin_, file));
  }

  // Returns once the page has reported ready, because download_law() needs a running page to take
  // its step.
  void start() {
    auto program = app_executable();
    ASSERT_TRUE(program) << program.error();
    auto child = ChildProcess::start(
        {*program, {}, {{"ORVEX_SHARED_SIGNIN", "0"}, {"ASAN_OPTIONS", "detect_leaks=0"}}, {}, "app"});
    ASSERT_TRUE(child) << child.error();
    app_ = std::move(*child);
    ASSERT_TRUE(wait_result_named(standin_, "main-ready", 60s));
  }

  // The empty download attribute makes the click a download instead of a navigation. The ok answer
  // says only that the click ran, not that the file arrived, so the tests poll the folder
  // afterwards.
  void download_law() {
    auto clicked = run_in_page(standin_, "main",
                               "const a = document.createElement('a'); a.href = '/files/law-1402.pdf';"
                               " a.download = ''; document.body.append(a); a.click(); return true;");
    ASSERT_TRUE(clicked) << clicked.error();
    ASSERT_EQ(*clicked, nlohmann::json::parse(R"({"ok":true})"));
  }

  fs::path folder_;
  std::unique_ptr<ChildProcess> app_;
};

TEST_F(Downloads, TwoDownloadsOfOneNameGiveTwoFilesAndTheFirstStaysAsItWas) {
  // Fill and size both differ, so an overwritten or swapped file cannot pass for the other.
  const std::string first = law_bytes('a', 300000), second = law_bytes('b', 200000);
  serve_law(first);
  start();
  download_law();
  // The first file must be complete under its final name, with nothing beside it, before the route
  // changes.
  ASSERT_TRUE(wait_for([&] { return list_folder(folder_) == Listing{{"law-1402.pdf", first}}; }))
      << list_folder(folder_).size() << " files";

  serve_law(second);  // the newest route answers
  download_law();
  const Listing both{{"law-1402.pdf", first}, {"law-1402 (1).pdf", second}};
  // The lambda runs only when the expectation fails. It lists the folder again, so it may show a
  // later state than the last poll saw.
  EXPECT_TRUE(wait_for([&] { return list_folder(folder_) == both; })) << [&] {
    std::string names;
    for (const auto& [name, bytes] : list_folder(folder_)) names += "'" + name + "' (" + std::to_string(bytes.size()) + ") ";
    return names;
  }();
}

TEST_F(Downloads, ADownloadCutOffByTheServerLeavesOnlyTheFilesThereBefore) {
  // The user's file has the name that the download asks for, so a partial download written over it
  // would show up as changed bytes.
  std::ofstream(folder_ / "law-1402.pdf") << "the copy the user kept";
  const Listing before = list_folder(folder_);
  // Of the 1048576 bytes, about 524288 are sent before the stall, which keeps the download
  // unfinished until the drop.
  serve_law(law_bytes('c', 1 << 20), "stall-body");  // half the body, then nothing
  start();
  download_law();
  // The download has begun once its own file stands beside the user's.
  ASSERT_TRUE(wait_for([&] { return list_folder(folder_).size() > before.size(); }))
      << "the download never started";
  ASSERT_TRUE(control_call(standin_, "POST", "/drop"));  // the server cuts the connection
  // Equality with the earlier listing needs both: the partial file is gone and the user's copy
  // still has its old bytes.
  EXPECT_TRUE(wait_for([&] { return list_folder(folder_) == before; })) << [&] {
    std::string names;
    for (const auto& [name, bytes] : list_folder(folder_)) names += "'" + name + "' (" + std::to_string(bytes.size()) + ") ";
    return names;
  }();
}

}  // namespace
}  // namespace orvex::e2e
