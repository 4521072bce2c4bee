/*
 * Drives a window's web view from tests: runs scripts in it, reads back its state and adds message
 * handlers to it. A Window is reached through with_native_webview, whose Status tells whether it
 * could be. WebKit answers asynchronously, so the waiting helpers start the work and then let
 * spin_until run the default main loop until the answer is stored or the time is up. They must
 * therefore be called on the thread that runs that loop, and other sources may be dispatched while
 * they wait.
 */
#include "webshell_testing.h"

#include <webkit2/webkit2.h>

#include "../src/page_api.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

namespace orvex::webshell::testing {
namespace {

// Carries the callback through WebKit's gpointer; evaluate_in_view allocates it and on_evaluated
// deletes it.
struct Evaluation {
  std::function<void(Result<Json>)> done;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  // Ownership is taken first, so that both ways out of this function free the object.
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::string text = error ? error->message : "script failed";
    if (error) g_error_free(error);
    evaluation->done(fail(text));
    return;
  }
  // A script that returns nothing, or a value with no JSON form, answers null rather than an
  // error.
  Json parsed = nullptr;
  if (!jsc_value_is_undefined(value)) {
    gchar* json = jsc_value_to_json(value, 0);
    // With exceptions off, text that does not parse gives a discarded value instead of a throw
    // through WebKit's C frames.
    if (json) parsed = Json::parse(json, nullptr, false);
    g_free(json);
  }
  g_object_unref(value);
  evaluation->done(std::move(parsed));
}

}  // namespace

static void evaluate_in_view(void* native, const std::string& body, std::function<void(Result<Json>)> done) {
  auto* pending = new Evaluation{std::move(done)};  // owned by the callback
  // The body runs as that of an async function, so it answers with `return` and may use `await`;
  // -1 means that it ends at its NUL.
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(native), body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_evaluated, pending);
}

void evaluate(const Window& window, std::string body, std::function<void(Result<Json>)> done) {
  // Shared because two paths may need it: the lambda that starts the script, and the failure
  // report below when the window could not be reached.
  auto shared_done = std::make_shared<std::function<void(Result<Json>)>>(std::move(done));
  Status delivered = window.with_native_webview([body, shared_done](void* native) {
    evaluate_in_view(native, body, std::move(*shared_done));
  });
  if (!delivered) (*shared_done)(fail(delivered.error()));
}

// Tests `done` before the deadline, so a condition that is already met succeeds even with a zero
// timeout.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ticking source bounds each blocking iteration, so the deadline is
  // checked without polling in a busy or sleeping loop.
  guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      held = false;
      break;
    }
    // The null context is the default one, to which the tick is attached too; whatever WebKit, GTK
    // or the app has pending there is dispatched from here, so `done` may change during this call.
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return held;
}

Result<Json> evaluate_now(const Window& window, std::string body, std::chrono::milliseconds timeout) {
  // Held jointly with the callback: an answer that comes after the timeout is written here and not
  // into a stack frame that has gone.
  auto result = std::make_shared<std::optional<Result<Json>>>();
  evaluate(window, std::move(body), [result](Result<Json> value) { *result = std::move(value); });
  if (!spin_until([&] { return result->has_value(); }, timeout)) return fail("script timed out");
  return std::move(**result);
}

// Takes the widget itself, such as PageOpenedWindow::webview, so it also reaches views that the
// App does not list. Nothing is looked up first: the pointer must be a live web view.
Result<Json> evaluate_in_view_now(void* webview, std::string body, std::chrono::milliseconds timeout) {
  auto result = std::make_shared<std::optional<Result<Json>>>();
  evaluate_in_view(webview, body, [result](Result<Json> value) { *result = std::move(value); });
  if (!spin_until([&] { return result->has_value(); }, timeout)) return fail("script timed out");
  return std::move(**result);
}

// Works by elimination: the web views of the app's own windows are gathered first, then GTK's
// toplevels are walked and those holding one of these views are left out.
std::vector<PageOpenedWindow> page_opened_windows(const App& app) {
  std::vector<void*> labelled;
  // The lambda has to run before with_native_webview returns, since the list is read right after
  // the loop.
  for (const Window& window : app.windows())
    (void)window.with_native_webview([&labelled](void* native) { labelled.push_back(native); });
  std::vector<PageOpenedWindow> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    // The web view must be the window's direct child; dialogs and other toplevels without one are
    // passed over.
    if (!child || !WEBKIT_IS_WEB_VIEW(child) || std::ranges::count(labelled, child) > 0) continue;
    PageOpenedWindow entry;
    entry.webview = child;
    const gchar* title = gtk_window_get_title(window);
    entry.title = title ? title : "";
    gtk_window_get_size(window, &entry.width, &entry.height);
    entry.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    found.push_back(std::move(entry));
  }
  // Frees the list alone; the windows in it still belong to GTK.
  g_list_free(toplevels);
  return found;
}

// The base address becomes the address of the document, against which relative links in `html`
// resolve; it is not fetched itself.
Status load_html_at(const Window& window, const std::string& html, const std::string& base_address) {
  return window.with_native_webview([&](void* native) {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(native), html.c_str(), base_address.c_str());
  });
}

Status stop_loading(const Window& window) {
  return window.with_native_webview([](void* native) { webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(native)); });
}

Result<std::pair<int, int>> screen_centre(const Window& window) {
  // Stays empty if the lambda did not run; otherwise it holds the centre or the reason there is
  // none.
  std::optional<Result<std::pair<int, int>>> found;
  Status delivered = window.with_native_webview([&found](void* native) {
    // Null until the widget is realized, when there is no place on the screen to report yet.
    GdkWindow* drawn = gtk_widget_get_window(GTK_WIDGET(native));
    if (!drawn) {
      found = fail("web view not realized");
      return;
    }
    int x = 0, y = 0;
    gdk_window_get_origin(drawn, &x, &y);
    GtkAllocation size{};
    gtk_widget_get_allocation(GTK_WIDGET(native), &size);
    // Origin on the screen plus half the size: an origin of (100, 50) with 640 by 480 gives (420,
    // 290).
    found = std::make_pair(x + size.width / 2, y + size.height / 2);
  });
  if (!delivered) return fail(delivered.error());
  if (!found) return fail("window not found");
  return std::move(*found);
}

namespace {

// Whether the window manager lists the window as kept above (its own
// _NET_WM_STATE, which GDK's window state does not always follow).
bool shown_above(GtkWidget* toplevel) {
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!window) return false;
  GdkAtom type = nullptr;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  // Fails when the property is absent or of another type, which counts as not above.
  if (!gdk_property_get(window, gdk_atom_intern_static_string("_NET_WM_STATE"), gdk_atom_intern_static_string("ATOM"),
                        0, 64, FALSE, &type, &format, &length, &data)) {
    return false;
  }
  const GdkAtom above = gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE");
  const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
  // `length` is in bytes although the items are atoms: three atoms of 8 bytes come back as 24, and
  // 24 / 8 = 3.
  const auto* end = atoms + length / static_cast<gint>(sizeof(GdkAtom));
  const bool found = std::find(atoms, end, above) != end;
  g_free(data);
  return found;
}

}  // namespace

// Waits until the window manager shows the window above: a request it has
// not acted on yet lets the next window the page opens cover it.
Status keep_above(const Window& window) {
  bool realized = false;
  Status delivered = window.with_native_webview([&realized](void* native) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(native));
    gtk_window_set_keep_above(GTK_WINDOW(toplevel), TRUE);
    realized = gtk_widget_get_realized(toplevel);
    // Sends the queued request to the display now, before the wait begins.
    gdk_display_flush(gtk_widget_get_display(toplevel));
  });
  if (!delivered) return delivered;
  // Without a GDK window shown_above would answer false until the timeout, so this ends at once
  // with the actual reason.
  if (!realized) return fail("window not realized");
  const bool above = spin_until([&window] {
    // Starts as false in each round, so a window that can no longer be reached counts as not shown
    // and the wait runs out.
    bool shown = false;
    (void)window.with_native_webview(
        [&shown](void* native) { shown = shown_above(gtk_widget_get_toplevel(GTK_WIDGET(native))); });
    return shown;
  });
  if (!above) return fail("the window manager does not show the window above the others");
  return {};
}

// Takes the status and type from the response straight away, then waits for the body, which WebKit
// hands over asynchronously.
Result<Resource> main_resource(const Window& window, std::chrono::milliseconds timeout) {
  struct Fetch {
    Resource resource;
    // Empty while the fetch runs, then success or the reason for the failure. The wait below
    // watches it, so each way out of the two lambdas has to set it.
    std::optional<Status> outcome;
  };
  auto fetch = std::make_shared<Fetch>();
  Status delivered = window.with_native_webview([fetch](void* native) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(WEBKIT_WEB_VIEW(native));
    if (!resource) {
      fetch->outcome = fail("no main resource");
      return;
    }
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    fetch->resource.status = static_cast<int>(webkit_uri_response_get_status_code(response));
    const char* mime = webkit_uri_response_get_mime_type(response);
    fetch->resource.mime_type = mime ? mime : "";
    // A heap copy of the shared_ptr travels through the gpointer and keeps the Fetch alive until
    // the callback, even if the wait has timed out by then.
    auto* pending = new std::shared_ptr<Fetch>(fetch);
    webkit_web_resource_get_data(
        resource, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Fetch>> owner(static_cast<std::shared_ptr<Fetch>*>(data));
          Fetch& fetch = **owner;
          gsize length = 0;
          GError* error = nullptr;
          guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, &error);
          if (!bytes) {
            fetch.outcome = fail(error ? error->message : "no data");
            if (error) g_error_free(error);
            return;
          }
          // Assigned by length, so a binary body with NUL bytes stays whole.
          fetch.resource.bytes.assign(reinterpret_cast<const char*>(bytes), length);
          g_free(bytes);
          fetch.outcome = Status();
        },
        pending);
  });
  if (!delivered) return fail(delivered.error());
  if (!spin_until([&] { return fetch->outcome.has_value(); }, timeout)) return fail("resource timed out");
  if (!*fetch->outcome) return fail(fetch->outcome->error());
  return fetch->resource;
}

Result<IconPixels> window_icon(const Window& window) {
  std::optional<Result<IconPixels>> found;
  Status delivered = window.with_native_webview([&found](void* native) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(native));
    GdkPixbuf* icon = GTK_IS_WINDOW(toplevel) ? gtk_window_get_icon(GTK_WINDOW(toplevel)) : nullptr;
    // The row copy below takes four bytes for a pixel, so other layouts are refused; a window
    // without an icon ends here as well.
    if (!icon || gdk_pixbuf_get_n_channels(icon) != 4 || gdk_pixbuf_get_bits_per_sample(icon) != 8) {
      found = fail("no RGBA icon");
      return;
    }
    IconPixels pixels{gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon), {}};
    const guchar* data = gdk_pixbuf_read_pixels(icon);
    // Rows may lie further apart than their pixels need: an icon 16 wide cut from one 32 wide uses
    // 64 bytes out of a stride of 128. Copying row by row leaves the gap out.
    int stride = gdk_pixbuf_get_rowstride(icon);
    for (int row = 0; row < pixels.height; ++row)
      pixels.rgba.append(reinterpret_cast<const char*>(data + row * stride), static_cast<std::size_t>(pixels.width) * 4);
    found = pixels;
  });
  if (!delivered) return fail(delivered.error());
  if (!found) return fail("window icon not read");
  return std::move(*found);
}

namespace {

// The null is made in the message's own JavaScript context. TRUE tells WebKit that the message is
// handled and its reply taken care of.
gboolean answer_null(WebKitScriptMessageReply* reply, JSCValue* message) {
  JSCValue* value = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

// Reads the string members of the posted message's fourth item as UTF-8,
// the least any native receiver of text must do, and hands each to `sink`
// when there is one.
void read_strings(JSCValue* message, const std::function<void(std::string_view)>* sink = nullptr) {
  // A message that is not an array is passed over without an error, and the caller still replies.
  if (!jsc_value_is_array(message)) return;
  JSCValue* args = jsc_value_object_get_property_at_index(message, 3);
  if (jsc_value_is_object(args)) {
    gchar** names = jsc_value_object_enumerate_properties(args);
    // The list itself may be null, for an object with no enumerable properties. Strings nested
    // deeper than these members are not looked for.
    for (gchar** name = names; name && *name; ++name) {
      JSCValue* member = jsc_value_object_get_property(args, *name);
      if (jsc_value_is_string(member)) {
        // The bytes are fetched even without a sink, so raw_read pays for the conversion too. A
        // sink's view lasts until the unref below and must be copied to be kept.
        GBytes* bytes = jsc_value_to_string_as_bytes(member);
        if (sink) {
          gsize size = 0;
          const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
          (*sink)(std::string_view(data, size));
        }
        g_bytes_unref(bytes);
      }
      g_object_unref(member);
    }
    g_strfreev(names);
  }
  g_object_unref(args);
}

// The fourth item as JSON text, parsed: a third way to read the arguments.
void read_as_json(JSCValue* message) {
  if (!jsc_value_is_array(message)) return;
  JSCValue* args = jsc_value_object_get_property_at_index(message, 3);
  gchar* text = jsc_value_to_json(args, 0);
  // Null when the item has no JSON form; there is nothing to parse then.
  if (text) {
    static std::atomic<std::size_t> parsed;  // the parse is used, so it is made
    parsed += Json::parse(text, nullptr, false).size();
  }
  g_free(text);
  g_object_unref(args);
}

std::string hex_of(const char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // Without the unsigned cast a byte from 0x80 up could be negative and index before the digits.
    // 0xC3 gives 12 and 3, so "c3".
    const auto byte = static_cast<unsigned char>(data[i]);
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  return hex;
}

}  // namespace

// Adds three handlers that answer null and differ in what they read first: raw_echo nothing,
// raw_read the string members, raw_read_json the whole fourth item as JSON.
Status install_raw_echo(const Window& window) {
  return window.with_native_webview([](void* native) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(native));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "raw_echo", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "raw_read", nullptr);
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    auto transport = +[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer) -> gboolean { return answer_null(reply, message); };
    auto reading = +[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       gpointer) -> gboolean {
      read_strings(message);
      return answer_null(reply, message);
    };
    auto json_reading = +[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer) -> gboolean {
      read_as_json(message);
      return answer_null(reply, message);
    };
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "raw_read_json", nullptr);
    // The part after the :: limits the handler to messages posted under that name, so it must
    // match the registered name exactly.
    g_signal_connect(content, "script-message-with-reply-received::raw_echo", G_CALLBACK(transport), nullptr);
    g_signal_connect(content, "script-message-with-reply-received::raw_read", G_CALLBACK(reading), nullptr);
    g_signal_connect(content, "script-message-with-reply-received::raw_read_json", G_CALLBACK(json_reading),
                     nullptr);
  });
}

Status install_raw_text_sink(const Window& window, const std::string& name,
                             std::function<void(std::string_view text)> sink) {
  // `mutable` lets the captured sink be moved out below; in a const lambda std::move would copy
  // it.
  return window.with_native_webview([name, sink = std::move(sink)](void* native) mutable {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(native));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
    auto reading = +[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       gpointer data) -> gboolean {
      read_strings(message, static_cast<const std::function<void(std::string_view)>*>(data));
      return answer_null(reply, message);
    };
    // The handler stays for the web view's life: the sink is never freed.
    auto* kept = new std::function<void(std::string_view)>(std::move(sink));
    g_signal_connect(content, ("script-message-with-reply-received::" + name).c_str(), G_CALLBACK(reading), kept);
  });
}

void on_page_call_arrival(std::function<void()> arrived) {
  // The lookup finds the signal once the type's class has been initialised, so a content manager
  // has to have been created before this is called.
  const guint signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  auto* hook = new std::function<void()>(std::move(arrived));
  // An emission hook belongs to the signal and not to one object, so it covers the content
  // managers of present and later windows alike. It runs before the connected handlers, and the
  // detail confines it to the page API's own channel.
  g_signal_add_emission_hook(
      signal, g_quark_from_static_string(page_api::kMessageHandler),
      [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return TRUE;  // stays for every later emission
      },
      hook, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Answers with the hex of the UTF-8 bytes that a posted string arrives as: "é" gives "c3a9". The
// message is the string itself here, not an array.
Status install_string_bytes_probe(const Window& window) {
  return window.with_native_webview([](void* native) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(native));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "string_bytes", nullptr);
    auto probe = +[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer) -> gboolean {
      std::string hex = "not a string";
      if (jsc_value_is_string(message)) {
        // Bytes with a size rather than a C string, so an embedded NUL shows as 00 and does not
        // cut the text short.
        GBytes* bytes = jsc_value_to_string_as_bytes(message);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        hex = hex_of(data, size);
        g_bytes_unref(bytes);
      }
      JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), hex.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      return TRUE;
    };
    g_signal_connect(content, "script-message-with-reply-received::string_bytes", G_CALLBACK(probe), nullptr);
  });
}

// Times a load of `html` in a web view with nothing of the shell around it. The clock covers
// making the context, window and view as well as the load, and is read before the teardown.
Result<double> bare_webkit_first_load_ms(const std::string& html) {
  auto started = std::chrono::steady_clock::now();
  WebKitWebContext* context = webkit_web_context_new();
  // The stream below reads these bytes without copying them, so they live on the heap until the
  // context drops the scheme registration.
  auto* page = new std::string(html);
  webkit_web_context_register_uri_scheme(
      context, "bare",
      [](WebKitURISchemeRequest* request, gpointer data) {
        const auto& body = *static_cast<const std::string*>(data);
        GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), "text/html");
        g_object_unref(stream);
      },
      page, [](gpointer data) { delete static_cast<std::string*>(data); });
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  // web-context is construct-only, so it has to be passed while the object is made.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  bool finished = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &finished);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  bool loaded = spin_until([&] { return finished; });
  auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // `finished` is a local, so the handler that points to it is disconnected before the view is
  // torn down and the function returns.
  g_signal_handlers_disconnect_by_data(view, &finished);
  gtk_widget_destroy(window);
  // Runs whatever the destruction has queued, without blocking, before the context is released.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_object_unref(context);
  // Tested after the teardown, so that a load that timed out releases its window and context too.
  if (!loaded) return fail("bare web view did not load");
  return elapsed;
}

}  // namespace orvex::webshell::testing
