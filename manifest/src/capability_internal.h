// Shared between the capability's check and the remote-origin matcher.
#pragma once

#include <string_view>
#include <vector>

#include "manifest/capability.h"

namespace orvex::manifest::detail {

bool labels_admit(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label);

// The grants of `allowed` that admit a call from a page at `address`; none
// when `denied` (may be null) holds a grant whose origin accepts the address,
// or when the address does not parse.
Admission admit_remote(const std::vector<CommandGrant>* denied, const std::vector<CommandGrant>& allowed,
                       std::string_view window_label, std::string_view webview_label, std::string_view address);

}  // namespace orvex::manifest::detail
