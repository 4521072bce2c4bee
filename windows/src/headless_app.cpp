// The window shell's application handle in the cross build, which has no
// window shell (there is no WebView2 SDK here). The self-update's file and
// start logic is built and tested without it; whatever would reach a window
// answers that the event loop is gone.
#include "webshell/webshell.h"

namespace orvex::webshell {

Status App::emit(std::string_view, const Json&) const { return fail("no window shell in this build"); }

bool App::post(std::function<void()>) const { return false; }

bool App::request_exit(int) const { return false; }

}  // namespace orvex::webshell
