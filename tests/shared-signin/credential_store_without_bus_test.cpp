// The Secret Service store when no session bus can be reached. A program of
// its own: the store keeps the process's session bus connection and Secret
// Service session once made, so after any operation on a real bus the
// address could not be taken away again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "credstore/credstore.h"

namespace orvex::credstore {
namespace {

const Entry kEntry{"ir.orvex.desktop.signin", "shared"};

TEST(CredentialStoreWithoutBusTest, EveryOperationIsAStoreError) {
  for (const char* address : {"unix:path=/nonexistent/orvex-bus", ""}) {
    SCOPED_TRACE(address);
    const std::string saved_address = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    const std::string saved_runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    if (*address) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    }
    EXPECT_FALSE(read_secret(kEntry).ok());
    EXPECT_FALSE(write_secret(kEntry, "test item", "x").ok());
    EXPECT_FALSE(delete_secret(kEntry).ok());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  }
}

}  // namespace
}  // namespace orvex::credstore
