#include <algorithm>

#include "capability_internal.h"
#include "url/origin_pattern.h"
#include "url/url.h"

namespace orvex::manifest {

Result<RemoteOrigin> RemoteOrigin::compile(std::string_view text) {
  auto compiled = url::OriginPattern::compile(text);
  if (!compiled) return fail("origin pattern " + std::string(text) + ": " + compiled.error());
  RemoteOrigin origin;
  origin.text_ = std::string(text);
  origin.compiled_ = std::make_shared<const url::OriginPattern>(std::move(*compiled));
  return origin;
}

bool RemoteOrigin::matches(const url::Url& address) const { return compiled_ && compiled_->matches(address); }

namespace detail {
namespace {

bool remote_origin_accepts(const CommandGrant& grant, const url::Url& address) {
  return grant.origin.remote && grant.origin.remote->matches(address);
}

}  // namespace

Admission admit_remote(const std::vector<CommandGrant>* denied, const std::vector<CommandGrant>& allowed,
                       std::string_view window_label, std::string_view webview_label, std::string_view address) {
  // The labels are cheap to test; parse the address only when they leave a grant to decide.
  bool labels_leave_a_grant = std::any_of(allowed.begin(), allowed.end(), [&](const CommandGrant& grant) {
    return !grant.origin.local && labels_admit(grant, window_label, webview_label);
  });
  if (!labels_leave_a_grant) return {};
  auto parsed = url::parse(address);
  if (!parsed) return {};
  if (denied && std::any_of(denied->begin(), denied->end(),
                            [&](const CommandGrant& grant) { return remote_origin_accepts(grant, *parsed); }))
    return {};
  Admission admission;
  for (const CommandGrant& grant : allowed) {
    if (remote_origin_accepts(grant, *parsed) && labels_admit(grant, window_label, webview_label))
      admission.add(&grant);
  }
  return admission;
}

}  // namespace detail
}  // namespace orvex::manifest
