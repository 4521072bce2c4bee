// The program's one page-command handler.
#pragma once

#include "webshell/webshell.h"

namespace orvex {

// Answers true when `request` names a command of this program (it is then
// answered, now or by its task), false to decline it (command not found).
bool dispatch_command(webshell::Request& request);

// Moves `request` into a task on the async run time that runs `body` there.
// A body that throws before it answers gets "<command>: command failed", as
// the window shell answers a synchronous command that throws.
void spawn_command_task(webshell::Request& request, void (*body)(webshell::Request&));

// The entry the window shell calls; forwards to dispatch_command.
bool dispatch_command_entry(webshell::Request& request);

}  // namespace orvex
