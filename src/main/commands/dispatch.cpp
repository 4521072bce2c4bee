#include "commands/dispatch.h"

namespace orvex {

// Placeholder until the command table lands: every name is declined.
bool dispatch_command(webshell::Request&) { return false; }

bool dispatch_command_entry(webshell::Request& request) { return dispatch_command(request); }

}  // namespace orvex
