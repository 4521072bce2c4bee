// Whether a command comes from the application's own page: the main window
// showing an https page of the panel's host.
#pragma once

#include <string_view>

#include "url/url.h"
#include "webshell/webshell.h"

namespace orvex {

// True when `address` is https and its host, as the URL parser serialises
// it, equals that of `panel`. Port, user information, path, query and
// fragment do not count.
bool is_https_on_panel_host(const url::Url& address, const url::Url& panel);

// The check on plain values: the calling web view's label and the calling
// document's address. Never fails; any problem answers false.
bool is_own_page_at(std::string_view label, std::string_view address);

// The check for a command's caller: the calling web view's label and the
// address of the document that made the call, both as the shell verified
// them when the call arrived. A navigation begun since, by the page or by
// the program, does not change the verdict, however late a task asks.
bool is_own_page(const webshell::Request& request);

}  // namespace orvex
