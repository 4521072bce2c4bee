// Windows that pages ask for (a target=_blank link, window.open): the shell's
// default opens each in a plain window of its own, on the same web context
// (the same session and cookies). It is no labelled window: its web view has
// a content manager of its own, empty, so its pages get no page API, no
// secret, no application script and no command handler, and App::window()
// never finds it. WebKit's pop-up rule stays: `create` comes only for a
// request WebKit allows, so a script opens a window only from a user gesture.
//
// The window is not WebKit's related view of the opener. WebKit builds a
// related view's page from a copy of the opener's configuration, the
// opener's user content included, whatever content manager the view is
// given: its pages would get the page API with the secret, and their calls
// would reach the opener's command handler and be judged as the opener's.
// So the request is declined and its address opened in a view of our own;
// the page gets no opener, and window.open answers null, as for noopener.
//
// WebKit lets every window.open of one click through, and each window has a
// web process of its own that may open more, so the shell bounds them: one
// pop-up per press (button, key or touch) in the asking web view, and a fixed
// number open at once in the whole application. And because the address is
// loaded through the API, which may open what web content may not (file:
// above all), only web addresses open. A request refused for any of these
// reasons is declined like one WebKit blocks: nothing opens, window.open
// answers null.
#include <algorithm>
#include <cstdio>

#include "shell_internal.h"
#include "url/url.h"

namespace orvex::webshell {
namespace {

using WindowRef = std::shared_ptr<Window::Impl>;

// The size of the application's further windows.
constexpr int kDefaultWidth = 1280, kDefaultHeight = 800;

// Pop-up windows open at once, all openers together.
constexpr std::size_t kMaxOpenPopups = 20;

// Why a request opened nothing; each is written to standard error once.
enum class Refusal : unsigned { address = 1, gesture = 2, bound = 4 };

void log_first_refusal(App::Impl& app, Refusal why) {
  const auto bit = static_cast<unsigned>(why);
  if (app.popup_refusals_logged & bit) return;
  app.popup_refusals_logged |= bit;
  if (why == Refusal::bound)
    std::fprintf(stderr, "webshell: pop-up refused: %zu pop-up windows are open already\n", kMaxOpenPopups);
  else
    std::fprintf(stderr, "webshell: pop-up refused: %s\n",
                 why == Refusal::address ? "only http and https addresses open in a window"
                                         : "one window per click or key press");
}

// http and https, and the empty page. The address is WebKit's serialised
// form; one that the shell's parser does not read is refused.
bool opens_in_popup(const char* address) {
  auto parsed = url::parse(address);
  if (!parsed) return false;
  return parsed->scheme() == "http" || parsed->scheme() == "https" || parsed->href() == "about:blank";
}

// Whether the view has had this key event already: the copy WebKit hands
// back of one the page did not take is the same key at the same time. An
// event without a time (made in a process, not by the display) cannot be
// told from another, so it is never taken for a copy.
bool handed_back(Window::Impl& view, const GdkEventKey& key) {
  if (key.time == GDK_CURRENT_TIME) return false;
  const std::tuple<int, std::uint32_t, std::uint16_t> stamp{key.type, key.time, key.hardware_keycode};
  if (std::ranges::find(view.recent_key_events, stamp) != view.recent_key_events.end()) return true;
  view.recent_key_events[view.next_recent_key_event++ % view.recent_key_events.size()] = stamp;
  return false;
}

// A key's press, unless the key is down already: held down, a key repeats
// its press (with no release between) until it is let go.
bool first_press_of_key(Window::Impl& view, const GdkEventKey& key) {
  if (handed_back(view, key)) return false;
  if (std::ranges::find(view.keys_down, key.hardware_keycode) != view.keys_down.end()) return false;
  view.keys_down.push_back(key.hardware_keycode);
  return true;
}

// The first event of each press only: a double click's second press is a
// press of its own, its 2BUTTON_PRESS is not, nor is a touch's motion, a
// held key's repeat or a key event WebKit hands back.
gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data) {
  Window::Impl& view = *held_window(data);
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_TOUCH_BEGIN ||
      (event->type == GDK_KEY_PRESS && first_press_of_key(view, event->key)))
    ++view.presses;
  return FALSE;  // the page gets the event as before
}

gboolean on_key_release(GtkWidget*, GdkEventKey* key, gpointer data) {
  Window::Impl& view = *held_window(data);
  if (!handed_back(view, *key)) std::erase(view.keys_down, key->hardware_keycode);
  return FALSE;
}

// A key let go while the view has no focus sends its release elsewhere; it
// is down no longer for the view either way.
gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  held_window(data)->keys_down.clear();
  return FALSE;
}

// WebKit sends `create` only for a request it judged a user gesture; the
// press bookkeeping tells one gesture from the next, which WebKit's answer
// does not: every window.open that one click's handlers make is a gesture.
// A request is served by the latest press not used yet; presses do not add
// up, so clicks that opened nothing give a later request no more windows.
bool gesture_unused(const Window::Impl& asking, WebKitNavigationAction* action) {
  return webkit_navigation_action_is_user_gesture(action) && asking.presses != asking.press_of_last_popup;
}

// Why the request opens nothing; none when it opens. An address refused
// does not use up the press, so a handler's next request may still open.
std::optional<Refusal> refusal_of(const App::Impl& app, const Window::Impl& asking, WebKitNavigationAction* action,
                                  const char* address) {
  if (!opens_in_popup(address)) return Refusal::address;
  if (!gesture_unused(asking, action)) return Refusal::gesture;
  if (app.popups.size() >= kMaxOpenPopups) return Refusal::bound;
  return std::nullopt;
}

void on_popup_destroy(GtkWidget*, gpointer data) {
  WindowRef popup = held_window(data);
  popup->alive = false;
  popup->window = nullptr;
  popup->webview = nullptr;
  if (popup->content) g_object_unref(popup->content);
  popup->content = nullptr;
  std::erase(popup->app->popups, popup);
}

void on_title_changed(GObject* view, GParamSpec*, gpointer data) {
  Window::Impl& popup = *held_window(data);
  const gchar* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (popup.window) gtk_window_set_title(popup.window, title ? title : "");
}

// window.close() of the page.
void on_page_close(WebKitWebView*, gpointer data) {
  Window::Impl& popup = *held_window(data);
  if (popup.window) gtk_widget_destroy(GTK_WIDGET(popup.window));
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const WindowRef& asking = held_window(data);
  App::Impl& app = *asking->app;
  {
    std::lock_guard lock(app.mutex);
    if (!app.accepting) return nullptr;
  }
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* address = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!address || !*address) return nullptr;
  if (auto refused = refusal_of(app, *asking, action, address)) {
    log_first_refusal(app, *refused);
    return nullptr;
  }
  asking->press_of_last_popup = asking->presses;

  auto popup = std::make_shared<Window::Impl>();  // no label: not in the window registry
  popup->app = asking->app;
  popup->content = webkit_user_content_manager_new();
  popup->webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                                "user-content-manager", popup->content, nullptr));
  popup->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (app.default_icon) gtk_window_set_icon(popup->window, app.default_icon);
  gtk_window_set_default_size(popup->window, kDefaultWidth, kDefaultHeight);
  gtk_container_add(GTK_CONTAINER(popup->window), GTK_WIDGET(popup->webview));
  app.popups.push_back(popup);

  g_signal_connect_data(popup->window, "destroy", G_CALLBACK(on_popup_destroy), hold_window(popup), release_window,
                        GConnectFlags(0));
  g_signal_connect_data(popup->webview, "notify::title", G_CALLBACK(on_title_changed), hold_window(popup),
                        release_window, GConnectFlags(0));
  g_signal_connect_data(popup->webview, "close", G_CALLBACK(on_page_close), hold_window(popup), release_window,
                        GConnectFlags(0));
  attach_new_window_requests(popup);
  webkit_web_view_load_request(popup->webview, request);
  gtk_widget_show(GTK_WIDGET(popup->webview));
  gtk_window_present(popup->window);
  return nullptr;  // declined as WebKit's related view: the address is open in ours
}

}  // namespace

void attach_new_window_requests(const WindowRef& window) {
  g_signal_connect_data(window->webview, "create", G_CALLBACK(on_create), hold_window(window), release_window,
                        GConnectFlags(0));
  for (const char* press : {"button-press-event", "key-press-event", "touch-event"})
    g_signal_connect_data(window->webview, press, G_CALLBACK(on_press), hold_window(window), release_window,
                          GConnectFlags(0));
  g_signal_connect_data(window->webview, "key-release-event", G_CALLBACK(on_key_release), hold_window(window),
                        release_window, GConnectFlags(0));
  g_signal_connect_data(window->webview, "focus-out-event", G_CALLBACK(on_focus_out), hold_window(window),
                        release_window, GConnectFlags(0));
}

void close_popup_windows(App::Impl& app) {
  auto popups = app.popups;  // each destroy takes itself out of the list
  for (auto& popup : popups)
    if (popup->window) gtk_widget_destroy(GTK_WIDGET(popup->window));
}

}  // namespace orvex::webshell
