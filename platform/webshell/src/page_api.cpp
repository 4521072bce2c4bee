/*
 * Builds the text that passes between a page and the native side. The script posts a call as an
 * array with the secret first; the answer is a string from resolved or rejected, whose first
 * character tells settle whether to return a value or throw. Events go the other way, as a script
 * that calls the page's deliver function with the event name and payload. listen and unlisten keep
 * the handlers in the page, by event and id, and tell native code about them through invoke.
 */
#include "page_api.h"

namespace orvex::webshell::page_api {
namespace {

// Built-ins are captured before any page script runs, so a page that later
// replaces JSON, Promise or postMessage cannot see the secret or forge calls.
constexpr std::string_view kScriptHead = R"JS((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__ORVEX_SHELL__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.orvex_shell;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify, parse = JSON.parse, P = Promise, Str = String;
  var defineProperty = Object.defineProperty, freeze = Object.freeze;
  var documentAddress = Str(location.href);
  var secret = ")JS";

// Begins by closing the string literal that the head leaves open. plain sends simple data as it is
// and passes the rest through stringify and parse, so NaN arrives as null. Nesting beyond depth 32
// takes that way too, which ends the walk through a cyclic object; the error stringify then throws
// becomes a rejection in invoke. listen stores a handler once the native side has answered with
// its id, and the unlisten it returns does nothing on a second call.
constexpr std::string_view kScriptTail = R"JS(";
  function reason(error) {
    if (typeof error === 'string') return error;
    return Str(error && error.message !== undefined ? error.message : error);
  }
  function settle(answer) {
    if (typeof answer !== 'string' || answer.length === 0) throw 'invalid answer from the shell';
    if (answer.charCodeAt(0) === 49) return parse(answer.slice(1));
    throw answer.slice(1);
  }
  // Arguments travel as plain JSON data, what JSON.stringify would keep.
  // Plain objects, arrays, strings, finite numbers and booleans already are
  // that, and skip the text round trip (a large string would pay for it).
  var isArray = Array.isArray, getPrototypeOf = Object.getPrototypeOf, ObjectProto = Object.prototype;
  var isFinite = Number.isFinite;
  function isPlain(value, depth) {
    if (value === null || typeof value === 'string' || typeof value === 'boolean') return true;
    if (typeof value === 'number') return isFinite(value);
    if (typeof value !== 'object' || depth > 32 || typeof value.toJSON === 'function') return false;
    if (isArray(value)) {
      for (var i = 0; i < value.length; ++i) if (!isPlain(value[i], depth + 1)) return false;
      return true;
    }
    var proto = getPrototypeOf(value);
    if (proto !== ObjectProto && proto !== null) return false;
    for (var key in value) if (!isPlain(value[key], depth + 1)) return false;
    return true;
  }
  function plain(args) {
    if (args === undefined || args === null) return null;
    if (isPlain(args, 0)) return args;
    var text = stringify(args);
    return text === undefined ? null : parse(text);
  }
  function invoke(name, args) {
    var sent;
    try {
      sent = post([secret, documentAddress, Str(name), plain(args)]);
    } catch (error) {
      return P.reject(reason(error));
    }
    return sent.then(settle, function (error) { throw reason(error); });
  }
  var listeners = new Map();
  function deliver(event, payload) {
    var byId = listeners.get(event);
    if (!byId) return;
    byId.forEach(function (handler, id) {
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (error) {
        setTimeout(function () { throw error; }, 0);
      }
    });
  }
  function listen(event, handler) {
    if (typeof handler !== 'function') return P.reject('listen: handler is not a function');
    event = Str(event);
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      var byId = listeners.get(event);
      if (!byId) { byId = new Map(); listeners.set(event, byId); }
      byId.set(id, handler);
      return function unlisten() {
        var current = listeners.get(event);
        if (!current || !current.delete(id)) return P.resolve();
        if (current.size === 0) listeners.delete(event);
        return invoke('plugin:event|unlisten', { event: event, id: id });
      };
    });
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: Str(event), payload: payload === undefined ? null : payload })
      .then(function () {});
  }
  defineProperty(window, '__ORVEX_SHELL_EVENT__', { value: deliver });
  defineProperty(window, '__ORVEX_SHELL__', {
    value: freeze({ invoke: invoke, listen: listen, emit: emit }),
    enumerable: true
  });
})();
)JS";

}  // namespace

// The secret is inserted unescaped between double quotes, so it must hold no quote, backslash or
// line break.
std::string script(std::string_view secret) {
  std::string text;
  text.reserve(kScriptHead.size() + secret.size() + kScriptTail.size());
  text.append(kScriptHead).append(secret).append(kScriptTail);
  return text;
}

// The first byte tags the answer: '1' a JSON value follows, '0' an error text.
std::string resolved(const nlohmann::json& value) {
  std::string answer(1, '1');
  // The output is compact and keeps non-ASCII text; the replace handler turns invalid UTF-8 into
  // U+FFFD where the default would throw. The object {"a":1} yields 1{"a":1} and null yields
  // 1null.
  answer.append(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return answer;
}

// The text follows the tag raw, not as JSON, since settle throws the rest of the string unparsed.
// An empty error still gives "0", not the empty answer that settle refuses.
std::string rejected(std::string_view error) {
  std::string answer(1, '0');
  answer.append(error);
  return answer;
}

namespace {
std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

// The name is dumped as a JSON string, quotes included, while the payload text goes in as it is
// and so must be one complete JSON value. For "tick" and 3 the call ends in ("tick",3); and the &&
// makes the script do nothing in a page that has not defined the function.
std::string event_delivery_text(std::string_view event, std::string_view payload_json) {
  return std::string("window.") + kEventDelivery + "&&window." + kEventDelivery + "(" +
         dump_json(nlohmann::json(std::string(event))) + "," + std::string(payload_json) + ");";
}

std::string event_delivery(std::string_view event, const nlohmann::json& payload) {
  return event_delivery_text(event, dump_json(payload));
}

// The length limit counts bytes, and the explicit ranges refuse non-ASCII bytes whatever the
// locale or the sign of char.
bool valid_event_name(std::string_view event) {
  if (event.empty() || event.size() > 256) return false;
  for (char c : event) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '/' || c == ':' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

}  // namespace orvex::webshell::page_api
