// Environment defaults the web engine reads at start.
#pragma once

namespace orvex {

// Sets the process environment variable `name` to "1".
void set_env_flag(const char* name);

// WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE become "1"
// when absent; a present value, also an empty one, is kept. Call while the
// process has only one thread.
void apply_webkit_env_defaults();

}  // namespace orvex
