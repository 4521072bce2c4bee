// The sign-in commands until the shared sign-in is wired in: they answer as
// they do with shared sign-in switched off.
#include <cstdio>

#include "commands/signin_commands.h"
#include "panel/own_page.h"
#include "panel/panel_url.h"
#include "url/url.h"

namespace orvex {

namespace {

constexpr const char* not_own_page = "no";

// Mint and share take the window and their one argument before the check.
void answer_off_with_argument(webshell::Request& request, const char* key) {
  auto argument = webshell::arg_string(request, key);
  if (!argument) return request.reply.reject(argument.take_error());
  if (!is_own_page(request.window)) return request.reply.reject(not_own_page);
  request.reply.resolve(false);
}

}  // namespace

void orvex_signin_state(webshell::Request& request) {
  if (!is_own_page(request.window)) return request.reply.reject(not_own_page);
  request.reply.resolve(webshell::Json{{"signed_in", false}});
}

void orvex_signin_mint(webshell::Request& request) { answer_off_with_argument(request, "access"); }

void orvex_signin_share(webshell::Request& request) { answer_off_with_argument(request, "ticket"); }

void orvex_signin_forget(webshell::Request& request) { request.reply.resolve(false); }

void orvex_signin_forget_here(webshell::Request& request) {
  if (!is_own_page(request.window)) return request.reply.reject(not_own_page);
  std::fputs("[orvex-signin] forget: this app clears its cookies now\n", stderr);
  (void)request.window.clear_browsing_data();
  if (auto panel = url::parse(panel_url)) (void)request.window.navigate(std::string(panel->href()));
  request.reply.resolve(false);
}

}  // namespace orvex
