// Window control on a stand-in window, and the rules of further windows.
#include <gtest/gtest.h>

#include <map>

#include "commands/further_window.h"
#include "commands/window_ctl.h"

namespace orvex {
namespace {

// Records every request; the requests named in `failing` answer an error.
struct FakeWindow {
  // Mutable because the request methods are const, yet each call has to be logged.
  mutable std::vector<std::string> requests;
  std::map<std::string, std::string> failing;

  // Logs before looking for a failure, so a request that answers an error still shows in
  // `requests`; the failing size case below depends on that.
  Status record(std::string request) const {
    requests.push_back(request);
    // The key is the text before the first space: "size 1280.000000x800.000000" fails under
    // "size". With no space, find gives npos and substr keeps the whole request, as for "center".
    const auto name = request.substr(0, request.find(' '));
    if (auto found = failing.find(name); found != failing.end()) return fail(found->second);
    return {};
  }
  Status set_fullscreen(bool on) const { return record(std::string("fullscreen ") + (on ? "on" : "off")); }
  Status unmaximize() const { return record("unmaximize"); }
  Status set_size(webshell::LogicalSize size) const {
    // std::to_string writes a double with six decimals, which is why the expected texts read
    // 1280.000000 and not 1280.
    return record("size " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  Status center() const { return record("center"); }
  Status close() const { return record("close"); }
  Status show() const { return record("show"); }
  Status set_focus() const { return record("focus"); }
  Status set_decorations(bool on) const { return record(std::string("decorations ") + (on ? "on" : "off")); }
  Status maximize() const { return record("maximize"); }
};

using Requests = std::vector<std::string>;

TEST(WindowCtl, EachOpMakesItsRequestsInOrder) {
  // A missing side takes its default of 1280 or 800, and each side is clamped on its own, to
  // 320..7680 and 240..4320. So 1000.5 with no height gives 1000.5x800, and 100x100 becomes
  // 320x240.
  const struct {
    std::string op;
    std::optional<double> width, height;
    Requests requests;
  } cases[] = {
      {"size", {}, {}, {"fullscreen off", "unmaximize", "size 1280.000000x800.000000", "center"}},
      {"size", 100, 100, {"fullscreen off", "unmaximize", "size 320.000000x240.000000", "center"}},
      {"size", 10000, 5000, {"fullscreen off", "unmaximize", "size 7680.000000x4320.000000", "center"}},
      {"size", 1000.5, {}, {"fullscreen off", "unmaximize", "size 1000.500000x800.000000", "center"}},
      {"close", 5, 5, {"close"}},
      {"front", {}, {}, {"show", "focus"}},
      {"framed", {}, {}, {"decorations on"}},
      {"frameless", {}, {}, {"decorations off"}},
      {"maximize", {}, {}, {"maximize"}},
      {"fullscreen", {}, {}, {"fullscreen on"}},
  };
  for (const auto& c : cases) {
    // A new window per case, so the log starts empty and an extra request would show.
    FakeWindow window;
    EXPECT_TRUE(run_window_op(window, c.op, c.width, c.height)) << c.op;
    EXPECT_EQ(window.requests, c.requests) << c.op;
  }
}

TEST(WindowCtl, UnknownOpsTouchNothing) {
  // Ops match by exact text: another letter case or a trailing space makes the name unknown.
  for (const char* op : {"Size", "close ", "", "MAXIMIZE", "minimize"}) {
    FakeWindow window;
    EXPECT_EQ(run_window_op(window, op, {}, {}).error(), "orvex_window_ctl: unknown op") << op;
    EXPECT_TRUE(window.requests.empty()) << op;
  }
}

TEST(WindowCtl, OnlyTheActionsOwnErrorIsTheAnswer) {
  // Errors of the steps around the action are dropped: leaving fullscreen, unmaximizing and
  // centring for "size", showing for "front".
  FakeWindow preparing{.requests = {}, .failing = {{"fullscreen", "a"}, {"unmaximize", "b"}, {"center", "c"}, {"show", "d"}}};
  EXPECT_TRUE(run_window_op(preparing, "size", {}, {}));
  EXPECT_TRUE(run_window_op(preparing, "front", {}, {}));

  FakeWindow sizing{.requests = {}, .failing = {{"size", "window not found"}}};
  EXPECT_EQ(run_window_op(sizing, "size", {}, {}).error(), "window not found");
  // Once the size request fails, no "center" follows.
  EXPECT_EQ(sizing.requests, (Requests{"fullscreen off", "unmaximize", "size 1280.000000x800.000000"}));

  FakeWindow focusing{.requests = {}, .failing = {{"focus", "no focus"}, {"maximize", "no max"}}};
  EXPECT_EQ(run_window_op(focusing, "front", {}, {}).error(), "no focus");
  EXPECT_EQ(run_window_op(focusing, "maximize", {}, {}).error(), "no max");
}

TEST(FurtherWindow, LabelKeepsOnlyAllowedCharacters) {
  // Characters are dropped first and the rest is cut to 48 afterwards: 47 a's, "!!!" and "bcd"
  // give 47 a's and "b", where cutting first would lose the "b". A label with nothing left becomes
  // "orvex-gate", like a missing one.
  const struct {
    std::optional<std::string> label;
    std::string expected;
  } cases[] = {
      {std::nullopt, "orvex-gate"},
      {"", "orvex-gate"},
      {"private-1", "private-1"},
      {" my window! (2)_x-y", "mywindow2_x-y"},
      {std::string(60, 'a'), std::string(48, 'a')},
      {std::string(47, 'a') + "!!!" + "bcd", std::string(47, 'a') + "b"},
      {"پنجره", "orvex-gate"},
      {"٣٤", "orvex-gate"},  // non-ASCII digits are dropped too
      {"main", "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(further_window_label(c.label), c.expected) << c.label.value_or("(none)");
}

TEST(FurtherWindow, SizeDefaultsAndClamps) {
  // The lower limits are 480x360, higher than the 320x240 of window control; defaults and upper
  // limits are the same.
  const struct {
    std::optional<double> width, height;
    double expected_width, expected_height;
  } cases[] = {
      {{}, {}, 1280, 800}, {100, 100, 480, 360}, {9000, 5000, 7680, 4320}, {640.5, 480.25, 640.5, 480.25}};
  for (const auto& c : cases) {
    const auto size = further_window_size(c.width, c.height);
    EXPECT_EQ(size.width, c.expected_width);
    EXPECT_EQ(size.height, c.expected_height);
  }
}

}  // namespace
}  // namespace orvex
