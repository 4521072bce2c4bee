// The ticket hand-off address that the main window opens first when a
// shared session can be continued. Works on the raw texts: nothing is
// parsed, decoded or re-encoded.
#pragma once

#include <string>
#include <string_view>

namespace orvex::signin {

// signin_origin(), "/api/sso/session?ticket=", the encoded ticket, "&next="
// and the encoded next path.
std::string handoff_url(std::string_view ticket, std::string_view next);

// Bytes A-Z a-z 0-9 - . _ ~ as they are, every other byte as %XX (upper-case hex).
std::string encode_query_value(std::string_view text);

// The path, query and fragment of an address, with exactly one leading "/".
std::string next_path(std::string_view address);

}  // namespace orvex::signin
