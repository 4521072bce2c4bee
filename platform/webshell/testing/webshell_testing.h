// Test support for the window shell: run script in a window's page and turn
// the event loop until a condition holds. Not part of the product.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/webshell.h"

namespace orvex::webshell::testing {

// Runs `body` as an async function in the window's top document (it may
// `await`; its return value is the result) and hands over the result as JSON
// or the script's exception text. Call on the event loop thread.
void evaluate(const Window& window, std::string body, std::function<void(Result<Json>)> done);

// Turns the event loop until `done` holds or `timeout` passes; true when it held.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// evaluate() and spin_until() together: the result, or an error on time-out.
Result<Json> evaluate_now(const Window& window, std::string body,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Windows that the shell opened for pages' own requests (a target=_blank
// link, window.open): not labelled, so App::windows() lists none of them.
// Call on the event loop thread; a web view is valid until its window closes.
struct PageOpenedWindow {
  void* webview = nullptr;  // WebKitWebView*
  std::string title;
  int width = 0, height = 0;
  bool visible = false;
};
std::vector<PageOpenedWindow> page_opened_windows(const App& app);

// evaluate_now() in a web view given natively (a page-opened window's).
Result<Json> evaluate_in_view_now(void* webview, std::string body,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Shows `html` in the window's web view as the document at `base_address`,
// with no request made: for addresses that no loopback server can stand for
// (other hosts, a default port written out). The load goes on after return.
Status load_html_at(const Window& window, const std::string& html, const std::string& base_address);

// Stops the load in flight in the window's web view, if any.
Status stop_loading(const Window& window);

// The centre of the window's web view on the screen, for input through the display.
Result<std::pair<int, int>> screen_centre(const Window& window);

// Asks the window manager to keep the window above the others, so that input
// at its centre reaches it whatever the page opens after this call.
Status keep_above(const Window& window);

// The main resource of the window's current page as the web view received it.
struct Resource {
  int status = 0;
  std::string mime_type;
  std::string bytes;
};
Result<Resource> main_resource(const Window& window, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The window's icon as width, height and straight RGBA rows; an error when it
// has none. Call on the event loop thread.
struct IconPixels {
  int width = 0, height = 0;
  std::string rgba;
};
Result<IconPixels> window_icon(const Window& window);

// Measurement baselines for the benchmarks.
//
// Registers the script message handlers "raw_echo" and "raw_read" (with
// reply, answering null) in the window's web view: round trips with no shell
// logic; "raw_read" also reads the string members of the message's fourth
// item as UTF-8; "raw_read_json" reads that item as JSON text instead.
Status install_raw_echo(const Window& window);

// Registers the script message handler `name` (with reply, answering null):
// like "raw_read", it reads each string member of the posted message's
// fourth item as UTF-8, and hands the text to `sink` on the event loop: the
// least a native receiver must do before its own work on the text.
Status install_raw_text_sink(const Window& window, const std::string& name,
                             std::function<void(std::string_view text)> sink);

// Calls `arrived` on the event loop each time a page call reaches the shell's
// message handler, before the shell's bridge sees it: the start of the time
// a call holds the loop.
void on_page_call_arrival(std::function<void()> arrived);

// Registers the script message handler "string_bytes" (with reply): posted a
// string, it answers the hex of the UTF-8 bytes that the web view's own
// string conversion gives for it, the reference for the bridge's readers.
Status install_string_bytes_probe(const Window& window);

// Opens a bare WebKitGTK window on its own web context, loads `html` from a
// trivial custom scheme and answers the milliseconds until the load
// finished. Needs an initialised GTK; turns the loop itself.
Result<double> bare_webkit_first_load_ms(const std::string& html);

}  // namespace orvex::webshell::testing
