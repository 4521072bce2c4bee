// The permission manifests: the vocabulary from which the capability's grants
// are resolved. The application's own manifest declares its page commands; the
// core manifests declare the window shell's own page operations.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::manifest {

inline constexpr std::string_view app_manifest_name = "__app-acl__";

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  // No command of this program takes a scope and every permission holds on
  // every platform, so scopes, platforms and version are not modelled.

  bool operator==(const Permission&) const = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // permission identifiers, in stored order

  bool operator==(const PermissionSet&) const = default;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;       // by identifier, byte order
  std::map<std::string, PermissionSet, std::less<>> permission_sets;  // empty throughout

  bool operator==(const Manifest&) const = default;
};

using ManifestTable = std::map<std::string, Manifest, std::less<>>;

// The 20 page commands of the application, in byte order.
const std::vector<std::string_view>& app_command_names();

// "orvex_signin_forget_here" -> "allow-orvex-signin-forget-here".
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

// The core areas, and for each the operations that its default set allows.
struct CoreArea {
  std::string_view name;                             // "window"
  std::vector<std::string_view> default_operations;  // byte order
  std::vector<std::string_view> other_operations;    // declared, not in the default set
};
const std::vector<CoreArea>& core_areas();

// "plugin:window|title"
std::string core_command_key(std::string_view area, std::string_view operation);

// The eleven manifests: the application's, "core", and one per core area.
ManifestTable build_permission_manifests();

}  // namespace orvex::manifest
