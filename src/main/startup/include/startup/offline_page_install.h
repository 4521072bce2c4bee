// Attaching the offline page to a web view.
#pragma once

#include <string>

namespace orvex {

// Shows the offline page in `native_webview` (a WebKitWebView*) after every
// failed main-frame load other than a cancelled one, and after a main document
// answered with an HTTP 4xx status. The page loads `retry_address` again every
// 10 s and on its Retry button. Lives as long as the web view.
void install_offline_page(void* native_webview, std::string title, std::string retry_address);

}  // namespace orvex
