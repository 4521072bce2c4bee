// The sign-in page commands, as the dispatcher routes them. Each answers its
// request exactly once. orvex_signin_state runs on the delivering thread; the
// other four are called on a task worker of the async run time and may hand
// their work to its blocking pool, answering when that ends.
#pragma once

#include "webshell/webshell.h"

namespace orvex {

void orvex_signin_state(webshell::Request& request);
void orvex_signin_mint(webshell::Request& request);
void orvex_signin_share(webshell::Request& request);
void orvex_signin_forget(webshell::Request& request);
void orvex_signin_forget_here(webshell::Request& request);

}  // namespace orvex
