// Windows and the event loop: labels, requests from workers, the loop's end,
// managed state and a failing setup hook.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "shell_fixture.h"

namespace orvex::webshell::test {
namespace {

// Opens real windows and checks what can be observed from outside: returned results, events,
// answers to page queries and the loop's exit code. Some tests hand a body to run_shell, which
// ends the loop when the body returns. Those about the loop's end, the setup hook or the context
// fill a Builder and call run themselves. Results are gathered in locals captured by reference and
// mostly checked after the run. Effects that arrive later are awaited by spinning the loop, since
// blocking its thread would hold them up.
constexpr const char* kPage = "<!doctype html><p>window</p>";

// Only describes a window. Tests pass it to build_window when they need the result of building
// itself, including a refusal.
WindowSpec local_spec(std::string label) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.url = WindowUrl::local("index.html");
  return spec;
}

// The page is given uncompressed here, while tests that fill a Builder must compress it
// themselves. The key needs its leading slash, although the window's address is written without
// one.
ShellSetup local_pages() {
  ShellSetup setup;
  setup.raw_assets["/index.html"] = kPage;
  return setup;
}

TEST(Windows, ALabelInUseIsRefusedAndWindowsAreFoundByLabel) {
  ShellSetup setup = local_pages();
  // Starts as a failure with its own text, so a body that never ran shows up in the error
  // comparison.
  Result<Window> again = fail("not run");
  std::vector<std::string> labels;
  // Both start at the value that fails the test, so they pass only if the lookups really ran.
  bool found = false, missing = true;
  auto ran = run_shell(setup, [&](App& app) {
    open_window(app, "main", WindowUrl::local("index.html"));
    open_window(app, "other", WindowUrl::local("index.html"));
    // The label is taken at this point. The list read next must still hold just the two earlier
    // windows, in the order they were opened.
    again = app.build_window(local_spec("main"));
    for (const Window& window : app.windows()) labels.push_back(window.label());
    found = app.window("other").has_value();
    missing = app.window("nobody").has_value();
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window labelled \"main\" already exists");
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "other"}));
  EXPECT_TRUE(found);
  EXPECT_FALSE(missing);
}

TEST(Windows, RequestsFromAWorkerRunInTheOrderSent) {
  ShellSetup setup = local_pages();
  std::vector<int> order;
  Json title;
  std::string worker_url;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::local("index.html"));
    std::thread worker([&] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(main.set_title("title " + std::to_string(i)));
        // The number is captured by value because the worker's loop moves on, while the list is
        // captured by reference and outlives the run.
        EXPECT_TRUE(main.with_native_webview([&order, i](void* native) {
          EXPECT_NE(native, nullptr);
          order.push_back(i);
        }));
      }
      // Asked after all 200 rounds. The fallback text is not empty, so a failed query also ends
      // the wait below and then shows in the final comparison.
      worker_url = main.url().value_or("failed");
    });
    ASSERT_TRUE(testing::spin_until([&] { return !worker_url.empty(); }));
    // Joining blocks the loop's own thread, so it comes only after the loop has been turned for
    // the worker's requests.
    worker.join();
    // Reads the title back through the page. Getting "title 199" shows that the last of the 200
    // requests had the final word.
    title = settle(main, "__ORVEX_SHELL__.invoke('plugin:window|title')");
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(title, Json::parse(R"({"ok":"title 199"})"));
  EXPECT_EQ(worker_url, "orvex://localhost/index.html");
}

TEST(Windows, TheLoopEndsWhenTheLastWindowCloses) {
  ShellSetup setup = local_pages();
  std::vector<std::string> destroyed;
  // Keeps a handle beyond the run, to check how requests behave once the loop is gone.
  std::optional<Window> kept;
  Builder builder;
  builder.context.assets["/index.html"] = brotli_compress(kPage);
  builder.context.permissions = [](auto, auto, auto, const CallOrigin&) { return true; };
  builder.setup = [&](App& app) {
    for (const char* label : {"one", "two"}) {
      auto window = app.build_window(local_spec(label));
      if (!window) return Status(fail(window.error()));
      // The label points to a string literal, so copying the pointer into the handler is enough
      // for it to stay valid after this round.
      window->on_event([&destroyed, label](const WindowEvent& event) {
        if (event.kind == WindowEventKind::Destroyed) destroyed.push_back(label);
      });
      kept = *window;
    }
    // Closed from a worker once the loop runs; nothing asks the loop to exit.
    std::thread([app] {
      // The detached thread holds its own copy of the app handle, not a reference to the hook's
      // argument.
      for (const Window& window : app.windows()) EXPECT_TRUE(window.close());
    }).detach();
    return Status();
  };
  auto ran = run(std::move(builder));
  ASSERT_TRUE(ran) << ran.error();
  // No exit was requested, so 0 is the code of a loop that ended because its last window closed.
  EXPECT_EQ(*ran, 0);
  EXPECT_EQ(destroyed, (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(kept);
  // A handle may outlive its loop: the request and the post below then report failure.
  EXPECT_FALSE(kept->show());
  EXPECT_FALSE(kept->app().post([] {}));
}

TEST(Windows, AnExitRequestFromAnyThreadEndsTheLoopWithItsCode) {
  Builder builder;
  builder.context.assets["/index.html"] = brotli_compress(kPage);
  builder.setup = [](App& app) {
    auto window = app.build_window(local_spec("main"));
    if (!window) return Status(fail(window.error()));
    // Nothing makes this thread wait until the loop has started, so the exit code has to come
    // through whether the request arrives before or after that.
    std::thread([app] { app.request_exit(7); }).detach();
    return Status();
  };
  auto ran = run(std::move(builder));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, 7);
}

TEST(Windows, AThreadCanWaitForTheLoopToEnd) {
  Builder builder;
  builder.context.assets["/index.html"] = brotli_compress(kPage);
  // Holds the answers of two waits: one while the loop is still running, one after the exit
  // request.
  std::promise<std::pair<bool, bool>> waited;
  std::optional<App> kept;
  builder.setup = [&](App& app) {
    auto window = app.build_window(local_spec("main"));
    if (!window) return Status(fail(window.error()));
    kept = app;
    std::thread([app, &waited] {
      // Nothing has asked for an exit yet, so this wait runs out after 300 ms and answers false.
      const bool before = app.wait_for_loop_end(std::chrono::milliseconds(300));
      app.request_exit(0);
      waited.set_value({before, app.wait_for_loop_end(std::chrono::seconds(10))});
    }).detach();
    return Status();
  };
  auto ran = run(std::move(builder));
  ASSERT_TRUE(ran) << ran.error();
  auto outcome = waited.get_future();
  // The run can return before the worker has stored its answers, so they are awaited here, with a
  // limit.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(outcome.get(), std::make_pair(false, true));
  // Once ended, it answers at once, and an exit request finds no loop.
  EXPECT_TRUE(kept->wait_for_loop_end(std::chrono::milliseconds(0)));
  EXPECT_FALSE(kept->request_exit(0));
}

TEST(Windows, FocusGainedIsAWindowEvent) {
  ShellSetup setup = local_pages();
  std::vector<WindowEventKind> events;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::local("index.html"));
    Window other = open_window(app, "other", WindowUrl::local("index.html"));
    // Registered after both windows have loaded, so events from opening them are not recorded.
    main.on_event([&](const WindowEvent& event) { events.push_back(event.kind); });
    ASSERT_TRUE(other.set_focus());
    // The condition is never true, so this just runs the loop for 300 ms. That gives the focus
    // time to move to the other window, so that asking for it back is a real change.
    testing::spin_until([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_TRUE(main.set_focus());
    EXPECT_TRUE(testing::spin_until([&] {
      return std::find(events.begin(), events.end(), WindowEventKind::Focused) != events.end();
    }));
  });
  ASSERT_TRUE(ran) << ran.error();
}

// Window requests as the window control command makes them, read back
// through the page's window queries once the window manager has acted.
TEST(Windows, WindowRequestsChangeTheNativeWindow) {
  ShellSetup setup = local_pages();
  std::vector<std::string> failures;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::local("index.html"));
    // The window manager acts some time after a request returns, so the query is repeated until
    // the expected value appears. A miss is recorded by name and the remaining steps still run.
    auto reaches = [&](const char* what, const char* query, Json expected) {
      bool held = testing::spin_until(
          [&] { return settle(main, std::string("__ORVEX_SHELL__.invoke('") + query + "')")["ok"] == expected; },
          std::chrono::seconds(10));
      if (!held) failures.push_back(what);
    };
    // The request is stored as a function, so building the table changes nothing and each request
    // is sent in its turn.
    struct Step {
      const char* what;
      std::function<Status()> request;
      const char* query;
      Json expected;
    };
    // The order matters, since all steps act on one window. Maximizing and fullscreen are undone
    // before the size is set, and the hidden window is shown again before the title step.
    const std::vector<Step> steps{
        {"maximize", [&] { return main.maximize(); }, "plugin:window|is_maximized", true},
        {"unmaximize", [&] { return main.unmaximize(); }, "plugin:window|is_maximized", false},
        {"fullscreen on", [&] { return main.set_fullscreen(true); }, "plugin:window|is_fullscreen", true},
        {"fullscreen off", [&] { return main.set_fullscreen(false); }, "plugin:window|is_fullscreen", false},
        {"size", [&] { return main.set_size({800, 500}); }, "plugin:window|inner_size",
         Json{{"width", 800}, {"height", 500}}},
        {"frameless", [&] { return main.set_decorations(false); }, "plugin:window|is_decorated", false},
        {"framed", [&] { return main.set_decorations(true); }, "plugin:window|is_decorated", true},
        {"hide", [&] { return main.hide(); }, "plugin:window|is_visible", false},
        {"show", [&] { return main.show(); }, "plugin:window|is_visible", true},
        {"title", [&] { return main.set_title("renamed"); }, "plugin:window|title", "renamed"},
    };
    for (const Step& step : steps) {
      // A refused request is noted and its state is still polled, so one step can add two entries.
      if (!step.request()) failures.push_back(std::string(step.what) + ": request refused");
      reaches(step.what, step.query, step.expected);
    }
    // A width of zero is refused at once, even though the height is valid.
    EXPECT_FALSE(main.set_size({0, 10}));

    // Resize and centre in one go, as the window control command does.
    ASSERT_TRUE(main.set_size({600, 400}));
    // Sent without waiting for the new size to take effect, so the final position must still fit
    // 600 by 400 and not the earlier size.
    ASSERT_TRUE(main.center());
    bool centred = testing::spin_until(
        [&] {
          Json inner = settle(main, "__ORVEX_SHELL__.invoke('plugin:window|inner_size')")["ok"];
          // Until the new size has arrived the position says nothing, so the poll goes on.
          if (inner != Json{{"width", 600}, {"height", 400}}) return false;
          Json size = settle(main, "__ORVEX_SHELL__.invoke('plugin:window|outer_size')")["ok"];
          Json at = settle(main, "__ORVEX_SHELL__.invoke('plugin:window|outer_position')")["ok"];
          Json monitor = settle(main, "__ORVEX_SHELL__.invoke('plugin:window|current_monitor')")["ok"];
          // A rejected query has no "ok" value and reads as null. Trying again avoids taking
          // numbers from it.
          if (!size.is_object() || !at.is_object() || !monitor.is_object()) return false;
          Json area = monitor["workArea"];
          // Centres the outer size in the monitor's work area, which need not start at zero. With
          // an area 1000 wide starting at 100 and a window 600 wide, x is 100 + (1000 - 600) / 2 =
          // 300.
          double x = area["position"]["x"].get<double>() +
                     (area["size"]["width"].get<double>() - size["width"].get<double>()) / 2;
          double y = area["position"]["y"].get<double>() +
                     (area["size"]["height"].get<double>() - size["height"].get<double>()) / 2;
          // Two units of slack absorb rounding, such as the half unit that an odd difference in
          // width leaves.
          return std::abs(at["x"].get<double>() - x) <= 2 && std::abs(at["y"].get<double>() - y) <= 2;
        },
        std::chrono::seconds(10));
    if (!centred) failures.push_back("size then centre");
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

// What the page shows plays no part; the tests run their own scripts in it.
constexpr const char* kStoringPage = "<!doctype html><p>store</p>";

TEST(Windows, ClearingBrowsingDataForgetsCookiesAndStorageBeforeItsFollowUpRuns) {
  PageServer server({{"/page.html", {"text/html", kStoringPage}}});
  ShellSetup setup;
  Json before, after;
  auto ran = run_shell(setup, [&](App& app) {
    std::string page = server.address("/page.html");
    Window main = open_window(app, "main", WindowUrl::external(page));
    const std::string store = "document.cookie = 'kept=1; max-age=3600'; localStorage.setItem('kept', '1'); return true;";
    const std::string read = "return [document.cookie, localStorage.getItem('kept')];";
    evaluated(main, store);
    // Loading the page anew shows that both values outlast a document. Without this step, their
    // absence later would not prove that clearing removed them.
    ASSERT_TRUE(navigate_and_wait(main, page));
    before = evaluated(main, read);
    bool cleared = false;
    // Success here only means the request was accepted. The callback reports that the clearing is
    // done.
    ASSERT_TRUE(main.clear_browsing_data([&] { cleared = true; }));
    testing::spin_until([&] { return cleared; });
    // The first document after the clearing has finished sees none of it.
    ASSERT_TRUE(navigate_and_wait(main, page));
    after = evaluated(main, read);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(before, Json::parse(R"(["kept=1","1"])"));
  // With no cookies the page reads an empty string, while a missing storage item reads as null.
  EXPECT_EQ(after, Json::parse(R"(["",null])"));
}

TEST(Windows, WindowsWithoutAnIconOfTheirOwnGetTheDefaultIcon) {
  // 2 x 2 pixels with distinct bytes, and a 1 x 1 icon of a window's own.
  static const std::uint8_t kDefault[16] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 6};
  // One pixel of four bytes. Both arrays are static, so the bytes outlast the icons and the runs
  // that use them.
  static const std::uint8_t kOwn[4] = {1, 2, 3, 4};
  Builder builder;
  builder.context.assets["/index.html"] = brotli_compress(kPage);
  builder.context.default_icon = Icon{2, 2, kDefault};
  std::vector<Result<testing::IconPixels>> icons;
  builder.setup = [&](App& app) {
    WindowSpec plain = local_spec("plain");
    WindowSpec own = local_spec("own");
    own.icon = Icon{1, 1, kOwn};
    // The references let the loop work on the two specs themselves; a plain list would copy them.
    for (WindowSpec& spec : {std::ref(plain), std::ref(own)}) {
      auto window = app.build_window(spec);
      if (!window) return Status(fail(window.error()));
      icons.push_back(testing::window_icon(*window));
    }
    // Asked for inside the hook, so the run ends without any window being closed.
    app.request_exit(0);
    return Status();
  };
  auto ran = run(std::move(builder));
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(icons.size(), 2u);
  ASSERT_TRUE(icons[0]) << icons[0].error();
  EXPECT_EQ(icons[0]->width, 2);
  // The length is explicit because the pixels contain zero bytes. Distinct bytes would reveal
  // swapped channels, and the pixel with alpha 0 must keep its colour.
  EXPECT_EQ(icons[0]->rgba, std::string(reinterpret_cast<const char*>(kDefault), 16));
  ASSERT_TRUE(icons[1]) << icons[1].error();
  EXPECT_EQ(icons[1]->rgba, std::string(reinterpret_cast<const char*>(kOwn), 4));
}

// The next run of a test that stores cookies starts from an empty store.
void clear_and_wait(const Window& window) {
  bool cleared = false;
  // The assertion macros return from this helper only, so a failure is recorded but the calling
  // test carries on.
  ASSERT_TRUE(window.clear_browsing_data([&] { cleared = true; }));
  ASSERT_TRUE(testing::spin_until([&] { return cleared; }));
}

TEST(Windows, CookiesOutliveTheRun) {
  // One server spans both runs, so the second run opens the same address as the first.
  PageServer server({{"/page.html", {"text/html", kStoringPage}}});
  std::string page = server.address("/page.html");
  ShellSetup setup;
  Json written;
  auto first = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::external(page));
    // The max-age makes the cookie a lasting one; without it, it would be a session cookie and
    // could not be expected in the second run.
    written = evaluated(main, "document.cookie = 'lasting=1; max-age=3600'; return true;");
  });
  ASSERT_TRUE(first) << first.error();
  // A failed script yields an error text instead of true, so the test stops here and does not
  // blame the second run.
  ASSERT_EQ(written, Json(true));
  Json cookies;
  auto second = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::external(page));
    cookies = evaluated(main, "return document.cookie;");
    // Must follow the read above, or it would remove the cookie that the test is looking for.
    clear_and_wait(main);
  });
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(cookies, "lasting=1");
}

// Its type is the key under which the state is stored and found.
struct Counter {
  int value = 0;
};

TEST(Windows, ManagedStateIsRegisteredOnceByType) {
  ShellSetup setup = local_pages();
  setup.handler = [](Request& request) {
    auto counter = request_state<Counter>(request);
    if (!counter) {
      request.reply.reject(counter.error());
      // The call has been answered, even if by a rejection, so the handler reports it as taken.
      return true;
    }
    // No double was ever registered, so this lookup fails and its error text goes into the answer.
    auto missing = request_state<double>(request);
    request.reply.resolve({{"value", ++(*counter)->value}, {"missing", missing ? "" : missing.error()}});
    return true;
  };
  bool first = false, second = true;
  Json answer;
  auto ran = run_shell(setup, [&](App& app) {
    first = app.manage(std::make_shared<Counter>());
    // A second object of the same type is refused. The count checked later comes from the first.
    second = app.manage(std::make_shared<Counter>());
    Window main = open_window(app, "main", WindowUrl::local("index.html"));
    settle(main, "__ORVEX_SHELL__.invoke('count')");
    // The earlier call raised the counter to 1, so 2 here shows that both requests reached the
    // same object.
    answer = settle(main, "__ORVEX_SHELL__.invoke('count')");
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(answer["ok"]["value"], 2);
  EXPECT_TRUE(answer["ok"]["missing"].get<std::string>().starts_with("state not managed: ")) << answer;
}

TEST(WindowsDeathTest, AFailedSetupHookEndsTheProcessWithItsText) {
  // In this style the child process starts the test program afresh and runs just this test, so it
  // does not depend on threads left by earlier ones.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement must end the process with a failure, and the text must appear on its standard
  // error. A run that merely returned an error would not pass.
  EXPECT_DEATH(
      {
        Builder builder;
        builder.setup = [](App&) { return Status(fail("no main window today")); };
        (void)run(std::move(builder));
      },
      "no main window today");
}

}  // namespace
}  // namespace orvex::webshell::test
