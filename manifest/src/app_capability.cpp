#include <set>

#include "manifest/capability.h"
#include "panel/panel_url.h"

namespace orvex::manifest {
namespace {

// Sets nest (the core default names the area defaults); no real chain is
// deeper than this, so a deeper one is a cycle.
constexpr int max_set_depth = 8;

struct ResolvedCommands {
  std::set<std::string> allowed;
  std::set<std::string> denied;
};

// How a command of `manifest` is keyed in the grant tables.
std::string command_key(std::string_view manifest, const std::string& command) {
  if (manifest == app_manifest_name) return command;
  std::string_view area = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
  return core_command_key(area, command);
}

Status resolve_reference(const ManifestTable& manifests, std::string_view reference, std::string_view within,
                         int depth, ResolvedCommands& out);

Status resolve_set(const ManifestTable& manifests, std::string_view manifest_name, const PermissionSet& set,
                   int depth, ResolvedCommands& out) {
  if (depth > max_set_depth) return fail("permission set " + set.identifier + " nests too deep");
  for (const std::string& entry : set.permissions) {
    auto resolved = resolve_reference(manifests, entry, manifest_name, depth + 1, out);
    if (!resolved) return resolved;
  }
  return {};
}

// `reference` is either qualified ("core:window:default") or, without a ':',
// an identifier inside the manifest `within`.
Status resolve_reference(const ManifestTable& manifests, std::string_view reference, std::string_view within,
                         int depth, ResolvedCommands& out) {
  std::string_view manifest_name = within;
  std::string_view identifier = reference;
  if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    manifest_name = reference.substr(0, colon);
    identifier = reference.substr(colon + 1);
  }
  auto manifest = manifests.find(manifest_name);
  if (manifest == manifests.end()) return fail("unknown permission " + std::string(reference));

  const Manifest& found = manifest->second;
  if (identifier == "default" && found.default_set) return resolve_set(manifests, manifest_name, *found.default_set, depth, out);
  if (auto set = found.permission_sets.find(identifier); set != found.permission_sets.end())
    return resolve_set(manifests, manifest_name, set->second, depth, out);
  auto permission = found.permissions.find(identifier);
  if (permission == found.permissions.end()) return fail("unknown permission " + std::string(reference));
  for (const std::string& command : permission->second.commands_allowed)
    out.allowed.insert(command_key(manifest_name, command));
  for (const std::string& command : permission->second.commands_denied)
    out.denied.insert(command_key(manifest_name, command));
  return {};
}

Result<std::vector<LabelPattern>> compile_labels(const std::vector<std::string>& texts) {
  std::vector<LabelPattern> patterns;
  for (const std::string& text : texts) {
    auto pattern = LabelPattern::compile(text);
    if (!pattern) return fail(pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

// One grant per origin: the local one first, then one per remote pattern in
// declared order. Every key gets a copy of this list.
Result<std::vector<CommandGrant>> grants_of(const Capability& capability) {
  auto windows = compile_labels(capability.windows);
  if (!windows) return fail(windows.error());
  auto webviews = compile_labels(capability.webviews);
  if (!webviews) return fail(webviews.error());
  std::vector<CommandGrant> grants;
  if (capability.local) grants.push_back(CommandGrant{GrantOrigin{true, std::nullopt}, *windows, *webviews, std::nullopt});
  for (const std::string& text : capability.remote_origins) {
    auto origin = RemoteOrigin::compile(text);
    if (!origin) return fail(origin.error());
    grants.push_back(CommandGrant{GrantOrigin{false, std::move(*origin)}, *windows, *webviews, std::nullopt});
  }
  if (grants.size() > Admission::capacity) return fail("a capability may name at most eight origins");
  return grants;
}

}  // namespace

Capability app_capability() {
  Capability capability;
  capability.windows = {"main", "orvex-battle-*", "private-*"};
  capability.local = true;
  capability.remote_origins = {std::string(platform_origin), std::string(platform_second_origin),
                               std::string(platform_subdomain_pattern)};
  for (std::string_view command : app_command_names()) capability.permissions.push_back(allow_permission_id(command));
  capability.permissions.push_back("core:default");
  return capability;
}

Result<ResolvedCapability> resolve_capability(const Capability& capability, const ManifestTable& manifests) {
  ResolvedCommands commands;
  for (const std::string& reference : capability.permissions) {
    auto resolved = resolve_reference(manifests, reference, app_manifest_name, 0, commands);
    if (!resolved) return fail(resolved.error());
  }
  auto grants = grants_of(capability);
  if (!grants) return fail(grants.error());

  ResolvedCapability resolved;
  for (const std::string& key : commands.allowed) resolved.allowed.emplace(key, *grants);
  for (const std::string& key : commands.denied) resolved.denied.emplace(key, *grants);
  resolved.has_app_manifest = manifests.contains(app_manifest_name);
  return resolved;
}

}  // namespace orvex::manifest
