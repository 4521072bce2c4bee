// Serving the embedded assets on the local origin: which asset a request
// path names, how its stored (Brotli) bytes are unpacked and its MIME type.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "orvex/result.h"

namespace orvex::webshell::local_assets {

// The asset key for a request path: "/" and "" name "/index.html"; a path
// is percent-decoded and always begins with "/".
std::string key_for_path(std::string_view request_path);

// Decompresses one Brotli stream (RFC 7932).
Result<std::string> brotli_decompress(std::string_view compressed);

// The MIME type for a path by its ending; unknown endings are octet streams.
std::string_view mime_type(std::string_view path);

// The decompressed asset under `key`, or an error when there is none.
Result<std::string> load(const std::map<std::string, std::string>& assets, const std::string& key);

}  // namespace orvex::webshell::local_assets
