// The application: event loop, posted work, window registry, managed state
// and the run entry.
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>

#include "../src/page_api.h"
#include "../src/private_folder.h"
#include "../src/shell_errors.h"
#include "shell_internal.h"
#include "stall_probe.h"

namespace orvex::webshell {
namespace {

std::string random_secret() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got <= 0) {
      // Without system randomness the sub-frame guard would be guessable.
      std::fputs("webshell: no system randomness for the page secret\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

struct DrainTicket {
  std::shared_ptr<App::Impl> app;
};

// Takes one item at a time, so that work posted while an item runs a nested
// loop still runs after the items posted before it.
gboolean drain_posted(gpointer data) {
  auto& app = *static_cast<DrainTicket*>(data)->app;
  {
    std::lock_guard lock(app.mutex);
    app.drain_scheduled = false;
  }
  for (;;) {
    std::function<void()> next;
    bool accepting;
    {
      std::lock_guard lock(app.mutex);
      if (app.queue.empty()) break;
      next = std::move(app.queue.front());
      app.queue.pop_front();
      accepting = app.accepting;
    }
    if (accepting) next();
  }
  return G_SOURCE_REMOVE;
}

void release_ticket(gpointer data) { delete static_cast<DrainTicket*>(data); }

// Cookies and storage hold the platform's sessions: the folders must be
// private before WebKit creates anything in them.
void make_data_folder_private(const char* path) {
  Status made = make_private_folder(path);
  if (!made) std::fprintf(stderr, "webshell: browsing data folder not private: %s\n", made.error().c_str());
}

WebKitWebContext* new_web_context(const Context& context) {
  std::string folder = context.identifier.empty() ? "orvex-webshell" : context.identifier;
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), folder.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), folder.c_str(), nullptr);
  make_data_folder_private(data_dir);
  make_data_folder_private(cache_dir);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                   "base-cache-directory", cache_dir, nullptr);
  // Cookies outlive the process, as in a browser; WebKitGTK keeps them in
  // memory only unless told where to store them.
  gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  attach_download_defaults(web_context);
  return web_context;
}

// A page's cookie write (document.cookie) goes to WebKit's network process as
// a message the page does not wait for. Ending the session before the network
// process has handled it loses the cookie, a sign-in set just before a quick
// exit among them. A read of document.cookie travels the same way and waits
// for its answer, so once a web view's read is back, the writes its pages made
// before it are stored. The read runs in a world of its own, where page
// scripts cannot replace the getter; a page that keeps its thread busy costs a
// bounded wait, never a hung exit.
constexpr guint kCookieSettleBudgetMs = 3000;
constexpr const char* kCookieRead = "try { void document.cookie; } catch (e) {} true";

struct CookieReads {
  int pending = 0;
  bool timed_out = false;
};

void on_cookie_read(GObject* view, GAsyncResult* result, gpointer data) {
  auto* reads = static_cast<std::shared_ptr<CookieReads>*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value) g_object_unref(value);
  --(*reads)->pending;
  delete reads;
}

gboolean on_cookie_settle_timeout(gpointer data) {
  static_cast<CookieReads*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

void settle_cookie_writes(App::Impl& app) {
  std::vector<std::shared_ptr<Window::Impl>> windows = app.popups;
  {
    std::lock_guard lock(app.mutex);
    windows.insert(windows.begin(), app.windows.begin(), app.windows.end());
  }
  auto reads = std::make_shared<CookieReads>();
  for (auto& window : windows) {
    if (!window->webview) continue;
    ++reads->pending;
    webkit_web_view_evaluate_javascript(window->webview, kCookieRead, -1, "orvex-cookie-settle", nullptr, nullptr,
                                        on_cookie_read, new std::shared_ptr<CookieReads>(reads));
  }
  if (reads->pending == 0) return;
  guint timeout = g_timeout_add(kCookieSettleBudgetMs, on_cookie_settle_timeout, reads.get());
  while (reads->pending > 0 && !reads->timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!reads->timed_out) g_source_remove(timeout);
}

void shut_down(const std::shared_ptr<App::Impl>& app) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(app->mutex);
    app->accepting = false;
    dropped.swap(app->queue);
  }
  dropped.clear();  // outside the lock: dropped replies answer through post()
  settle_cookie_writes(*app);
  destroy_all_windows(*app);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  {
    std::lock_guard lock(app->mutex);
    dropped.swap(app->queue);
    app->windows.clear();
    app->states.clear();
  }
  dropped.clear();
  if (app->default_icon) g_object_unref(app->default_icon);
  app->default_icon = nullptr;
  g_object_unref(app->web_context);
  app->web_context = nullptr;
  g_main_loop_unref(app->loop);
  app->loop = nullptr;
}

}  // namespace

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  if (icon.rgba == nullptr || icon.width <= 0 || icon.height <= 0) return nullptr;
  GdkPixbuf* borrowed = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
  GdkPixbuf* owned = gdk_pixbuf_copy(borrowed);
  g_object_unref(borrowed);
  return owned;
}

bool App::Impl::post(std::function<void()> fn) {
  std::lock_guard lock(mutex);
  if (!accepting) return false;
  queue.push_back(std::move(fn));
  if (!drain_scheduled) {
    drain_scheduled = true;
    // A shared_ptr in the ticket keeps the state alive for a drain that
    // outlives the last handle.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_posted, new DrainTicket{shared_from_this()}, release_ticket);
  }
  return true;
}

std::shared_ptr<Window::Impl> App::Impl::find_window(std::string_view label) {
  std::lock_guard lock(mutex);
  for (auto& window : windows)
    if (window->label == label) return window;
  return nullptr;
}

void App::Impl::quit(int code) {
  exit_code = code;
  quitting = true;
  if (loop) g_main_loop_quit(loop);
}

App::App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::optional<Window> App::window(std::string_view label) const {
  if (!impl_) return std::nullopt;
  auto found = impl_->find_window(label);
  if (!found) return std::nullopt;
  return window_handle(found);
}

std::vector<Window> App::windows() const {
  std::vector<Window> handles;
  if (!impl_) return handles;
  std::lock_guard lock(impl_->mutex);
  for (auto& window : impl_->windows) handles.push_back(window_handle(window));
  return handles;
}

Result<Window> App::build_window(WindowSpec spec) const {
  if (!impl_) return fail(errors::kLoopGone);
  return build_native_window(impl_, std::move(spec));
}

Status App::emit(std::string_view event, const Json& payload) const {
  return emit_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Status App::emit_text(std::string_view event, std::string_view payload_json) const {
  if (!impl_) return fail(errors::kLoopGone);
  if (!page_api::valid_event_name(event)) return fail(errors::kBadEventName);
  // The text becomes part of a script: only well-formed JSON may pass.
  if (!Json::accept(payload_json)) return fail(errors::kBadEventPayload);
  const std::string payload(payload_json);
  std::vector<std::shared_ptr<Window::Impl>> targets;
  {
    std::lock_guard lock(impl_->mutex);
    targets = impl_->windows;
  }
  for (auto& target : targets) {
    std::string name(event);
    Status delivered = run_window_op(target, [name, payload](Window::Impl& window) {
      deliver_event(window, name, payload);
      return Status();
    });
    // A window closing meanwhile is no failure of the broadcast; a gone loop is.
    if (!delivered && delivered.error() == errors::kLoopGone) return delivered;
  }
  return {};
}

bool App::post(std::function<void()> fn) const { return impl_ && impl_->post(std::move(fn)); }

bool App::request_exit(int code) const {
  if (!impl_) return false;
  auto app = impl_;
  return app->post([app, code] { app->quit(code); });
}

bool App::wait_for_loop_end(std::chrono::milliseconds timeout) const {
  if (!impl_) return true;
  std::unique_lock lock(impl_->mutex);
  if (impl_->on_loop_thread()) return impl_->loop_ended;
  return impl_->loop_end.wait_for(lock, timeout, [this] { return impl_->loop_ended; });
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> state) const {
  if (!impl_) return false;
  std::lock_guard lock(impl_->mutex);
  return impl_->states.emplace(type, std::move(state)).second;
}

Result<std::shared_ptr<void>> App::state_erased(std::type_index type, const char* type_name) const {
  if (!impl_) return fail(errors::state_not_managed(type_name));
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->states.find(type);
  if (found == impl_->states.end()) return fail(errors::state_not_managed(type_name));
  return found->second;
}

const Context& App::context() const {
  static const Context empty;
  return impl_ ? impl_->context : empty;
}

Result<int> run(Builder builder) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  auto app = std::make_shared<App::Impl>();
  app->context = std::move(builder.context);
  app->handler = std::move(builder.handler);
  app->secret = random_secret();
  app->page_script = page_api::script(app->secret);
  app->loop_thread = std::this_thread::get_id();
  app->loop = g_main_loop_new(nullptr, FALSE);
  app->web_context = new_web_context(app->context);
  app->default_icon = pixbuf_from_icon(app->context.default_icon);
  register_local_scheme(*app);
  {
    std::lock_guard lock(app->mutex);
    app->accepting = true;
  }

  if (builder.setup) {
    App handle(app);
    Status setup = builder.setup(handle);
    if (!setup) {
      std::fprintf(stderr, "error while running orvex desktop shell: setup failed: %s\n", setup.error().c_str());
      std::fflush(stderr);
      std::abort();
    }
  }
  // The setup hook may already have closed its last window.
  start_stall_probe_if_asked();
  if (!app->quitting) g_main_loop_run(app->loop);
  {
    std::lock_guard lock(app->mutex);
    app->loop_ended = true;
  }
  app->loop_end.notify_all();
  shut_down(app);
  return app->exit_code.load();
}

}  // namespace orvex::webshell
