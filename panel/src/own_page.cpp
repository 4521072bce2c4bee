#include "panel/own_page.h"

#include "panel/panel_url.h"

namespace orvex {

bool is_https_on_panel_host(const url::Url& address, const url::Url& panel) {
  if (address.scheme() != "https") return false;
  if (address.has_host() != panel.has_host()) return false;
  return address.hostname() == panel.hostname();
}

bool is_own_page_at(std::string_view label, std::string_view address) {
  const auto panel = url::parse(panel_url);
  if (!panel) return false;
  const auto current = url::parse(address);
  if (!current) return false;
  return is_https_on_panel_host(*current, *panel) && label == "main";
}

bool is_own_page(const webshell::Request& request) {
  return is_own_page_at(request.webview_label, request.document_address);
}

}  // namespace orvex
