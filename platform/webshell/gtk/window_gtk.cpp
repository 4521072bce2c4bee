// Windows: building the GTK window and its web view, and every window and
// web-view request, carried out on the event loop.
#include <cmath>
#include <condition_variable>

#include "../src/page_api.h"
#include "../src/shell_errors.h"
#include "shell_internal.h"

namespace orvex::webshell {
namespace {

using WindowRef = std::shared_ptr<Window::Impl>;

gpointer hold(const WindowRef& window) { return hold_window(window); }
constexpr auto release_hold = release_window;
WindowRef& held(gpointer data) { return held_window(data); }

// On the loop thread on_event pushes straight into window.listeners, which may reallocate it in
// the middle of this loop. Walking a copy avoids that; a listener added during the call first
// hears the next event.
void notify_listeners(Window::Impl& window, WindowEventKind kind) {
  auto listeners = window.listeners;  // a listener may add another
  for (auto& listener : listeners) listener(WindowEvent{kind});
}

// The local reference keeps the Impl alive through the teardown. `alive` goes false first, so that
// workers are refused from here on. Clearing the listeners also frees what they captured, which
// may be handles to this same window. The null pointers make operations that are already queued
// skip themselves when they run.
void on_destroy(GtkWidget*, gpointer data) {
  WindowRef window = held(data);
  window->alive = false;
  notify_listeners(*window, WindowEventKind::Destroyed);
  window->listeners.clear();
  window->window = nullptr;
  window->webview = nullptr;
  if (window->content) g_object_unref(window->content);
  window->content = nullptr;
  App::Impl& app = *window->app;
  bool last_window;
  {
    std::lock_guard lock(app.mutex);
    std::erase(app.windows, window);
    // Once the loop no longer accepts work, emptying the list does not ask for another quit. The
    // lock ends with this block, so the calls below run without it.
    last_window = app.windows.empty() && app.accepting;
  }
  if (last_window) {
    // Windows that pages opened do not keep the application running.
    close_popup_windows(app);
    // Passes on the exit code already stored, so closing the last window does not change it.
    app.quit(app.exit_code);
  }
}

void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
  bool active = gtk_window_is_active(GTK_WINDOW(object));
  notify_listeners(*held(data), active ? WindowEventKind::Focused : WindowEventKind::Unfocused);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  held(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// The first configure event after a resize ends the wait for it: from then on center_on_monitor
// goes by the size GTK reports.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  held(data)->pending_size.reset();
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts without listeners of its own.
  if (event == WEBKIT_LOAD_COMMITTED) held(data)->page_listeners.clear();
}

// Injecting into the top frame alone keeps the source, which for the page API script includes the
// secret, out of subframes. At document start it runs ahead of the page's own scripts. The manager
// keeps its own reference, so the local one is dropped.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// An icon that yields no pixbuf falls back to the application's default, just as a missing one
// does. The window takes its own reference, hence the unref of the local one.
void apply_icon(GtkWindow* window, const App::Impl& app, const std::optional<Icon>& icon) {
  GdkPixbuf* own = icon ? pixbuf_from_icon(*icon) : nullptr;
  if (own) {
    gtk_window_set_icon(window, own);
    g_object_unref(own);
  } else if (app.default_icon) {
    gtk_window_set_icon(window, app.default_icon);
  }
}

// Rounds to the nearest pixel but never below 1: 800.5 gives 801, and 0.4 gives 1 rather than 0.
int to_pixels(double logical) { return std::max(1, static_cast<int>(std::lround(logical))); }

// Runs on the loop thread, for a window already listed in app.windows. The page API script is
// added before the window's init script, so the latter can rely on it. Everything a page needs is
// connected before the load starts, and the window is shown last.
void build_native(const WindowRef& window, WindowSpec spec) {
  App::Impl& app = *window->app;
  window->content = webkit_user_content_manager_new();
  add_top_frame_script(window->content, app.page_script);
  if (!spec.init_script.empty()) add_top_frame_script(window->content, spec.init_script);
  // The view is created with the content manager that already carries the scripts. window->content
  // keeps the creator's reference, which on_destroy releases.
  window->webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                                 "user-content-manager", window->content, nullptr));
  attach_command_bridge(window);
  attach_new_window_requests(window);

  GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window->window = gtk_window;
  gtk_window_set_title(gtk_window, spec.title.c_str());
  if (spec.inner_size)
    gtk_window_set_default_size(gtk_window, to_pixels(spec.inner_size->width), to_pixels(spec.inner_size->height));
  if (spec.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = to_pixels(spec.min_inner_size->width);
    hints.min_height = to_pixels(spec.min_inner_size->height);
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gtk_window, spec.decorations);
  apply_icon(gtk_window, app, spec.icon);
  if (spec.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (spec.maximized) gtk_window_maximize(gtk_window);
  // Has an effect only if set before the window is mapped, which the show at the end may do.
  if (!spec.focused) gtk_window_set_focus_on_map(gtk_window, FALSE);
  // The container takes over the view's floating reference, so the view goes with the window, and
  // on_destroy only has to forget the two pointers.
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(window->webview));

  // Each connection holds a strong reference of its own, freed with its closure, so a handler
  // finds its Impl alive even when no handle to the window is left.
  g_signal_connect_data(gtk_window, "destroy", G_CALLBACK(on_destroy), hold(window), release_hold, GConnectFlags(0));
  g_signal_connect_data(gtk_window, "notify::is-active", G_CALLBACK(on_active_changed), hold(window), release_hold,
                        GConnectFlags(0));
  g_signal_connect_data(gtk_window, "window-state-event", G_CALLBACK(on_window_state), hold(window),
                        release_hold, GConnectFlags(0));
  g_signal_connect_data(gtk_window, "configure-event", G_CALLBACK(on_configure), hold(window), release_hold,
                        GConnectFlags(0));
  g_signal_connect_data(window->webview, "load-changed", G_CALLBACK(on_load_changed), hold(window), release_hold,
                        GConnectFlags(0));

  std::string address =
      spec.url.kind == WindowUrl::Kind::Local ? local_address(spec.url.value) : spec.url.value;
  webkit_web_view_load_uri(window->webview, address.c_str());
  // The view is shown even in a window that starts hidden, because Window::show() later shows only
  // the toplevel.
  gtk_widget_show(GTK_WIDGET(window->webview));
  if (spec.visible) gtk_widget_show(GTK_WIDGET(gtk_window));
}

// A window not on screen yet has no frame to measure, so it gets a position hint for when it is
// mapped. A visible one is moved by hand, within the work area of the monitor it is on.
void center_on_monitor(Window::Impl& window) {
  GtkWidget* widget = GTK_WIDGET(window.window);
  GdkWindow* native = gtk_widget_get_window(widget);
  if (!native || !gtk_widget_get_visible(widget)) {
    gtk_window_set_position(window.window, GTK_WIN_POS_CENTER);
    return;
  }
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), native);
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window.window, &width, &height);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(native, &frame);
  // A resize asked for just before is not configured yet; centre the size asked for.
  if (window.pending_size) {
    width = window.pending_size->first;
    height = window.pending_size->second;
  }
  // Adds the decorations to the inner size. With a frame 820 wide around an 800 wide window and a
  // pending width of 1000, the outer width is 1020; in a work area 1920 wide starting at 0, x
  // becomes 450.
  int outer_width = frame.width - gdk_window_get_width(native) + width;
  int outer_height = frame.height - gdk_window_get_height(native) + height;
  gtk_window_move(window.window, area.x + (area.width - outer_width) / 2, area.y + (area.height - outer_height) / 2);
}

void on_data_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the function that clear_browsing_data allocated, so it is freed on return.
  std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
  // A failed clear is not reported: the callback runs either way.
  if (error) g_error_free(error);
  if (*then) (*then)();
}

}  // namespace

// On the loop thread the native pointer decides whether the window exists. A worker may read only
// the atomic `alive`, which is already true while the build is still queued, so its operation
// lines up behind that build.
Status run_window_op(const WindowRef& window, std::function<Status(Window::Impl&)> op) {
  if (!window) return fail(errors::kWindowNotFound);
  App::Impl& app = *window->app;
  if (app.on_loop_thread()) {
    if (!window->window) return fail(errors::kWindowNotFound);
    return op(*window);
  }
  if (!window->alive) return fail(errors::kWindowNotFound);
  bool posted = app.post([window, op = std::move(op)] {
    // The window may have been destroyed since the post. The result is dropped because the caller
    // has already moved on, so a worker's success means queued, not done.
    if (window->window) (void)op(*window);
  });
  if (!posted) return fail(errors::kLoopGone);
  return {};
}

Window window_handle(const WindowRef& window) { return Window(window); }

Result<Window> build_native_window(const std::shared_ptr<App::Impl>& app, WindowSpec spec) {
  if (spec.label.empty()) return fail("window label is empty");
  auto window = std::make_shared<Window::Impl>();
  window->label = spec.label;
  window->app = app;
  {
    // The label is taken at once, also from a worker, so that two racing
    // builds of one label cannot both succeed.
    std::lock_guard lock(app->mutex);
    if (!app->accepting) return fail(errors::kLoopGone);
    for (auto& existing : app->windows)
      if (existing->label == spec.label) return fail(errors::label_in_use(spec.label));
    // Listing the window before it is built is what reserves the label. Until the build has run,
    // its native pointers are null.
    app->windows.push_back(window);
  }
  if (app->on_loop_thread()) {
    build_native(window, std::move(spec));
    return Window(window);
  }
  bool posted = app->post([window, spec = std::move(spec)]() mutable { build_native(window, std::move(spec)); });
  // Nothing will build this window now, so its label is given back.
  if (!posted) {
    std::lock_guard lock(app->mutex);
    std::erase(app->windows, window);
    return fail(errors::kLoopGone);
  }
  return Window(window);
}

void destroy_all_windows(App::Impl& app) {
  std::vector<WindowRef> windows;
  {
    std::lock_guard lock(app.mutex);
    // Destroying a window runs on_destroy at once, which locks this same mutex and erases from
    // app.windows. Hence the copy, and the loop outside the lock.
    windows = app.windows;
  }
  for (auto& window : windows)
    if (window->window) gtk_widget_destroy(GTK_WIDGET(window->window));
  close_popup_windows(app);
}

Window::Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

const std::string& Window::label() const { return impl_->label; }
App Window::app() const { return App(impl_->app); }

Status Window::show() const {
  return run_window_op(impl_, [](Impl& w) {
    gtk_widget_show(GTK_WIDGET(w.window));
    return Status();
  });
}

Status Window::hide() const {
  return run_window_op(impl_, [](Impl& w) {
    gtk_widget_hide(GTK_WIDGET(w.window));
    return Status();
  });
}

Status Window::set_focus() const {
  return run_window_op(impl_, [](Impl& w) {
    gtk_window_present(w.window);
    return Status();
  });
}

// Asks as the window manager's close button would, so the destruction comes later, from the loop.
Status Window::close() const {
  return run_window_op(impl_, [](Impl& w) {
    gtk_window_close(w.window);
    return Status();
  });
}

Status Window::maximize() const {
  return run_window_op(impl_, [](Impl& w) {
    gtk_window_maximize(w.window);
    return Status();
  });
}

Status Window::unmaximize() const {
  return run_window_op(impl_, [](Impl& w) {
    gtk_window_unmaximize(w.window);
    return Status();
  });
}

Status Window::set_fullscreen(bool on) const {
  return run_window_op(impl_, [on](Impl& w) {
    if (on)
      gtk_window_fullscreen(w.window);
    else
      gtk_window_unfullscreen(w.window);
    return Status();
  });
}

Status Window::set_decorations(bool on) const {
  return run_window_op(impl_, [on](Impl& w) {
    gtk_window_set_decorated(w.window, on);
    return Status();
  });
}

Status Window::set_size(LogicalSize inner) const {
  // Checked before the dispatch, because an error returned inside the operation would never reach
  // a worker. Infinity and NaN have no pixel value to round to.
  if (!(inner.width > 0) || !(inner.height > 0) || !std::isfinite(inner.width) || !std::isfinite(inner.height))
    return fail("invalid window size");
  return run_window_op(impl_, [inner](Impl& w) {
    int width = to_pixels(inner.width), height = to_pixels(inner.height);
    // The default size serves a window not shown yet, the resize one that already is.
    gtk_window_set_default_size(w.window, width, height);
    gtk_window_resize(w.window, width, height);
    // Lets a center() that follows at once use the new size. An unrealized window has nothing to
    // measure and is centred by the position hint.
    if (gtk_widget_get_realized(GTK_WIDGET(w.window))) w.pending_size = std::make_pair(width, height);
    return Status();
  });
}

Status Window::center() const {
  return run_window_op(impl_, [](Impl& w) {
    center_on_monitor(w);
    return Status();
  });
}

Status Window::set_title(std::string title) const {
  return run_window_op(impl_, [title = std::move(title)](Impl& w) {
    gtk_window_set_title(w.window, title.c_str());
    return Status();
  });
}

// The address is loaded as given; the mapping of local pages in build_native does not apply here.
Status Window::navigate(std::string address) const {
  return run_window_op(impl_, [address = std::move(address)](Impl& w) {
    webkit_web_view_load_uri(w.webview, address.c_str());
    return Status();
  });
}

Result<std::string> Window::url() const {
  auto read = [](Impl& w) {
    const gchar* uri = webkit_web_view_get_uri(w.webview);
    // The URI is null before anything was loaded, which reads as an empty address.
    return std::string(uri ? uri : "");
  };
  App::Impl& app = *impl_->app;
  if (app.on_loop_thread()) {
    if (!impl_->webview) return fail(errors::kWindowNotFound);
    return read(*impl_);
  }
  // From a worker the question waits for the loop's answer.
  struct Pending {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::optional<std::string> address;
  };
  // Signals from its destructor, so the waiting worker wakes whether the posted closure ran,
  // returned early or was discarded without running.
  struct Finish {
    explicit Finish(std::shared_ptr<Pending> waiting) : pending(std::move(waiting)) {}
    Finish(const Finish&) = delete;
    Finish& operator=(const Finish&) = delete;
    std::shared_ptr<Pending> pending;
    ~Finish() {
      std::lock_guard lock(pending->mutex);
      pending->done = true;
      pending->done_changed.notify_all();
    }
  };
  auto pending = std::make_shared<Pending>();
  auto finish = std::make_shared<Finish>(pending);
  auto window = impl_;
  if (!window->alive) return fail(errors::kWindowNotFound);
  bool posted = app.post([window, pending, finish, read] {
    if (!window->webview) return;
    std::string address = read(*window);
    // This lock ends with the call, before the closure and its Finish are destroyed, so that the
    // destructor can take the same mutex.
    std::lock_guard lock(pending->mutex);
    pending->address = std::move(address);
  });
  // Leaves the posted closure as the only holder. Were the local reference kept, the destructor
  // could not run and the wait below would never end.
  finish.reset();
  if (!posted) return fail(errors::kLoopGone);
  std::unique_lock lock(pending->mutex);
  pending->done_changed.wait(lock, [&] { return pending->done; });
  // No address means that the view was gone by then or the closure never ran.
  if (!pending->address) return fail(errors::kWindowNotFound);
  return *pending->address;
}

Status Window::clear_browsing_data(std::function<void()> then) const {
  return run_window_op(impl_, [then = std::move(then)](Impl& w) mutable {
    // The data belongs to the web context that the application's windows share, so this clears it
    // for the others too. If the window is gone when the operation runs, `then` is not called.
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(w.app->web_context);
    webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_data_cleared,
                                      new std::function<void()>(std::move(then)));
    return Status();
  });
}

// From a worker, `fn` runs on the loop after this returns, so what it captures by reference must
// still exist then.
Status Window::with_native_webview(std::function<void(void* native_webview)> fn) const {
  return run_window_op(impl_, [fn = std::move(fn)](Impl& w) {
    fn(w.webview);
    return Status();
  });
}

Status Window::on_event(std::function<void(const WindowEvent&)> listener) const {
  return run_window_op(impl_, [listener = std::move(listener)](Impl& w) {
    w.listeners.push_back(listener);
    return Status();
  });
}

Status Window::emit(std::string_view event, const Json& payload) const {
  // Invalid UTF-8 in a string becomes the replacement character; the default handler would throw.
  return emit_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Status Window::emit_text(std::string_view event, std::string_view payload_json) const {
  if (!page_api::valid_event_name(event)) return fail(errors::kBadEventName);
  if (!Json::accept(payload_json)) return fail(errors::kBadEventPayload);
  // The views are copied because a worker's operation may run after the caller's buffers are gone.
  return run_window_op(impl_, [name = std::string(event), payload = std::string(payload_json)](Impl& w) {
    deliver_event(w, name, payload);
    return Status();
  });
}

}  // namespace orvex::webshell
