// Built only while the URL library's origin-pattern matcher is missing from
// the tree: every remote page is refused, so a build without it fails closed.
#include "capability_internal.h"

namespace orvex::manifest {

Result<RemoteOrigin> RemoteOrigin::compile(std::string_view text) {
  RemoteOrigin origin;
  origin.text_ = std::string(text);
  return origin;
}

bool RemoteOrigin::matches(const url::Url&) const { return false; }

namespace detail {

Admission admit_remote(const std::vector<CommandGrant>*, const std::vector<CommandGrant>&, std::string_view,
                       std::string_view, std::string_view) {
  return {};
}

}  // namespace detail
}  // namespace orvex::manifest
