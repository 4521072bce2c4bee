// Windows that pages ask for: a target=_blank link or window.open from a real
// click opens a plain window of the shell's default, on the same session but
// without the page API, closed by window.close() and with the last labelled
// window. Clicks go through the display (XTest), so that WebKit sees
// a real user gesture.
#include <gtest/gtest.h>

#include "shell_fixture.h"

// After every other header: Xlib's macros (None, Bool, Status) clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvex::webshell::test {
namespace {

// Every page fills its window, so that a click at the centre lands on it.
constexpr const char* kFill = "<style>html,body{margin:0;height:100%}a{position:fixed;inset:0}</style>";

const std::map<std::string, PageServer::Page> kPages{
    {"/link",
     {"text/html", std::string(kFill) + "<script>document.cookie = 'session=kept';</script>"
                                        "<a href='/linked' target='_blank'>open</a>"}},
    {"/script",
     {"text/html", std::string(kFill) + "<script>document.addEventListener('click', () => {"
                                        " window.child = window.open('/linked', '', 'width=500,height=400'); });"
                                        "</script><p>click</p>"}},
    // Opens at load, with no user gesture.
    {"/at-load",
     {"text/html", std::string(kFill) + "<script>window.openedAtLoad = window.open('/linked') !== null;</script>"
                                        "<a href='/linked' target='_blank'>open</a>"}},
    {"/linked", {"text/html", "<!doctype html><title>Linked page</title><p>linked</p>"}},
};

// Moves the pointer to the window's centre and clicks the first button there.
void click_centre(const Window& window) {
  std::optional<std::pair<int, int>> at;
  ASSERT_TRUE(testing::spin_until([&] {
    auto centre = testing::screen_centre(window);
    if (centre) at = *centre;
    return centre.ok();
  }));
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "no display for XTest";
  int event = 0, error = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "the display has no XTest";
  XTestFakeMotionEvent(display, -1, at->first, at->second, CurrentTime);
  XSync(display, False);
  testing::spin_until([] { return false; }, std::chrono::milliseconds(200));  // the pointer enters first
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

// Waits for the one page-opened window to show the linked page.
std::optional<testing::PageOpenedWindow> wait_linked_window(const App& app) {
  std::optional<testing::PageOpenedWindow> found;
  testing::spin_until([&] {
    auto windows = testing::page_opened_windows(app);
    if (windows.size() == 1 && windows[0].visible && windows[0].title == "Linked page") found = windows[0];
    return found.has_value();
  });
  return found;
}

bool page_opened_windows_close(const App& app) {
  return testing::spin_until([&] { return testing::page_opened_windows(app).empty(); });
}

// What a page in the window can reach of the shell, and where it is.
const char* kInspect =
    "return { href: location.href, shell: typeof window.__ORVEX_SHELL__,"
    " handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvex_shell),"
    " opener: window.opener ? window.opener.location.pathname : null, cookie: document.cookie };";

Window open_remote(App& app, const PageServer& server, const std::string& path) {
  return open_window(app, "main", WindowUrl::external(server.address(path)));
}

TEST(PopupWindows, ALinkToANewWindowOpensThePageWithoutTheShellAndWindowCloseClosesIt) {
  PageServer server(kPages);
  ShellSetup setup;
  Json seen;
  std::string title;
  bool opened = false, closed = false;
  std::size_t labelled = 0;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_remote(app, server, "/link");
    click_centre(main);
    auto popup = wait_linked_window(app);
    opened = popup.has_value();
    if (!opened) return;
    title = popup->title;
    seen = testing::evaluate_in_view_now(popup->webview, kInspect).value_or("script failed");
    labelled = app.windows().size();
    (void)testing::evaluate_in_view_now(popup->webview, "window.close(); return true;");
    closed = page_opened_windows_close(app);
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(opened) << "no window opened for the link";
  EXPECT_EQ(title, "Linked page");
  EXPECT_EQ(seen["href"], server.address("/linked"));
  EXPECT_EQ(seen["shell"], "undefined");
  EXPECT_EQ(seen["handler"], false);
  EXPECT_EQ(seen["cookie"], "session=kept") << "the window has a session of its own";
  EXPECT_EQ(labelled, 1u) << "a page-opened window is not a labelled window";
  EXPECT_TRUE(closed) << "window.close() left the window open";
}

// WebKit's related view would carry the opener's page API into the new window,
// so the window is the shell's own: the further-window size, and no opener.
TEST(PopupWindows, WindowOpenFromAClickOpensAWindowOfTheShellsOwnWithoutALinkToTheOpener) {
  PageServer server(kPages);
  ShellSetup setup;
  Json seen, child_closed;  // window.open's answer in the opener
  int width = 0, height = 0;
  bool opened = false, closed = false;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_remote(app, server, "/script");
    click_centre(main);
    auto popup = wait_linked_window(app);
    opened = popup.has_value();
    if (!opened) return;
    width = popup->width;
    height = popup->height;
    seen = testing::evaluate_in_view_now(popup->webview, kInspect).value_or("script failed");
    (void)testing::evaluate_in_view_now(popup->webview, "window.close(); return true;");
    closed = page_opened_windows_close(app);
    child_closed = evaluated(main, "return window.child;");
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(opened) << "no window opened for window.open";
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  EXPECT_EQ(seen["shell"], "undefined");
  EXPECT_EQ(seen["handler"], false);
  EXPECT_EQ(seen["opener"], nullptr);
  EXPECT_TRUE(closed);
  EXPECT_EQ(child_closed, nullptr);
}

TEST(PopupWindows, OpenWithoutAGestureOpensNothingAndPageWindowsCloseWithTheLastLabelledWindow) {
  PageServer server(kPages);
  ShellSetup setup;
  Json opened_at_load;
  std::size_t at_load = 99;
  bool opened = false, closed = false;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_remote(app, server, "/at-load");
    opened_at_load = evaluated(main, "return window.openedAtLoad;");
    at_load = testing::page_opened_windows(app).size();
    click_centre(main);
    opened = wait_linked_window(app).has_value();
    (void)main.close();
    closed = page_opened_windows_close(app);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(opened_at_load, false);
  EXPECT_EQ(at_load, 0u);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(closed) << "a page-opened window outlived the last labelled window";
}

}  // namespace
}  // namespace orvex::webshell::test
