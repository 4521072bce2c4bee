// The shell's core commands ("plugin:AREA|COMMAND"): application facts,
// events, paths, and window and web-view queries. Areas this shell has no
// use for (images, menus, tray, resources) answer "not supported".
#include <glib/gstdio.h>
#include <unistd.h>

#include <array>
#include <cmath>

#include "../src/core_paths.h"
#include "../src/page_api.h"
#include "../src/shell_errors.h"
#include "shell_internal.h"

namespace orvex::webshell {
namespace {

using WindowRef = std::shared_ptr<Window::Impl>;

// Answers the commands a page sends for application facts, events, paths, and window and web-view
// state. run_core_command looks the command text up in core_table, packs the caller and arguments
// into a CoreCall, and turns the handler's Result into a resolve or a reject of the page's reply.
// Handlers check their arguments first and return the first error they meet. Window queries pass
// through window_query, which finds the target window and hands it to a small q_ function. The
// handlers share the App::Impl reached through the calling window: its context, listener counter
// and window list.
constexpr const char* kShellVersion = "1.0.0";

// What a handler gets to work with. The shared pointer keeps the calling window's Impl alive for
// the length of the call. app() dereferences caller->app without a test, so it may be used only
// while that pointer is set; event_emit tests the pointer itself.
struct CoreCall {
  WindowRef caller;
  Request request;  // its reply is unused: the core table answers values
  App::Impl& app() const { return *caller->app; }
};

using CoreFn = Result<Json> (*)(CoreCall&);

// ----- app

Result<Json> app_name(CoreCall& call) {
  const Context& context = call.app().context;
  // An application without a package name goes by its product name, so the page gets an empty name
  // only when both are empty.
  return Json(context.package.name.empty() ? context.product_name : context.package.name);
}
Result<Json> app_version(CoreCall& call) { return Json(call.app().context.package.version); }
Result<Json> app_identifier(CoreCall& call) { return Json(call.app().context.identifier); }
Result<Json> app_shell_version(CoreCall&) { return Json(kShellVersion); }
Result<Json> app_bundle_type(CoreCall&) { return Json(nullptr); }
Result<Json> app_multiple_windows(CoreCall&) { return Json(true); }
Result<Json> app_listener(CoreCall&) { return Json(nullptr); }  // no application events on this platform

// ----- event

Result<std::string> event_name(const CoreCall& call) {
  // Shared by the four event handlers, which call it before they store or send anything, so a
  // malformed name never reaches the listener map or another window.
  auto event = arg_string(call.request, "event");
  if (!event) return event;
  if (!page_api::valid_event_name(*event)) return fail(errors::kBadEventName);
  return event;
}

// Ids come from one counter in the application while the listeners are kept per window, so no two
// windows hold the same id. The page gets the counter's value from before the increment and must
// hand it back to event_unlisten.
Result<Json> event_listen(CoreCall& call) {
  auto event = event_name(call);
  if (!event) return fail(event.error());
  std::uint64_t id = call.app().next_listener_id++;
  call.caller->page_listeners.emplace(id, *event);
  return Json(id);
}

// Removing a listener twice is harmless: an id that is not found changes nothing and still answers
// null. The search covers the caller's own map only, so a page cannot remove another window's
// listener.
Result<Json> event_unlisten(CoreCall& call) {
  auto event = event_name(call);
  if (!event) return fail(event.error());
  auto id = arg_optional_u64(call.request, "id");
  if (!id) return fail(id.error());
  // Two layers are checked: the Result fails when the id is malformed, and the optional inside it
  // is empty when the id is absent, which is an error for this command.
  if (!*id) return fail(errors::invalid_argument(call.request.command, "id", "missing"));
  auto found = call.caller->page_listeners.find(**id);
  // Id and event must both match. If id 7 was given out for "saved", a request to remove 7 from
  // "closed" leaves it in place.
  if (found != call.caller->page_listeners.end() && found->second == *event) call.caller->page_listeners.erase(found);
  return Json(nullptr);
}

// A missing payload, or arguments that are not an object, count as a JSON null, so an event can be
// sent with its name alone.
Json payload_of(const CoreCall& call) {
  if (!call.request.args.is_object()) return nullptr;
  auto found = call.request.args.find("payload");
  return found == call.request.args.end() ? Json(nullptr) : *found;
}

Result<Json> event_emit(CoreCall& call) {
  auto event = event_name(call);
  if (!event) return fail(event.error());
  // The pointer is tested here because the App handle is built from it; a window that has lost its
  // application gets the loop-gone error.
  Status sent = call.caller->app ? App(call.caller->app).emit(*event, payload_of(call)) : fail(errors::kLoopGone);
  if (!sent) return fail(sent.error());
  return Json(nullptr);
}

// Sends to a single window, named by its label. The target may be a string or an object with a
// string label, so "main" and {"label": "main"} mean the same window.
Result<Json> event_emit_to(CoreCall& call) {
  auto event = event_name(call);
  if (!event) return fail(event.error());
  const Json& args = call.request.args;
  std::string label;
  // args is const, so indexing cannot create a missing key; the contains test has to come first.
  if (args.is_object() && args.contains("target")) {
    const Json& target = args["target"];
    if (target.is_string()) label = target.get<std::string>();
    if (target.is_object() && target.contains("label") && target["label"].is_string())
      label = target["label"].get<std::string>();
  }
  // A missing target, one of another type and an empty string all leave the label empty and end
  // here, before the window list is searched.
  if (label.empty()) return fail(errors::invalid_argument(call.request.command, "target", "expected a window label"));
  auto window = call.app().find_window(label);
  if (!window) return fail(errors::kWindowNotFound);
  Status sent = window_handle(window).emit(*event, payload_of(call));
  if (!sent) return fail(sent.error());
  return Json(nullptr);
}

// ----- path

Result<std::vector<std::string>> string_list(const CoreCall& call, std::string_view key) {
  const Json& args = call.request.args;
  // Tests run from the outside in: an object, then the key, then a list. Each later test relies on
  // the one before it.
  if (!args.is_object() || !args.contains(key) || !args[std::string(key)].is_array())
    return fail(errors::invalid_argument(call.request.command, key, "expected a list of strings"));
  std::vector<std::string> parts;
  for (const Json& part : args[std::string(key)]) {
    // One wrong element fails the whole list: ["a", 1] gives an error, not a list holding "a". An
    // empty list passes.
    if (!part.is_string()) return fail(errors::invalid_argument(call.request.command, key, "expected a list of strings"));
    parts.push_back(part.get<std::string>());
  }
  return parts;
}

std::string current_directory() {
  // GLib allocates this string for the caller, so it is copied and then freed with g_free.
  gchar* cwd = g_get_current_dir();
  std::string text = cwd;
  g_free(cwd);
  return text;
}

// Op is a template parameter, not an argument, so each use yields a plain function of its own that
// fits the CoreFn pointers in the table.
template <std::string (*Op)(std::string_view)>
Result<Json> path_unary(CoreCall& call) {
  auto path = arg_string(call.request, "path");
  if (!path) return fail(path.error());
  return Json(Op(*path));
}

// These three adapters have exactly the signature that Op requires, a string_view in and an owned
// string out.
std::string dirname_of(std::string_view path) { return core_paths::dirname(path); }
std::string extname_of(std::string_view path) { return core_paths::extname(path); }
std::string normalize_of(std::string_view path) { return core_paths::normalize(path); }

Result<Json> path_basename(CoreCall& call) {
  auto path = arg_string(call.request, "path");
  if (!path) return fail(path.error());
  auto ext = arg_optional_string(call.request, "ext");
  if (!ext) return fail(ext.error());
  // The inner optional is turned into an optional view. The view borrows from ext, which lives
  // until the function returns.
  return Json(core_paths::basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
}

Result<Json> path_is_absolute(CoreCall& call) {
  auto path = arg_string(call.request, "path");
  if (!path) return fail(path.error());
  return Json(core_paths::is_absolute(*path));
}

Result<Json> path_join(CoreCall& call) {
  auto paths = string_list(call, "paths");
  if (!paths) return fail(paths.error());
  return Json(core_paths::join(*paths));
}

Result<Json> path_resolve(CoreCall& call) {
  auto paths = string_list(call, "paths");
  if (!paths) return fail(paths.error());
  // Relative input is resolved against the working directory of the shell's process at the time of
  // the call, so the answer can change if that directory does.
  return Json(core_paths::resolve(*paths, current_directory()));
}

// GLib returns null for a folder the user has not configured, and a std::string must not be built
// from null. The empty string stands for "not available" and is turned into an error by
// path_resolve_directory. The string belongs to GLib and is not freed here.
std::string special_dir(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  return dir ? dir : "";
}

std::string under(const char* base, std::string_view child) {
  // The child is copied into a std::string because a string_view need not end in a null character.
  // The final nullptr ends the argument list and must stay.
  gchar* path = g_build_filename(base, std::string(child).c_str(), nullptr);
  std::string text = path;
  g_free(path);
  return text;
}

// Maps a directory name to a path. An unknown name is a failure; a known folder that is not
// configured is a success with an empty string, which the caller has to test for.
Result<std::string> base_directory(const App::Impl& app, std::string_view name) {
  const std::string& id = app.context.identifier;
  if (name == "audio") return special_dir(G_USER_DIRECTORY_MUSIC);
  if (name == "cache") return std::string(g_get_user_cache_dir());
  if (name == "config") return std::string(g_get_user_config_dir());
  // This platform has no separate local data folder, so both names give the same path; appData and
  // appLocalData below do likewise.
  if (name == "data" || name == "localData") return std::string(g_get_user_data_dir());
  if (name == "document") return special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "picture") return special_dir(G_USER_DIRECTORY_PICTURES);
  if (name == "public") return special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "video") return special_dir(G_USER_DIRECTORY_VIDEOS);
  if (name == "desktop") return special_dir(G_USER_DIRECTORY_DESKTOP);
  if (name == "template") return special_dir(G_USER_DIRECTORY_TEMPLATES);
  if (name == "home") return std::string(g_get_home_dir());
  if (name == "temp") return std::string(g_get_tmp_dir());
  if (name == "runtime") return std::string(g_get_user_runtime_dir());
  if (name == "font") return under(g_get_user_data_dir(), "fonts");
  if (name == "appConfig") return under(g_get_user_config_dir(), id);
  if (name == "appData" || name == "appLocalData") return under(g_get_user_data_dir(), id);
  if (name == "appCache") return under(g_get_user_cache_dir(), id);
  // Logs sit inside the application's data folder: for the identifier "a.b" the result is the user
  // data folder followed by a.b/logs.
  if (name == "appLog") return under(g_get_user_data_dir(), id + "/logs");
  return fail("unknown directory: " + std::string(name));
}

Result<Json> path_resolve_directory(CoreCall& call) {
  auto directory = arg_string(call.request, "directory");
  if (!directory) return fail(directory.error());
  auto path = arg_optional_string(call.request, "path");
  if (!path) return fail(path.error());
  auto base = base_directory(call.app(), *directory);
  if (!base) return fail(base.error());
  // This must precede the resolve below: an empty base would otherwise yield a path unrelated to
  // the folder asked for.
  if (base->empty()) return fail("directory not available: " + *directory);
  // The working directory is fixed at "/" here, unlike in path_resolve, so the answer does not
  // depend on where the shell was started. Without a path the folder itself is returned,
  // normalized.
  return Json(*path ? core_paths::resolve({*base, **path}, "/") : core_paths::normalize(*base));
}

// ----- window and web view queries

Result<WindowRef> target_window(const CoreCall& call) {
  // Without a label the command concerns the calling window itself.
  auto label = arg_optional_string(call.request, "label");
  if (!label) return fail(label.error());
  WindowRef window = *label ? call.app().find_window(**label) : call.caller;
  // An Impl can outlast its GTK window, so both pointers are tested. The q_ functions use w.window
  // unchecked and rely on this.
  if (!window || !window->window) return fail(errors::kWindowNotFound);
  return window;
}

Json size_json(double width, double height) { return {{"width", width}, {"height", height}}; }
Json position_json(double x, double y) { return {{"x", x}, {"y", y}}; }

// A window that is not realized yet has no GdkWindow. It then reports no state bits, so it counts
// as neither minimized nor kept on top.
GdkWindowState native_state(const Window::Impl& window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.window));
  return native ? gdk_window_get_state(native) : GdkWindowState(0);
}

// GDK measures in logical pixels, while the page is given device pixels, hence the multiplication:
// a monitor of 1280 by 720 at scale 2 is reported as 2560 by 1440. No monitor gives JSON null.
Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // The model may be null, and each branch is wrapped in Json so that both have one type.
  return {{"name", model ? Json(model) : Json(nullptr)},
          {"size", size_json(geometry.width * scale, geometry.height * scale)},
          {"position", position_json(geometry.x * scale, geometry.y * scale)},
          {"workArea",
           {{"size", size_json(work.width * scale, work.height * scale)},
            {"position", position_json(work.x * scale, work.y * scale)}}},
          {"scaleFactor", scale}};
}

// Adapts a query that cannot fail to the table's signature. The lookup and its error are handled
// here once, so Query always receives a window that exists.
template <Json (*Query)(Window::Impl&)>
Result<Json> window_query(CoreCall& call) {
  auto window = target_window(call);
  if (!window) return fail(window.error());
  return Query(**window);
}

int scale_of(Window::Impl& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

Json q_title(Window::Impl& w) {
  const char* title = gtk_window_get_title(w.window);
  return title ? title : "";
}
// The size GTK reports is logical and is scaled to device pixels: 800 by 600 at scale 2 becomes
// 1600 by 1200.
Json q_inner_size(Window::Impl& w) {
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  return size_json(width * scale_of(w), height * scale_of(w));
}
Json q_outer_size(Window::Impl& w) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
  // Before the window is realized there is no frame to measure, so the inner size stands in for
  // the outer one.
  if (!native) return q_inner_size(w);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(native, &frame);
  return size_json(frame.width * scale_of(w), frame.height * scale_of(w));
}
Json q_inner_position(Window::Impl& w) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
  int x = 0, y = 0;
  // The origin is that of the window's content in root coordinates, without the window manager's
  // frame. An unrealized window answers 0, 0.
  if (native) gdk_window_get_origin(native, &x, &y);
  return position_json(x * scale_of(w), y * scale_of(w));
}
Json q_outer_position(Window::Impl& w) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
  GdkRectangle frame{};
  if (native) gdk_window_get_frame_extents(native, &frame);
  return position_json(frame.x * scale_of(w), frame.y * scale_of(w));
}
Json q_scale_factor(Window::Impl& w) { return scale_of(w); }
// GTK's gboolean is an int. Without the cast the page would receive 1 or 0 instead of true or
// false, here and in the queries below.
Json q_is_maximized(Window::Impl& w) { return static_cast<bool>(gtk_window_is_maximized(w.window)); }
// Read from the flag kept in Window::Impl, not asked from GTK, so code that changes the
// full-screen state must keep that flag current.
Json q_is_fullscreen(Window::Impl& w) { return w.fullscreen; }
Json q_is_focused(Window::Impl& w) { return static_cast<bool>(gtk_window_is_active(w.window)); }
Json q_is_visible(Window::Impl& w) { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window))); }
Json q_is_decorated(Window::Impl& w) { return static_cast<bool>(gtk_window_get_decorated(w.window)); }
Json q_is_resizable(Window::Impl& w) { return static_cast<bool>(gtk_window_get_resizable(w.window)); }
Json q_is_minimized(Window::Impl& w) { return (native_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }
Json q_is_always_on_top(Window::Impl& w) { return (native_state(w) & GDK_WINDOW_STATE_ABOVE) != 0; }
Json q_is_closable(Window::Impl& w) { return static_cast<bool>(gtk_window_get_deletable(w.window)); }
Json q_is_enabled(Window::Impl& w) { return static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(w.window))); }
// Serves questions with a fixed answer. It still runs through window_query, so an unknown label
// fails as usual.
Json q_always_true(Window::Impl&) { return true; }
Json q_current_monitor(Window::Impl& w) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  // An unrealized window is on no monitor yet, so the primary one is reported. If the display
  // names no primary monitor, the answer is null.
  return monitor_json(native ? gdk_display_get_monitor_at_window(display, native) : gdk_display_get_primary_monitor(display));
}
Json q_primary_monitor(Window::Impl& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Some displays name no primary monitor; the first one is used then. With no monitors at all the
  // answer is null.
  return monitor_json(primary ? primary : gdk_display_get_monitor(display, 0));
}
Json q_available_monitors(Window::Impl& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  Json list = Json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return list;
}
Json q_cursor_position(Window::Impl& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  // A display may have no seat or no pointer; the position stays 0, 0 in that case.
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  return position_json(x * scale_of(w), y * scale_of(w));
}
Json q_theme(Window::Impl& w) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w.window));
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  // g_object_get hands out a copy of the theme name, which is why it is freed below. The nullptr
  // ends the property list.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  // Either sign is enough: the theme name "Adwaita-dark" counts as dark even when the preference
  // is off.
  bool dark = prefer_dark || (theme && g_str_has_suffix(theme, "-dark"));
  g_free(theme);
  return dark ? "dark" : "light";
}
Json q_webview_position(Window::Impl& w) {
  GtkAllocation area{};
  // The allocation is relative to the enclosing window, not to the screen, unlike the window
  // positions above.
  gtk_widget_get_allocation(GTK_WIDGET(w.webview), &area);
  return position_json(area.x * scale_of(w), area.y * scale_of(w));
}
Json q_webview_size(Window::Impl& w) {
  GtkAllocation area{};
  gtk_widget_get_allocation(GTK_WIDGET(w.webview), &area);
  return size_json(area.width * scale_of(w), area.height * scale_of(w));
}

Result<Json> window_monitor_from_point(CoreCall& call) {
  auto window = target_window(call);
  if (!window) return fail(window.error());
  auto x = arg_number(call.request, "x");
  if (!x) return fail(x.error());
  auto y = arg_number(call.request, "y");
  if (!y) return fail(y.error());
  int scale = scale_of(**window);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET((*window)->window));
  // The page sends device pixels, so the scale is divided out again, the reverse of monitor_json:
  // x = 3000 at scale 2 looks up 1500. The cast drops any fraction.
  return monitor_json(gdk_display_get_monitor_at_point(display, static_cast<int>(*x / scale), static_cast<int>(*y / scale)));
}

// The direction is chosen from the window's present state. GTK only passes the request to the
// window manager, so the null answer does not mean the change has taken effect.
Result<Json> window_toggle_maximize(CoreCall& call) {
  auto window = target_window(call);
  if (!window) return fail(window.error());
  GtkWindow* native = (*window)->window;
  if (gtk_window_is_maximized(native))
    gtk_window_unmaximize(native);
  else
    gtk_window_maximize(native);
  return Json(nullptr);
}

Result<Json> window_all(CoreCall& call) {
  Json labels = Json::array();
  // The window list is shared, so it is read under the application's mutex, which stays locked
  // until the function returns.
  std::lock_guard lock(call.app().mutex);
  for (auto& window : call.app().windows) labels.push_back(window->label);
  return labels;
}

Result<Json> webview_all(CoreCall& call) {
  Json views = Json::array();
  std::lock_guard lock(call.app().mutex);
  // Each window has one web view, which goes by the window's label, so both fields hold the same
  // text.
  for (auto& window : call.app().windows) views.push_back({{"label", window->label}, {"windowLabel", window->label}});
  return views;
}

// Built on first use and unchanged afterwards. The keys are views, so the text behind each must
// live as long as the program, as string literals do. A new command needs only a handler of type
// CoreFn and a row here.
const std::map<std::string_view, CoreFn>& core_table() {
  static const std::map<std::string_view, CoreFn> table{
      {"plugin:app|name", app_name},
      {"plugin:app|version", app_version},
      {"plugin:app|identifier", app_identifier},
      {kShellVersionCommand, app_shell_version},
      {"plugin:app|bundle_type", app_bundle_type},
      {"plugin:app|supports_multiple_windows", app_multiple_windows},
      {"plugin:app|register_listener", app_listener},
      {"plugin:app|remove_listener", app_listener},
      {"plugin:event|listen", event_listen},
      {"plugin:event|unlisten", event_unlisten},
      {"plugin:event|emit", event_emit},
      {"plugin:event|emit_to", event_emit_to},
      {"plugin:path|basename", path_basename},
      {"plugin:path|dirname", path_unary<dirname_of>},
      {"plugin:path|extname", path_unary<extname_of>},
      {"plugin:path|normalize", path_unary<normalize_of>},
      {"plugin:path|is_absolute", path_is_absolute},
      {"plugin:path|join", path_join},
      {"plugin:path|resolve", path_resolve},
      {"plugin:path|resolve_directory", path_resolve_directory},
      {"plugin:window|title", window_query<q_title>},
      {"plugin:window|inner_size", window_query<q_inner_size>},
      {"plugin:window|outer_size", window_query<q_outer_size>},
      {"plugin:window|inner_position", window_query<q_inner_position>},
      {"plugin:window|outer_position", window_query<q_outer_position>},
      {"plugin:window|scale_factor", window_query<q_scale_factor>},
      {"plugin:window|is_maximized", window_query<q_is_maximized>},
      {"plugin:window|is_fullscreen", window_query<q_is_fullscreen>},
      {"plugin:window|is_focused", window_query<q_is_focused>},
      {"plugin:window|is_visible", window_query<q_is_visible>},
      {"plugin:window|is_decorated", window_query<q_is_decorated>},
      {"plugin:window|is_resizable", window_query<q_is_resizable>},
      {"plugin:window|is_maximizable", window_query<q_is_resizable>},
      {"plugin:window|is_minimizable", window_query<q_always_true>},
      {"plugin:window|is_minimized", window_query<q_is_minimized>},
      {"plugin:window|is_always_on_top", window_query<q_is_always_on_top>},
      {"plugin:window|is_closable", window_query<q_is_closable>},
      {"plugin:window|is_enabled", window_query<q_is_enabled>},
      {"plugin:window|current_monitor", window_query<q_current_monitor>},
      {"plugin:window|primary_monitor", window_query<q_primary_monitor>},
      {"plugin:window|available_monitors", window_query<q_available_monitors>},
      {"plugin:window|cursor_position", window_query<q_cursor_position>},
      {"plugin:window|theme", window_query<q_theme>},
      {"plugin:window|monitor_from_point", window_monitor_from_point},
      {"plugin:window|internal_toggle_maximize", window_toggle_maximize},
      {"plugin:window|get_all_windows", window_all},
      {"plugin:webview|get_all_webviews", webview_all},
      {"plugin:webview|webview_position", window_query<q_webview_position>},
      {"plugin:webview|webview_size", window_query<q_webview_size>},
  };
  return table;
}

// Consulted only after the table lookup has failed, to choose between two errors. The bar in each
// prefix keeps the match to a whole area: "plugin:menu|new" matches, "plugin:menubar|new" does
// not.
bool unsupported_here(std::string_view command) {
  static constexpr std::array<std::string_view, 4> kAreas{"plugin:image|", "plugin:menu|", "plugin:tray|",
                                                          "plugin:resources|"};
  for (auto area : kAreas)
    if (command.starts_with(area)) return true;
  // Mobile-only and developer-tool commands have no meaning in this shell.
  return command == "plugin:window|activity_name" || command == "plugin:window|scene_identifier" ||
         command == "plugin:webview|internal_toggle_devtools";
}

}  // namespace

// Call this on the GTK thread, since the handlers call GTK directly. Each path through it settles
// the reply once, before it returns.
void run_core_command(const WindowRef& caller, const std::string& command, const Json& args, Reply reply) {
  auto entry = core_table().find(command);
  if (entry == core_table().end()) {
    reply.reject(unsupported_here(command) ? errors::not_supported(command) : errors::command_not_found(command));
    return;
  }
  // The request carries an empty Reply; the real one stays in this function, so a handler can
  // answer only by its return value.
  CoreCall call{caller, Request{command, args, window_handle(caller), caller->label, {}, Reply(nullptr)}};
  Result<Json> answer = entry->second(call);
  if (answer)
    reply.resolve(std::move(*answer));
  else
    reply.reject(answer.error());
}

}  // namespace orvex::webshell
