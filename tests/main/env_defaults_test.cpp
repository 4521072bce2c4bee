/*
 * Checks that apply_webkit_env_defaults sets two WebKit variables to "1" only where they are
 * unset: an empty string or "0" already present survives, and the second half swaps which of the
 * two is preset.
 */
#include "startup/env_defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace orvex {
namespace {

TEST(WebKitEnvDefaults, SetOnlyWhatIsAbsent) {
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "", 1);
  apply_webkit_env_defaults();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "");

  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  apply_webkit_env_defaults();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
}

}  // namespace
}  // namespace orvex
