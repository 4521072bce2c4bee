// What the GTK backend's files share: the state behind App, Window and Reply.
//
// GTK and WebKit objects are touched on the event-loop thread only; members
// that other threads read are under App::Impl::mutex or atomic.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <typeindex>

#include "webshell/webshell.h"

namespace orvex::webshell {

struct App::Impl : std::enable_shared_from_this<App::Impl> {
  Context context;
  CommandHandler handler;
  std::string secret;       // held by the top-frame page script only
  std::string page_script;  // the page API script with the secret
  std::thread::id loop_thread;

  // Loop thread only.
  GMainLoop* loop = nullptr;
  WebKitWebContext* web_context = nullptr;
  GdkPixbuf* default_icon = nullptr;
  std::uint64_t next_listener_id = 1;

  std::atomic<int> exit_code{0};
  bool quitting = false;  // loop thread only: a quit asked for before the loop ran

  std::mutex mutex;
  std::condition_variable loop_end;
  bool loop_ended = false;
  bool accepting = false;  // the loop takes posted work
  bool drain_scheduled = false;
  std::deque<std::function<void()>> queue;
  std::vector<std::shared_ptr<Window::Impl>> windows;  // in order of creation
  // Loop thread only: windows opened for pages' own requests, without a label.
  std::vector<std::shared_ptr<Window::Impl>> popups;
  unsigned popup_refusals_logged = 0;  // loop thread only: a bit per kind of refusal
  std::map<std::type_index, std::shared_ptr<void>> states;

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread; }
  bool post(std::function<void()> fn);
  std::shared_ptr<Window::Impl> find_window(std::string_view label);
  void quit(int code);
};

struct Window::Impl {
  std::string label;
  std::shared_ptr<App::Impl> app;
  std::atomic<bool> alive{true};

  // Loop thread only.
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::vector<std::function<void(const WindowEvent&)>> listeners;
  // Events the current document listens to, by id; reset with each new document.
  std::map<std::uint64_t, std::string> page_listeners;
  bool fullscreen = false;
  std::optional<std::pair<int, int>> pending_size;  // asked for, not yet configured
  // Button, key and touch presses the web view received, and the press that
  // the latest pop-up of its pages was opened on: one pop-up per press.
  std::uint64_t presses = 0;
  std::uint64_t press_of_last_popup = 0;
  // Keys held down in the web view (hardware codes): a key held down sends
  // a press for every repeat, and only the first is a press of the user's.
  std::vector<std::uint16_t> keys_down;
  // The latest key events the view got (kind, time, hardware code): WebKit
  // hands an event the page did not take back to GTK, and so to the view's
  // handlers, a second time and unchanged.
  std::array<std::tuple<int, std::uint32_t, std::uint16_t>, 32> recent_key_events{};
  std::size_t next_recent_key_event = 0;
};

struct Reply::Impl {
  std::shared_ptr<App::Impl> app;
  std::string command;
  WebKitScriptMessageReply* native = nullptr;  // owned reference, released on the loop thread
  std::atomic<bool> answered{false};
  JSCContext* script_context = nullptr;        // owned reference, for the answer value
  ~Impl();  // rejects the page's call when nothing answered it
};

// Signal user data for a window: a strong reference released with the GTK object.
inline gpointer hold_window(const std::shared_ptr<Window::Impl>& window) {
  return new std::shared_ptr<Window::Impl>(window);
}
inline void release_window(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Window::Impl>*>(data); }
inline std::shared_ptr<Window::Impl>& held_window(gpointer data) {
  return *static_cast<std::shared_ptr<Window::Impl>*>(data);
}

// A copy of the icon's pixels for GTK; null when the icon is empty.
GdkPixbuf* pixbuf_from_icon(const Icon& icon);

// Runs `op` on the window: at once on the loop thread (answering its result),
// else posted in order (answering whether it could be delivered).
Status run_window_op(const std::shared_ptr<Window::Impl>& window, std::function<Status(Window::Impl&)> op);

// The window as a handle, for requests and hooks.
Window window_handle(const std::shared_ptr<Window::Impl>& window);

// Command bridge (command_bridge.cpp).
void attach_command_bridge(const std::shared_ptr<Window::Impl>& window);
Reply make_page_reply(std::shared_ptr<App::Impl> app, std::string command, WebKitScriptMessageReply* native,
                      JSCContext* script_context);
// `payload_json` is checked JSON text.
void deliver_event(Window::Impl& window, std::string_view event, std::string_view payload_json);

// Core commands (core_commands.cpp); answers through `reply`.
void run_core_command(const std::shared_ptr<Window::Impl>& caller, const std::string& command, const Json& args,
                      Reply reply);

// Windows that pages ask for (popup_windows.cpp): `window`'s web view
// answers new-window requests with a window of the shell's default.
void attach_new_window_requests(const std::shared_ptr<Window::Impl>& window);
void close_popup_windows(App::Impl& app);

// Downloads (downloads.cpp): the shell decides each download's file.
void attach_download_defaults(WebKitWebContext* context);

// Local origin (local_scheme.cpp).
void register_local_scheme(App::Impl& app);
bool is_local_address(std::string_view address);
std::string local_address(std::string_view page_path);

// Building windows (window_gtk.cpp).
Result<Window> build_native_window(const std::shared_ptr<App::Impl>& app, WindowSpec spec);
void destroy_all_windows(App::Impl& app);

}  // namespace orvex::webshell
