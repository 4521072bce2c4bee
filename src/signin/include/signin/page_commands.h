// The sign-in page commands, as the dispatcher routes them. Each answers its
// request exactly once. orvex_signin_state is called on the delivering thread,
// the other four on a task worker of the async run time; all of them hand
// their store and network work to its blocking pool and answer when that
// ends, so none keeps the delivering thread waiting on the keyring.
#pragma once

#include "webshell/webshell.h"

namespace orvex {

void orvex_signin_state(webshell::Request& request);
void orvex_signin_mint(webshell::Request& request);
void orvex_signin_share(webshell::Request& request);
void orvex_signin_forget(webshell::Request& request);
void orvex_signin_forget_here(webshell::Request& request);

}  // namespace orvex
