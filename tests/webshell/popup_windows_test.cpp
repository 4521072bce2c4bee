// Windows that pages ask for: a target=_blank link or window.open from a real
// click opens a plain window of the shell's default, on the same session but
// without the page API, closed by window.close() and with the last labelled
// window; one per click, a bounded number at once, web addresses only.
// Clicks go through the display (XTest), so that WebKit sees a real user
// gesture and the shell a real press.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtk/gtk.h>

#include "shell_fixture.h"

// After every other header: Xlib's macros (None, Bool, Status) clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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
    // One click asks for 25 windows; window.open answers before the click ends.
    {"/many",
     {"text/html", std::string(kFill) + "<script>document.addEventListener('click', () => {"
                                        " const answers = [];"
                                        " for (let i = 0; i < 25; ++i) answers.push(window.open('/linked?' + i));"
                                        " window.answered = answers.filter(a => a !== null).length;"
                                        " window.asked = answers.length; });"
                                        "</script><p>click</p>"}},
    // Every click asks for one window, then counts itself.
    {"/per-click",
     {"text/html", std::string(kFill) + "<script>window.clicks = 0; document.addEventListener('click', () => {"
                                        " window.open('/linked?' + (window.clicks + 1)); ++window.clicks; });"
                                        "</script><p>click</p>"}},
    // Every click asks for window.bad, then for a web page.
    {"/schemes",
     {"text/html", std::string(kFill) + "<title>Schemes</title><script>window.clicks = 0;"
                                        " document.addEventListener('click', () => {"
                                        " window.refused = window.open(window.bad); window.open('/linked');"
                                        " ++window.clicks; });</script><p>click</p>"}},
    // Each press of Return on the focused link asks for the linked page.
    {"/keyboard",
     {"text/html", "<a href='/linked' target='_blank'>open</a><script>window.keys = 0;"
                   " document.addEventListener('keyup', () => ++window.keys);</script>"}},
    // Every key-down asks for a window, repeats of a held key included.
    {"/keydown-opens",
     {"text/html", "<script>window.downs = 0; window.repeats = 0; document.addEventListener('keydown', e => {"
                   " ++window.downs; if (e.repeat) ++window.repeats; window.open('/linked?' + window.downs); });"
                   "</script><p>keys</p>"}},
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

// Presses and releases Return through the display, for the focused window.
void press_return() {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "no display for XTest";
  const KeyCode code = XKeysymToKeycode(display, XK_Return);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

// Hands Return to the window's web view as GTK gets it from the display:
// `downs` presses of the key with no release between, as a key held down
// repeats, then its release when asked. The events go to the window itself,
// whichever window has the keyboard (a window that opened may have taken it).
// Without `stamped` they carry no time, as events made inside a process do.
void hold_return_in(const Window& window, int downs, bool release, bool stamped = true) {
  ASSERT_TRUE(window.with_native_webview([&](void* native) {
    GtkWidget* view = GTK_WIDGET(native);
    GdkWindow* target = gtk_widget_get_window(gtk_widget_get_toplevel(view));
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    GdkKeymapKey* keys = nullptr;
    gint found = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(view)), GDK_KEY_Return,
                                      &keys, &found);
    const guint16 code = found > 0 ? static_cast<guint16>(keys[0].keycode) : 36;
    g_free(keys);
    // Each event at a time of its own, as the display stamps them.
    static guint32 time = 1000;
    const auto send = [&](GdkEventType type) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(target));
      event->key.time = stamped ? time += 40 : GDK_CURRENT_TIME;
      event->key.keyval = GDK_KEY_Return;
      event->key.hardware_keycode = code;
      gdk_event_set_device(event, keyboard);
      gtk_main_do_event(event);
      gdk_event_free(event);
    };
    for (int i = 0; i < downs; ++i) send(GDK_KEY_PRESS);
    if (release) send(GDK_KEY_RELEASE);
  }));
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

// Waits until the page's click handler has run `count` times in all.
bool clicked(const Window& window, int count) {
  return testing::spin_until([&] { return evaluated(window, "return window.clicks;") == count; });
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

// window.open is a synchronous round trip to the shell, so when the handler
// has finished, every request it made has been answered.
TEST(PopupWindows, OneClickOpensOneWindowHoweverManyThePageAsksFor) {
  PageServer server(kPages);
  ShellSetup setup;
  bool asked = false, linked = false;
  std::size_t windows = 0;
  Json answered;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_remote(app, server, "/many");
    click_centre(main);
    asked = testing::spin_until([&] { return evaluated(main, "return window.asked ?? 0;") == 25; });
    windows = testing::page_opened_windows(app).size();
    answered = evaluated(main, "return window.answered;");
    linked = windows == 1 && wait_linked_window(app).has_value();
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(asked) << "the click handler did not run";
  EXPECT_EQ(windows, 1u);
  EXPECT_TRUE(linked);
  EXPECT_EQ(answered, 0) << "window.open answered a window";
}

// The bound counts the windows open at once, whichever page opened them.
TEST(PopupWindows, WindowsOpenedClickByClickStopAtTwentyUntilOneCloses) {
  PageServer server(kPages);
  ShellSetup setup;
  Result<void> above;  // not Status: Xlib defines it as a macro
  std::vector<std::size_t> open_after_click;
  bool closed_one = false;
  std::size_t after_closing = 0;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_remote(app, server, "/per-click");
    above = testing::keep_above(main);  // the windows it opens do not take its clicks
    if (!above) return;
    for (int click = 1; click <= 25; ++click) {
      click_centre(main);
      if (!clicked(main, click)) return;
      open_after_click.push_back(testing::page_opened_windows(app).size());
    }
    auto popups = testing::page_opened_windows(app);
    (void)testing::evaluate_in_view_now(popups.front().webview, "window.close(); return true;");
    closed_one = testing::spin_until([&] { return testing::page_opened_windows(app).size() == popups.size() - 1; });
    click_centre(main);
    if (clicked(main, 26)) after_closing = testing::page_opened_windows(app).size();
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(above) << above.error();
  std::vector<std::size_t> expected;
  for (std::size_t click = 1; click <= 25; ++click) expected.push_back(std::min<std::size_t>(click, 20));
  EXPECT_EQ(open_after_click, expected);
  EXPECT_TRUE(closed_one);
  EXPECT_EQ(after_closing, 20u) << "a window that closed still counts";
}

// A key press is a press of its own: keyboard users open links as before.
TEST(PopupWindows, ReturnOnALinkOpensItsWindowOncePerPress) {
  PageServer server(kPages);
  ShellSetup setup;
  bool focused = false, first = false, opened = false, second = false;
  std::size_t after_two = 0;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_remote(app, server, "/keyboard");
    if (!testing::keep_above(main)) return;
    // The window that opened may have taken the keyboard: the link gets it back.
    const auto focus_link = [&] {
      return testing::spin_until([&] {
        (void)main.set_focus();
        return evaluated(main, "document.querySelector('a').focus();"
                               " return document.hasFocus() && document.activeElement.tagName === 'A';") == true;
      });
    };
    if (!(focused = focus_link())) return;
    press_return();
    first = testing::spin_until([&] { return evaluated(main, "return window.keys;") == 1; });
    // Once its page shows, the window that opened has had the keyboard, if it
    // takes it, and cannot take it back from under the second press.
    if (!(opened = wait_linked_window(app).has_value())) return;
    if (!(focused = focus_link())) return;
    press_return();
    second = testing::spin_until([&] { return evaluated(main, "return window.keys;") == 2; });
    after_two = testing::page_opened_windows(app).size();
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(focused) << "the link did not get the keyboard focus";
  ASSERT_TRUE(first) << "the page did not see the first press";
  ASSERT_TRUE(opened) << "the first press opened no window";
  ASSERT_TRUE(second) << "the page did not see the second press";
  EXPECT_EQ(after_two, 2u);
}

// Holding a key down repeats its press until it is let go; the held key is
// one press of the user's, so it opens one window however often it repeats.
TEST(PopupWindows, AKeyHeldDownOpensOneWindowHoweverOftenItRepeats) {
  PageServer server(kPages);
  ShellSetup setup;
  bool repeated = false, opened = false, pressed_again = false;
  std::size_t after_hold = 0, after_next_press = 0;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_remote(app, server, "/keydown-opens");
    if (!testing::spin_until([&] { return evaluated(main, "return document.readyState;") == "complete"; })) return;
    hold_return_in(main, 6, true);
    repeated = testing::spin_until([&] { return evaluated(main, "return [window.downs, window.repeats];") ==
                                                Json::parse("[6,5]"); });
    opened = testing::spin_until([&] { return !testing::page_opened_windows(app).empty(); });
    // Windows that the repeats asked for would be open by now.
    testing::spin_until([] { return false; }, std::chrono::milliseconds(500));
    after_hold = testing::page_opened_windows(app).size();
    // Let go, the key is pressed anew: a press of its own.
    hold_return_in(main, 1, true);
    pressed_again = testing::spin_until([&] { return testing::page_opened_windows(app).size() == 2; });
    after_next_press = testing::page_opened_windows(app).size();
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(repeated) << "the page did not see the held key repeat";
  ASSERT_TRUE(opened);
  EXPECT_EQ(after_hold, 1u);
  EXPECT_TRUE(pressed_again);
  EXPECT_EQ(after_next_press, 2u);
}

// Key events without a time cannot be told from one another: each press
// counts, however alike two of them are.
TEST(PopupWindows, KeyPressesWithoutATimeEachOpenAWindow) {
  PageServer server(kPages);
  ShellSetup setup;
  bool first = false, second = false;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_remote(app, server, "/keydown-opens");
    if (!testing::spin_until([&] { return evaluated(main, "return document.readyState;") == "complete"; })) return;
    hold_return_in(main, 1, true, false);
    first = testing::spin_until([&] { return testing::page_opened_windows(app).size() == 1; });
    hold_return_in(main, 1, true, false);
    second = testing::spin_until([&] { return testing::page_opened_windows(app).size() == 2; });
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second) << "the second press was taken for a copy of the first";
}

// A refused address opens nothing and leaves the click's one window to the
// web page the handler asks for next; the opener stays where it was.
TEST(PopupWindows, OnlyWebAddressesOpenAndTheOpenerGoesOnWorking) {
  const std::filesystem::path local =
      std::filesystem::temp_directory_path() / ("popup-local-page-" + std::to_string(getpid()) + ".html");
  std::ofstream(local) << "<!doctype html><title>Local file</title><script>document.title = 'Local script ran';</script>";
  PageServer server(kPages);
  ShellSetup setup;
  const std::vector<std::string> refused{"file://" + local.string(), "data:text/html,<title>Data page</title>",
                                         "javascript:'<title>Script page</title>'"};
  std::map<std::string, std::string> seen;  // by address: what opened, what the opener answers
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_remote(app, server, "/schemes");
    if (!testing::keep_above(main)) return;
    int clicks = 0;
    for (const std::string& address : refused) {
      (void)evaluated(main, "window.bad = " + Json(address).dump() + "; return true;");
      click_centre(main);
      if (!clicked(main, ++clicks)) return;
      std::string& outcome = seen[address];
      outcome = "windows " + std::to_string(testing::page_opened_windows(app).size());
      auto popup = wait_linked_window(app);
      outcome += popup ? ", linked page" : ", no linked page";
      outcome += ", opener " + evaluated(main, "return [window.refused, document.title, 6 * 7];").dump();
      for (const auto& window : testing::page_opened_windows(app))
        (void)testing::evaluate_in_view_now(window.webview, "window.close(); return true;");
      if (!page_opened_windows_close(app)) return;
    }
  });
  ASSERT_TRUE(ran) << ran.error();
  std::filesystem::remove(local);
  for (const std::string& address : refused)
    EXPECT_EQ(seen[address], "windows 1, linked page, opener [null,\"Schemes\",42]") << address;
}

}  // namespace
}  // namespace orvex::webshell::test
