// The window shell: native windows whose content is a system web view.
//
// This header is the whole interface the program sees. It names no GTK or
// WebKit type; the GTK 3 + WebKitGTK backend lives in platform/webshell/gtk,
// and a WebView2 backend would be a sibling implementing the same calls.
//
// Threads: the event loop runs on the main thread. Page commands are delivered
// on it. Window and web-view requests may be made from any thread: from a
// worker they are posted to the event loop and run there in the order sent,
// and their result then says only whether the request could be delivered.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvex/result.h"

namespace orvex::webshell {

using Json = nlohmann::json;

class App;
class Window;

// ---------------------------------------------------------------------------
// Application context: what the shell is told before it starts.

// Where a page command came from, for the permission check.
struct CallOrigin {
  bool local = false;       // a page of the application's own local origin
  std::string address;      // the calling web view's current address (remote pages)
};

// Answers whether a command may run: key (an application command's name, or
// "plugin:AREA|COMMAND" for the shell's core commands), window label, web view
// label, origin. Supplied by the application's manifest.
using PermissionCheck = std::function<bool(std::string_view command_key, std::string_view window_label,
                                           std::string_view webview_label, const CallOrigin& origin)>;

struct PackageInfo {
  std::string name;          // "Orvex-legislation"
  std::string version;       // "1.0.0"
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  int width = 0;
  int height = 0;
  const std::uint8_t* rgba = nullptr;  // width*height*4 bytes, straight alpha, rows top-down
};

struct Context {
  std::string product_name;
  std::string identifier;
  PackageInfo package;
  // Embedded assets: page path ("/index.html") -> Brotli-compressed bytes.
  std::map<std::string, std::string> assets;
  Icon default_icon;
  PermissionCheck permissions;
};

// The application-local origin: pages of the embedded assets are served on
// "orvex://localhost/<path>"; calls from it carry CallOrigin::local.
inline constexpr std::string_view kLocalScheme = "orvex";
inline constexpr std::string_view kLocalOrigin = "orvex://localhost";

// The app-area core command that answers the shell's own version.
inline constexpr std::string_view kShellVersionCommand = "plugin:app|shell_version";

// ---------------------------------------------------------------------------
// Windows.

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// A window's first address: remote (an absolute address, opened as given) or
// a page of the application's embedded assets ("index.html").
struct WindowUrl {
  enum class Kind { External, Local } kind = Kind::Local;
  std::string value;
  static WindowUrl external(std::string address) { return {Kind::External, std::move(address)}; }
  static WindowUrl local(std::string path) { return {Kind::Local, std::move(path)}; }
};

struct WindowSpec {
  std::string label;
  WindowUrl url;
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool center = false;
  // Run in the main frame only, at document start, before any page script,
  // in every new document of this window.
  std::string init_script;
  // The window's icon; the context's default icon when not set.
  std::optional<Icon> icon;
};

enum class WindowEventKind { Focused, Unfocused, Destroyed };
struct WindowEvent {
  WindowEventKind kind;
};

// A handle of one window (App::window finds it by label). Copyable and
// cheap; operations on a window that no longer exists answer the shell's
// "window not found" error, also when a new window has taken its label.
class Window {
 public:
  const std::string& label() const;
  App app() const;

  Status show() const;
  Status hide() const;
  Status set_focus() const;
  Status close() const;
  Status maximize() const;
  Status unmaximize() const;
  Status set_fullscreen(bool on) const;
  Status set_decorations(bool on) const;
  Status set_size(LogicalSize inner) const;
  Status center() const;
  Status set_title(std::string title) const;

  // Web view operations.
  Status navigate(std::string address) const;
  // The web view's current address; from a worker it waits for the loop.
  Result<std::string> url() const;
  // Clears cookies, storage and caches. WebKit clears in the background:
  // `then` runs on the event loop once it has finished (also when it
  // failed), so a load started there no longer sends the old cookies.
  Status clear_browsing_data(std::function<void()> then = {}) const;
  // Runs `fn` on the event loop with the native web view (WebKitWebView*).
  Status with_native_webview(std::function<void(void* native_webview)> fn) const;

  // Window events, delivered on the event loop. The listener lives as long as the window.
  Status on_event(std::function<void(const WindowEvent&)> listener) const;

  // Sends an event to this window's pages.
  Status emit(std::string_view event, const Json& payload) const;
  // The same with the payload written as JSON text, for a payload whose
  // members must reach the page in a given order (Json sorts them). Text
  // that is not JSON is refused.
  Status emit_text(std::string_view event, std::string_view payload_json) const;

  // Backend use.
  struct Impl;
  explicit Window(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Page commands.

// The one answer of a command request: exactly once, a JSON value or an error
// string. A reply dropped without an answer rejects the page's call.
class Reply {
 public:
  void resolve(Json value);
  void reject(std::string error);
  bool answered() const;

  struct Impl;
  explicit Reply(std::shared_ptr<Impl> impl);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  ~Reply();

 private:
  std::shared_ptr<Impl> impl_;
};

struct Request {
  std::string command;
  Json args;                   // the argument object the page passed (null when none)
  Window window;               // the calling window
  std::string webview_label;   // same as the window's label here
  // The address of the document that made the call, as the bridge verified
  // it when the call arrived. Unlike Window::url(), a navigation of the web
  // view that begins later never changes it: judge the caller by this.
  std::string document_address;
  Reply reply;
};

// The command handler: true when it takes the request (and answers it, now or
// later), false to decline, upon which the shell answers command-not-found.
using CommandHandler = std::function<bool(Request&)>;

// Argument readers; the error is the shell's argument error naming key and command.
Result<std::string> arg_string(const Request& request, std::string_view key);
// The same text without a copy: a view into the request's arguments, valid
// while they are neither changed nor gone.
Result<std::string_view> arg_string_view(const Request& request, std::string_view key);
Result<std::optional<std::string>> arg_optional_string(const Request& request, std::string_view key);
Result<double> arg_number(const Request& request, std::string_view key);
Result<std::optional<double>> arg_optional_number(const Request& request, std::string_view key);
Result<std::optional<std::uint64_t>> arg_optional_u64(const Request& request, std::string_view key);

// ---------------------------------------------------------------------------
// The application.

class App {
 public:
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;

  // Builds a window. Refused when the label is already in use.
  Result<Window> build_window(WindowSpec spec) const;

  // Sends an event to every page of every window.
  Status emit(std::string_view event, const Json& payload) const;
  // The same with the payload written as JSON text, for a payload whose
  // members must reach the page in a given order (Json sorts them). Text
  // that is not JSON is refused.
  Status emit_text(std::string_view event, std::string_view payload_json) const;

  // Runs `fn` on the event loop. False when the loop is gone.
  bool post(std::function<void()> fn) const;

  // Ends the event loop with `code`; callable from any thread. False when
  // the request cannot be delivered because the loop is gone.
  bool request_exit(int code) const;

  // Waits until the event loop has ended (run() then cleans up and returns),
  // at most `timeout`; true when it has ended. From a thread other than the
  // loop's.
  bool wait_for_loop_end(std::chrono::milliseconds timeout) const;

  // Managed state, registered once by type.
  template <typename T>
  bool manage(std::shared_ptr<T> state) const {
    return manage_erased(std::type_index(typeid(T)), std::move(state));
  }
  template <typename T>
  Result<std::shared_ptr<T>> state() const {
    auto found = state_erased(std::type_index(typeid(T)), typeid(T).name());
    if (!found) return fail(found.error());
    return std::static_pointer_cast<T>(*found);
  }

  const Context& context() const;

  struct Impl;
  explicit App(std::shared_ptr<Impl> impl);

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> state) const;
  Result<std::shared_ptr<void>> state_erased(std::type_index type, const char* type_name) const;
  std::shared_ptr<Impl> impl_;
};

// Reads managed state for a request; the error is the shell's state error.
template <typename T>
Result<std::shared_ptr<T>> request_state(const Request& request) {
  return request.window.app().template state<T>();
}

using SetupHook = std::function<Status(App&)>;

struct Builder {
  Context context;
  CommandHandler handler;
  SetupHook setup;
};

// Builds the application and runs the event loop on the calling (main)
// thread. The setup hook runs once on the loop before any window exists; a
// failed hook is fatal. Answers the loop's exit code when it ends (last
// window closed, or request_exit), or the error when the shell cannot start.
Result<int> run(Builder builder);

}  // namespace orvex::webshell
