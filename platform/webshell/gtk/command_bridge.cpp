// The command bridge: page calls arrive as script messages with a reply,
// pass the sub-frame guard and the permission check, and go to the core
// commands or the application's handler. Answers go back through Reply.
#include <cstring>

#include "../src/page_api.h"
#include "../src/shell_errors.h"
#include "script_values.h"
#include "shell_internal.h"
#include "url/url.h"

namespace orvex::webshell {
namespace {

using WindowRef = std::shared_ptr<Window::Impl>;

void finish_reply(WebKitScriptMessageReply* native, JSCContext* context, const std::string& answer) {
  GBytes* bytes = g_bytes_new(answer.data(), answer.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(native, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(native);
  g_object_unref(context);
}

bool same_text(std::string_view a, std::string_view b) {
  // Constant time, so the secret cannot be probed byte by byte.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

struct OriginParts {
  std::string scheme, host;
  int port = -1;
};

// Read with the WHATWG parser, as WebKit keeps addresses: a `%` that starts
// no escape, `%00` or escapes of bytes that are no UTF-8 are legal there and
// stay as typed, so a stricter parser would refuse every call of the page.
std::optional<OriginParts> origin_of(const std::string& address) {
  auto parsed = url::parse(address);
  if (!parsed) return std::nullopt;
  OriginParts parts;
  parts.scheme = parsed->scheme();
  // Special hosts are lower case already; an opaque one (the local scheme's)
  // keeps what was typed, so it is folded here.
  gchar* lowered = g_ascii_strdown(std::string(parsed->hostname()).c_str(), -1);
  parts.host = lowered;
  g_free(lowered);
  auto port = parsed->port_number();
  parts.port = port ? *port : url::default_port(parts.scheme);
  return parts;
}

// The document that made the call must still be the one the web view shows:
// a message can be handled after a navigation to another origin has begun.
bool same_origin(const std::string& a, const std::string& b) {
  auto first = origin_of(a), second = origin_of(b);
  return first && second && first->scheme == second->scheme && first->host == second->host &&
         first->port == second->port;
}

// Calls come in runs from one document, so the last verdict is kept (calls
// arrive on the loop thread only).
bool same_origin_remembered(const std::string& document, const std::string& shown) {
  static std::string last_document, last_shown;
  static bool last_verdict = false;
  if (document != last_document || shown != last_shown) {
    last_verdict = same_origin(document, shown);
    last_document = document;
    last_shown = shown;
  }
  return last_verdict;
}

bool permitted(const App::Impl& app, const std::string& command, const Window::Impl& window,
               const std::string& address) {
  if (!app.context.permissions) return false;
  CallOrigin origin{is_local_address(address), address};
  try {
    return app.context.permissions(command, window.label, window.label, origin);
  } catch (...) {
    return false;  // a check that fails is a refusal, and must not unwind into WebKit
  }
}

void call_handler(App::Impl& app, const WindowRef& window, page_api::Call call, Reply reply) {
  Request request{std::move(call.command), std::move(call.args), window_handle(window), window->label,
                  std::move(call.document_address), std::move(reply)};
  bool taken = false;
  try {
    taken = app.handler && app.handler(request);
  } catch (...) {
    // A throwing handler must not unwind into WebKit; the page gets an error.
    request.reply.reject(request.command + ": command failed");
    return;
  }
  if (!taken && !request.reply.answered()) request.reply.reject(errors::command_not_found(request.command));
}

constexpr const char* kUnnamedCommand = "(unnamed command)";

// The posted item at `index` as text; nothing when it is no string.
std::optional<std::string> text_item(JSCValue* message, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(message, index);
  std::optional<std::string> text;
  if (jsc_value_is_string(item)) text = text_from_script_string(item);
  g_object_unref(item);
  return text;
}

// Only the top frame's page script knows the secret, so it is checked before
// anything else of the message is read: a frame's post is refused at the cost
// of one string no longer than the secret (its length is read first),
// however large or sparse the rest of what it sent.
bool carries_secret(JSCValue* message, const std::string& secret) {
  if (!jsc_value_is_array(message) || script_array_length(message) != page_api::kCallItems) return false;
  JSCValue* item = jsc_value_object_get_property_at_index(message, 0);
  // The secret is ASCII: one UTF-16 unit a byte.
  const bool secret_length = script_string_units(item) == secret.size();
  g_object_unref(item);
  if (!secret_length) return false;
  auto posted = text_item(message, 0);
  return posted && same_text(*posted, secret);
}

// The document address and the name of a call that carries the secret.
std::optional<page_api::Call> call_head(JSCValue* message) {
  auto address = text_item(message, 1);
  auto command = address ? text_item(message, 2) : std::nullopt;
  if (!command) return std::nullopt;
  return page_api::Call{std::move(*address), std::move(*command), nullptr};
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* native, gpointer data) {
  WindowRef window = held_window(data);
  App::Impl& app = *window->app;
  std::optional<page_api::Call> call;
  if (window->webview && carries_secret(message, app.secret)) call = call_head(message);
  std::string command = call ? call->command : kUnnamedCommand;
  webkit_script_message_reply_ref(native);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  Reply reply = make_page_reply(window->app, command, native, context);
  if (!call) {
    reply.reject(errors::not_allowed(command));
    return TRUE;
  }
  const gchar* current = webkit_web_view_get_uri(window->webview);
  std::string address = current ? current : "";
  if (!same_origin_remembered(call->document_address, address) || !permitted(app, command, *window, address)) {
    reply.reject(errors::not_allowed(command));
    return TRUE;
  }
  // Admitted: only now are the arguments read, within the limits.
  JSCValue* posted_args = jsc_value_object_get_property_at_index(message, 3);
  auto args = json_from_script_value(posted_args);
  g_object_unref(posted_args);
  if (!args) {
    reply.reject(errors::invalid_arguments(command, args.error()));
    return TRUE;
  }
  call->args = std::move(*args);
  if (command.starts_with("plugin:")) {
    try {
      run_core_command(window, command, call->args, std::move(reply));
    } catch (...) {
      // The reply, if still unanswered, rejects the call as it unwinds.
    }
    return TRUE;
  }
  call_handler(app, window, std::move(*call), std::move(reply));
  return TRUE;
}

void send_answer(Reply::Impl& reply, std::string answer) {
  if (reply.answered.exchange(true)) return;
  WebKitScriptMessageReply* native = std::exchange(reply.native, nullptr);
  JSCContext* context = std::exchange(reply.script_context, nullptr);
  if (!native) return;
  App::Impl& app = *reply.app;
  if (app.on_loop_thread()) {
    finish_reply(native, context, answer);
    return;
  }
  // WebKit objects are released on the loop thread only; if the loop is gone
  // the page is gone with it and the references are left to the process end.
  app.post([native, context, answer = std::move(answer)] { finish_reply(native, context, answer); });
}

}  // namespace

void attach_command_bridge(const WindowRef& window) {
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content,
                                                                          page_api::kMessageHandler, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + page_api::kMessageHandler;
  g_signal_connect_data(window->content, signal.c_str(), G_CALLBACK(on_call), hold_window(window), release_window,
                        GConnectFlags(0));
}

Reply make_page_reply(std::shared_ptr<App::Impl> app, std::string command, WebKitScriptMessageReply* native,
                      JSCContext* script_context) {
  auto impl = std::make_shared<Reply::Impl>();
  impl->app = std::move(app);
  impl->command = std::move(command);
  impl->native = native;
  impl->script_context = script_context;
  return Reply(std::move(impl));
}

void deliver_event(Window::Impl& window, std::string_view event, std::string_view payload_json) {
  bool listened = false;
  for (auto& [id, name] : window.page_listeners) listened = listened || name == event;
  if (!listened || !window.webview) return;
  std::string script = page_api::event_delivery_text(event, payload_json);
  webkit_web_view_evaluate_javascript(window.webview, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

Reply::Reply(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Answering from the state's destructor covers every way a reply can be
// dropped, a move-assignment over it included.
Reply::Impl::~Impl() {
  if (!answered) send_answer(*this, page_api::rejected(errors::no_answer(command)));
}

Reply::~Reply() = default;

void Reply::resolve(Json value) {
  if (impl_) send_answer(*impl_, page_api::resolved(value));
}

void Reply::reject(std::string error) {
  if (impl_) send_answer(*impl_, page_api::rejected(error));
}

bool Reply::answered() const { return impl_ && impl_->answered; }

}  // namespace orvex::webshell
