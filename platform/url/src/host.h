// Host parsing and serialization: domains (through UTS 46), IPv4, IPv6 and
// opaque hosts.
#pragma once

#include <string>
#include <string_view>

namespace orvex::url::detail {

// Parses `input` as the host of a URL and appends its serialization to
// `out`. `opaque` is true for non-special schemes. False on failure; `out`
// may then hold a partial result.
bool parse_host(std::string_view input, bool opaque, std::string& out);

// Domain to ASCII with the non-strict options of URL parsing; appends the
// result. False on failure.
bool domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace orvex::url::detail
