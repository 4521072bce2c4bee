// The built-in panel address and the platform's addresses that go with it.
#pragma once

#include <string_view>

namespace orvex {

// The platform's panel of this application; its host is the only host that
// further windows, second instances and the own-page check accept.
inline constexpr std::string_view panel_url = "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2";

// The platform's domain and its hosts, for the page-command capability.
inline constexpr std::string_view platform_domain = "orvex.ir";
inline constexpr std::string_view platform_origin = "https://app.orvex.ir";
inline constexpr std::string_view platform_second_origin = "https://www.orvex.ir";
inline constexpr std::string_view platform_subdomain_pattern = "https://*.orvex.ir";

}  // namespace orvex
