// The page side of the shell: the script that gives every top-level document
// the global `window.__ORVEX_SHELL__`, and the wire format between it and the
// native command bridge.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvex::webshell::page_api {

// Name of the script message handler the page script posts to.
inline constexpr const char* kMessageHandler = "orvex_shell";
// The page function through which native code delivers events.
inline constexpr const char* kEventDelivery = "__ORVEX_SHELL_EVENT__";

// The page API script, holding `secret` in its closure. Only the top frame
// runs it, so a call that carries the secret came from a top-level document.
std::string script(std::string_view secret);

// A command call as the page script posts it: an array of kCallItems items,
// [secret, document address, name, args]. The bridge reads the secret first
// and the other items only for a call that carries it.
inline constexpr unsigned kCallItems = 4;
struct Call {
  std::string document_address;
  std::string command;
  nlohmann::json args;
};

// The answer text the page script settles its promise from.
std::string resolved(const nlohmann::json& value);
std::string rejected(std::string_view error);

// The script that hands one event to a page.
std::string event_delivery(std::string_view event, const nlohmann::json& payload);
// The same with the payload already written as JSON text, which the caller
// has checked; its members reach the page in the text's order.
std::string event_delivery_text(std::string_view event, std::string_view payload_json);

// Event names reach page code and native listeners alike; keep them to a
// plain alphabet ("orvex://update-progress").
bool valid_event_name(std::string_view event);

}  // namespace orvex::webshell::page_api
