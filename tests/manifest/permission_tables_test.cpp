#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "manifest/app_context.h"

namespace orvex::manifest {
namespace {

const AppContext& context() {
  static const AppContext built = build_app_context(embedded_assets());
  return built;
}

// What a table holds, whatever order it is kept in.
std::set<std::string> keys_of(const auto& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

// The application's own page commands.
const std::vector<std::string> app_commands = {
    "orvex_app_ready",      "orvex_gate_open",    "orvex_gate_show",          "orvex_open_app_window",
    "orvex_open_window",    "orvex_signin_forget", "orvex_signin_forget_here", "orvex_signin_mint",
    "orvex_signin_share",   "orvex_signin_state", "orvex_update_begin",       "orvex_update_chunk",
    "orvex_update_install", "orvex_window_ctl",   "tts_available",            "tts_speak",
    "tts_stop",             "yemo_devtools",      "yemo_private_window",      "yemo_set_options"};

// The page commands and the window shell's default core operations, area by
// area: every one is granted, and nothing else is.
std::set<std::string> granted_commands() {
  std::set<std::string> keys(app_commands.begin(), app_commands.end());
  const std::vector<std::pair<std::string, std::vector<std::string>>> core = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
        "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
        "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  for (const auto& [area, operations] : core)
    for (const std::string& operation : operations) keys.insert("plugin:" + area + "|" + operation);
  return keys;
}

TEST(Capability, AllowedTableHas112KeysWithFourGrantsEach) {
  const ResolvedCapability& capability = *context().capability;
  ASSERT_EQ(granted_commands().size(), 112u);
  EXPECT_EQ(keys_of(capability.allowed), granted_commands());

  // Each command is granted to the local page and to three remote origins,
  // in the same three windows, without scope.
  const std::multiset<std::string> origins = {"local", "https://app.orvex.ir", "https://www.orvex.ir",
                                              "https://*.orvex.ir"};
  const std::multiset<std::string> windows = {"main", "orvex-battle-*", "private-*"};
  for (const auto& [key, grants] : capability.allowed) {
    std::multiset<std::string> granted_origins;
    for (const CommandGrant& grant : grants) {
      EXPECT_NE(grant.origin.local, grant.origin.remote.has_value()) << key;
      granted_origins.insert(grant.origin.remote ? grant.origin.remote->text() : "local");
      std::multiset<std::string> granted_windows;
      for (const auto& window : grant.windows) granted_windows.insert(window.text());
      EXPECT_EQ(granted_windows, windows) << key;
      EXPECT_TRUE(grant.webviews.empty()) << key;
      EXPECT_FALSE(grant.scope.has_value()) << key;
    }
    EXPECT_EQ(granted_origins, origins) << key;
  }

  EXPECT_TRUE(capability.denied.empty());
  EXPECT_TRUE(capability.command_scopes.empty());
  EXPECT_TRUE(capability.global_scopes.empty());
  EXPECT_TRUE(capability.has_app_manifest);
}

TEST(PermissionManifests, ElevenManifests) {
  EXPECT_EQ(keys_of(context().manifests),
            (std::set<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                                   "core:path", "core:resources", "core:tray", "core:webview", "core:window"}));
}

TEST(PermissionManifests, AppManifestHasAnAllowAndADenyPerCommand) {
  const Manifest& app = context().manifests.at("__app-acl__");
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_TRUE(app.permission_sets.empty());
  ASSERT_EQ(app.permissions.size(), 40u);

  // allow-<command> and deny-<command> for each page command, "_" written "-".
  std::set<std::string> expected_ids;
  for (const std::string& command : app_commands) {
    std::string id = command;
    std::replace(id.begin(), id.end(), '_', '-');
    expected_ids.insert("allow-" + id);
    expected_ids.insert("deny-" + id);
    const auto allow = app.permissions.find("allow-" + id);
    const auto deny = app.permissions.find("deny-" + id);
    ASSERT_NE(allow, app.permissions.end()) << command;
    ASSERT_NE(deny, app.permissions.end()) << command;
    EXPECT_EQ(allow->second.commands_allowed, std::vector<std::string>{command});
    EXPECT_TRUE(allow->second.commands_denied.empty()) << command;
    EXPECT_TRUE(deny->second.commands_allowed.empty()) << command;
    EXPECT_EQ(deny->second.commands_denied, std::vector<std::string>{command});
  }
  EXPECT_EQ(keys_of(app.permissions), expected_ids);

  for (const auto& [id, permission] : app.permissions) {
    EXPECT_EQ(permission.commands_allowed.size() + permission.commands_denied.size(), 1u) << id;
    EXPECT_FALSE(permission.description.has_value()) << id;
  }
}

TEST(PermissionManifests, CoreDefaultSetNamesTheNineAreaDefaults) {
  const Manifest& core = context().manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_FALSE(core.permissions.contains("default"));
  ASSERT_TRUE(core.default_set.has_value());
  EXPECT_EQ(core.default_set->identifier, "default");
  EXPECT_EQ(core.default_set->description, "");
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// The area defaults must allow exactly the granted core commands: a default
// set that lists more would open a command the capability does not mean to give.
TEST(PermissionManifests, AreaDefaultsAllowExactlyTheGrantedCoreCommands) {
  std::vector<std::string> from_defaults;
  for (const auto& [name, manifest] : context().manifests) {
    if (!name.starts_with("core:")) continue;
    ASSERT_TRUE(manifest.default_set.has_value()) << name;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    for (const std::string& id : manifest.default_set->permissions) {
      const Permission& permission = manifest.permissions.at(id);
      for (const std::string& command : permission.commands_allowed)
        from_defaults.push_back("plugin:" + name.substr(5) + "|" + command);
    }
  }
  std::multiset<std::string> granted;
  for (const std::string& key : keys_of(context().capability->allowed))
    if (key.starts_with("plugin:")) granted.insert(key);
  EXPECT_EQ(std::multiset<std::string>(from_defaults.begin(), from_defaults.end()), granted);

  const Manifest& window = context().manifests.at("core:window");
  EXPECT_TRUE(window.permissions.contains("allow-close"));
  EXPECT_TRUE(window.permissions.contains("allow-set-size"));
  EXPECT_TRUE(window.permissions.contains("allow-internal-toggle-maximize"));
}

// The application's capability grants no deny permission; a capability that
// does must have the deny win over the allow for the same command.
TEST(CapabilityResolution, DenyPermissionsOverrideAllows) {
  Capability capability = app_capability();
  capability.permissions = {"allow-orvex-window-ctl", "deny-orvex-window-ctl", "core:window:allow-close"};
  auto resolved = resolve_capability(capability, context().manifests);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(keys_of(resolved->allowed), (std::set<std::string>{"orvex_window_ctl", "plugin:window|close"}));
  EXPECT_EQ(keys_of(resolved->denied), std::set<std::string>{"orvex_window_ctl"});
  for (const webshell::CallOrigin& origin :
       {webshell::CallOrigin{true, ""}, webshell::CallOrigin{false, "https://app.orvex.ir/"}}) {
    EXPECT_FALSE(check_permission(*resolved, "orvex_window_ctl", "main", "main", origin).allowed());
    EXPECT_TRUE(check_permission(*resolved, "plugin:window|close", "main", "main", origin).allowed());
  }
}

TEST(CapabilityResolution, UnknownReferencesAndBadPatternsFail) {
  for (std::string_view reference : {"core:window:allow-fly", "core:nowhere:default", "default", "allow-orvex"}) {
    Capability capability = app_capability();
    capability.permissions = {std::string(reference)};
    EXPECT_FALSE(resolve_capability(capability, context().manifests).ok()) << reference;
  }
  Capability bad_origin = app_capability();
  bad_origin.remote_origins = {"https://(app|www).orvex.ir"};
  EXPECT_FALSE(resolve_capability(bad_origin, context().manifests).ok());
  Capability bad_label = app_capability();
  bad_label.windows = {""};
  EXPECT_FALSE(resolve_capability(bad_label, context().manifests).ok());
}

}  // namespace
}  // namespace orvex::manifest
