// The window shell's view of the application manifest.
#pragma once

#include "manifest/app_context.h"
#include "webshell/webshell.h"

namespace orvex::manifest {

// The shell's context: identity, package information, assets, default icon,
// and the capability's check as its permission check. The check shares the
// capability tables, so it stays valid after `context` is gone.
webshell::Context shell_context(const AppContext& context);

}  // namespace orvex::manifest
