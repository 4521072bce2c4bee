#include "test_web_view.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace orvex::testing {

namespace {

void ensure_gtk() {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  (void)ready;
}

struct Evaluation {
  bool done = false;
  std::optional<std::string> json;
};

}  // namespace

TestWebView::TestWebView(const std::vector<std::string>& document_start_scripts) {
  ensure_gtk();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& source : document_start_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_FINISHED) ++static_cast<TestWebView*>(self)->finished_loads_;
                   }),
                   this);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 900, 640);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

TestWebView::~TestWebView() {
  gtk_widget_destroy(window_);
  settle(50ms);
}

void TestWebView::load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }

bool TestWebView::load_and_wait(const std::string& uri, std::chrono::milliseconds limit) {
  const int before = finished_loads_;
  load(uri);
  return wait_until([&] { return finished_loads_ > before; }, limit);
}

std::optional<std::string> TestWebView::run(const std::string& body, std::chrono::milliseconds limit) {
  // A script sent while its document is being replaced may never answer; the
  // callback then owns the evaluation alone.
  auto* evaluation = new std::shared_ptr<Evaluation>(std::make_shared<Evaluation>());
  const std::shared_ptr<Evaluation> waiting = *evaluation;
  const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "\n})());";
  webkit_web_view_call_async_javascript_function(
      view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Evaluation>> owned(static_cast<std::shared_ptr<Evaluation>*>(data));
        auto& out = **owned;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            out.json = text;
            g_free(text);
          } else {
            out.json = "undefined";
          }
          g_object_unref(value);
        } else {
          g_clear_error(&error);
        }
        out.done = true;
      },
      evaluation);
  if (!wait_until([&] { return waiting->done; }, limit)) return std::nullopt;
  return waiting->json;
}

bool TestWebView::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void TestWebView::settle(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  wait_until([&] { return std::chrono::steady_clock::now() > deadline; }, duration + 1s);
}

std::string TestWebView::uri() const {
  const char* current = webkit_web_view_get_uri(view_);
  return current != nullptr ? current : "";
}

bool TestWebView::is_loading() const { return webkit_web_view_is_loading(view_); }

}  // namespace orvex::testing
