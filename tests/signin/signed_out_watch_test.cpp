// The signed-out-elsewhere watch on a real main window: which markers cause a
// reaction, what a reaction does, the focus hook, a start address that does
// not parse, and the watcher thread's rhythm and end.
#include "signin/signed_out_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "local_http_server.h"
#include "shell_fixture.h"
#include "signin/app_signin.h"

namespace orvex::signin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace shell = webshell::test;
using orvex::testing::HttpReply;
using orvex::testing::LocalHttpServer;

constexpr const char* reaction_line =
    "[orvex-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

class SignedOutWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvex-watch-test.XXXXXX").string();
    directory_ = ::mkdtemp(pattern.data());
    ::setenv("ORVEX_SIGNIN_DIR", directory_.c_str(), 1);
    last_signed_out_at().store(0);
    setup_.raw_assets["/index.html"] = "<!doctype html><p>other window</p>";
  }
  void TearDown() override { fs::remove_all(directory_); }

  void write_marker(const std::string& content) { std::ofstream(directory_ / "signed-out-at") << content; }

  // The main window on the start page, with a cookie of the page's.
  webshell::Window open_main(webshell::App& app) {
    webshell::Window main = shell::open_window(app, "main", webshell::WindowUrl::external(start_));
    EXPECT_EQ(shell::evaluated(main, "document.cookie = 'sid=1'; return document.cookie;"), "sid=1");
    return main;
  }

  int start_loads() const {
    const auto seen = server_.requests();
    return static_cast<int>(std::count(seen.begin(), seen.end(), "/start"));
  }

  // True once the page is loaded again and its cookie is gone.
  static bool cookie_cleared(const webshell::Window& main) {
    return webshell::testing::spin_until([&] { return shell::evaluated(main, "return document.cookie;") == ""; },
                                         10s);
  }

  // Turns the loop for a while, so that a wrong navigation would show.
  static void settle() {
    webshell::testing::spin_until([] { return false; }, 500ms);
  }

  // One check, with what it wrote to standard error.
  static std::pair<bool, std::string> check(const webshell::Window& main, const std::string& start) {
    ::testing::internal::CaptureStderr();
    const bool go_on = check_signed_out_elsewhere(main, start);
    return {go_on, ::testing::internal::GetCapturedStderr()};
  }

  fs::path directory_;
  LocalHttpServer server_{[](const std::string&) { return HttpReply{200, "text/html", "<!doctype html>start"}; }};
  std::string start_ = server_.origin() + "/start";
  shell::ShellSetup setup_;
};

TEST_F(SignedOutWatch, OnlyANewerMarkerCausesOneReaction) {
  auto ran = shell::run_shell(setup_, [&](webshell::App& app) {
    webshell::Window main = open_main(app);
    ASSERT_EQ(start_loads(), 1);
    last_signed_out_at().store(100);
    // Equal, lower, and no marker at all (reads as 0): nothing happens.
    for (const char* content : {"100\n", "50\n", ""}) {
      SCOPED_TRACE(content);
      if (*content) {
        write_marker(content);
      } else {
        fs::remove(directory_ / "signed-out-at");
      }
      EXPECT_EQ(check(main, start_), (std::pair<bool, std::string>{true, ""}));
      EXPECT_EQ(last_signed_out_at().load(), 100);
    }
    settle();
    EXPECT_EQ(start_loads(), 1);
    EXPECT_EQ(shell::evaluated(main, "return document.cookie;"), "sid=1");

    // One millisecond newer: one line, the cookies cleared, back to the start.
    write_marker("101\n");
    EXPECT_EQ(check(main, start_), (std::pair<bool, std::string>{true, reaction_line}));
    EXPECT_EQ(last_signed_out_at().load(), 101);
    EXPECT_TRUE(webshell::testing::spin_until([&] { return start_loads() == 2; }, 10s));
    EXPECT_TRUE(cookie_cleared(main));
    // The same marker again: nothing more.
    EXPECT_EQ(check(main, start_), (std::pair<bool, std::string>{true, ""}));
    settle();
    EXPECT_EQ(start_loads(), 2);
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(SignedOutWatch, FocusGainedChecksAndOtherEventsDoNot) {
  auto ran = shell::run_shell(setup_, [&](webshell::App& app) {
    const WatchTarget target{open_main(app), start_};
    write_marker("200\n");
    ::testing::internal::CaptureStderr();
    signout_focus_hook(target, {webshell::WindowEventKind::Unfocused});
    signout_focus_hook(target, {webshell::WindowEventKind::Destroyed});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(last_signed_out_at().load(), 0);

    ::testing::internal::CaptureStderr();
    signout_focus_hook(target, {webshell::WindowEventKind::Focused});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), reaction_line);
    EXPECT_EQ(last_signed_out_at().load(), 200);
    EXPECT_TRUE(webshell::testing::spin_until([&] { return start_loads() == 2; }, 10s));
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(SignedOutWatch, AStartAddressThatDoesNotParseClearsAndStays) {
  auto ran = shell::run_shell(setup_, [&](webshell::App& app) {
    webshell::Window main = open_main(app);
    write_marker("300\n");
    EXPECT_EQ(check(main, "not an address"), (std::pair<bool, std::string>{true, reaction_line}));
    EXPECT_EQ(last_signed_out_at().load(), 300);
    EXPECT_TRUE(cookie_cleared(main));
    settle();
    EXPECT_EQ(start_loads(), 1);
  });
  ASSERT_TRUE(ran) << ran.error();
}

TEST_F(SignedOutWatch, TheWatcherFirstChecksAfterOneAndAHalfSecondsAndEndsWithTheWindow) {
  auto ran = shell::run_shell(setup_, [&](webshell::App& app) {
    // A second window keeps the loop running once the main window is closed.
    shell::open_window(app, "other", webshell::WindowUrl::local("index.html"));
    webshell::Window main = open_main(app);
    write_marker("400\n");
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const auto started = std::chrono::steady_clock::now();
    std::thread watcher([ended, target = WatchTarget{main, start_}] {
      signin_watcher(target);
      *ended = true;
    });
    ASSERT_TRUE(webshell::testing::spin_until([&] { return start_loads() == 2; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_EQ(last_signed_out_at().load(), 400);

    ASSERT_TRUE(main.close());
    const bool watcher_ended = webshell::testing::spin_until([&] { return ended->load(); }, 10s);
    EXPECT_TRUE(watcher_ended) << "the watcher goes on after the main window closed";
    if (watcher_ended) {
      watcher.join();
    } else {
      watcher.detach();
    }
    EXPECT_FALSE(check(main, start_).first);
  });
  ASSERT_TRUE(ran) << ran.error();
}

}  // namespace
}  // namespace orvex::signin
