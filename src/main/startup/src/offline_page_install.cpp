/*
 * Watches a web view's load signals and replaces a failed main load with the offline page. Two
 * signals report network and certificate failures; a third catches documents that arrived with a
 * 4xx answer. All three share one state object, whose flag keeps a load from being answered twice
 * and which the view owns.
 */
#include "startup/offline_page_install.h"

#include <webkit2/webkit2.h>

#include "startup/offline_page.h"

namespace orvex {

namespace {

struct OfflinePage {
  std::string title;
  std::string retry_address;
  bool load_failed = false;  // the load in progress has failed and been answered
};

// A blank document, not one at the failed address: on the platform's origin
// the bridge's launcher guard and the command check would take it for the
// platform's own page.
void show_offline_page(WebKitWebView* view, OfflinePage& state, WebErrorStatus status) {
  // Set before the new load begins, because WebKit still reports the failed load as finished after
  // the failure signal.
  state.load_failed = true;
  const std::string page = offline_page(state.title, state.retry_address, status);
  webkit_web_view_load_html(view, page.c_str(), nullptr);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto& state = *static_cast<OfflinePage*>(data);
  const auto status = error != nullptr ? web_error_status(g_quark_to_string(error->domain), error->code)
                                       : WebErrorStatus::Unknown;
  // A cancelled load usually means another navigation took its place, which the offline page would
  // interrupt. FALSE leaves the signal to WebKit's default handling.
  if (status == WebErrorStatus::OperationCanceled) return FALSE;
  show_offline_page(view, state, status);
  // TRUE tells WebKit the failure is handled, so its own error page does not replace this one.
  return TRUE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar*, GTlsCertificate*, GTlsCertificateFlags errors,
                                        gpointer data) {
  show_offline_page(view, *static_cast<OfflinePage*>(data), tls_error_status(errors));
  return TRUE;
}

bool is_client_error(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  if (resource == nullptr) return false;
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  // Without a resource or a response there is no status to judge, so the load does not count as a
  // client error.
  if (response == nullptr) return false;
  const guint code = webkit_uri_response_get_status_code(response);
  return code >= 400 && code <= 499;
}

// A main document that answers 4xx counts as a failed navigation too.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& state = *static_cast<OfflinePage*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // Each new load, the offline page's own included, starts with a clear flag, so a retry that
    // fails is answered again.
    state.load_failed = false;
  } else if (event == WEBKIT_LOAD_FINISHED && !state.load_failed && is_client_error(view)) {
    show_offline_page(view, state, WebErrorStatus::Unknown);
  }
}

}  // namespace

void install_offline_page(void* native_webview, std::string title, std::string retry_address) {
  if (native_webview == nullptr || !WEBKIT_IS_WEB_VIEW(native_webview)) return;
  auto* view = WEBKIT_WEB_VIEW(native_webview);
  auto* state = new OfflinePage{std::move(title), std::move(retry_address)};
  // The view frees the state when it is destroyed. Install once per view: setting the same key
  // again deletes the earlier state, to which the connected handlers still point.
  g_object_set_data_full(G_OBJECT(view), "orvex-offline-page", state,
                         [](gpointer data) { delete static_cast<OfflinePage*>(data); });
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
}

}  // namespace orvex
