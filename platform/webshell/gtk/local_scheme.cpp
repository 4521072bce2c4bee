// The application's local origin: a custom scheme, secure and local, that
// serves the embedded assets.
#include "../src/local_assets.h"
#include "shell_internal.h"

namespace orvex::webshell {
namespace {

// Serves the application's embedded assets to WebKit under a custom scheme, and builds and
// recognizes addresses of that origin. register_local_scheme ties serve_asset to the web context,
// which must exist by then. For each request serve_asset checks the host, turns the path into an
// asset key and answers with the asset, or with a plain 404 when the host is wrong or loading
// fails.
void answer_not_found(WebKitURISchemeRequest* request) {
  static constexpr char kBody[] = "not found";
  GInputStream* body = g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, sizeof kBody - 1);
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const App::Impl& app = *static_cast<const App::Impl*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  // The flag keeps the path percent-encoded, so key_for_path receives it undecoded. An address
  // that cannot be parsed gives null.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
  bool our_host = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  std::string key = local_assets::key_for_path(parsed ? g_uri_get_path(parsed) : "");
  if (parsed) g_uri_unref(parsed);
  auto body = our_host ? local_assets::load(app.context.assets, key) : fail("not this origin");
  if (!body) {
    answer_not_found(request);
    return;
  }
  // WebKit may read the stream after this function returns, so the bytes need an owner on the
  // heap. The GBytes deletes the string with its last reference, which avoids copying the asset.
  auto* bytes = new std::string(std::move(*body));
  GBytes* wrapped = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(wrapped);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(wrapped)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(local_assets::mime_type(key)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(wrapped);
}

}  // namespace

void register_local_scheme(App::Impl& app) {
  std::string scheme(kLocalScheme);
  // The App::Impl outlives the web context, which is released in shut-down.
  webkit_web_context_register_uri_scheme(app.web_context, scheme.c_str(), serve_asset, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

bool is_local_address(std::string_view address) {
  // The slash ends the host name: without it, an address whose host merely begins like ours would
  // match.
  std::string prefix = std::string(kLocalOrigin) + "/";
  return address.starts_with(prefix) || address == kLocalOrigin;
}

// Leading slashes are dropped, so "index.html" and "/index.html" give the same address; an empty
// path gives the origin's root.
std::string local_address(std::string_view page_path) {
  while (!page_path.empty() && page_path.front() == '/') page_path.remove_prefix(1);
  return std::string(kLocalOrigin) + "/" + std::string(page_path);
}

}  // namespace orvex::webshell
