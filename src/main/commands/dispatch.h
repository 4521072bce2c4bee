// The program's one page-command handler.
#pragma once

#include "webshell/webshell.h"

namespace orvex {

// Answers true when `request` names a command of this program (it is then
// answered, now or by its task), false to decline it (command not found).
bool dispatch_command(webshell::Request& request);

// The entry the window shell calls; forwards to dispatch_command.
bool dispatch_command_entry(webshell::Request& request);

}  // namespace orvex
