// The loopback HTTPS server that run-wine-tests starts for the HTTP client's
// tests, and the trust in its CA inside the throwaway Wine prefix.
#pragma once

#include <optional>
#include <string>

namespace orvex::wintest {

// "https://localhost:PORT", or nullopt when no server was started. The
// first call adds the server's CA to the current user's root store.
std::optional<std::string> test_server_origin();

}  // namespace orvex::wintest
