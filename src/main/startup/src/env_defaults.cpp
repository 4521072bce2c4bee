/*
 * Sets two WebKit switches to "1" in the process environment unless getenv already finds them, so
 * a user's "0" stays.
 */
#include "startup/env_defaults.h"

#include <cstdlib>
#include <initializer_list>

namespace orvex {

void set_env_flag(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "1");
#else
  setenv(name, "1", 1);
#endif
}

void apply_webkit_env_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (std::getenv(name) == nullptr) set_env_flag(name);
  }
}

}  // namespace orvex
