#include <gtest/gtest.h>

#include <algorithm>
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

std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// The page commands and the window shell's default core operations, area by
// area: every one is granted, and nothing else is.
std::vector<std::string> granted_commands() {
  std::vector<std::string> keys = {
      "orvex_app_ready", "orvex_gate_open", "orvex_gate_show", "orvex_open_app_window", "orvex_open_window",
      "orvex_signin_forget", "orvex_signin_forget_here", "orvex_signin_mint", "orvex_signin_share",
      "orvex_signin_state", "orvex_update_begin", "orvex_update_chunk", "orvex_update_install", "orvex_window_ctl",
      "tts_available", "tts_speak", "tts_stop", "yemo_devtools", "yemo_private_window", "yemo_set_options"};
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
    for (const std::string& operation : operations) keys.push_back("plugin:" + area + "|" + operation);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(Capability, AllowedTableHas112KeysWithFourGrantsEach) {
  const ResolvedCapability& capability = *context().capability;
  ASSERT_EQ(granted_commands().size(), 112u);
  EXPECT_EQ(keys_of(capability.allowed), granted_commands());

  for (const auto& [key, grants] : capability.allowed) {
    ASSERT_EQ(grants.size(), 4u) << key;
    EXPECT_TRUE(grants[0].origin.local && !grants[0].origin.remote) << key;
    const char* patterns[] = {"https://app.orvex.ir", "https://www.orvex.ir", "https://*.orvex.ir"};
    for (int i = 0; i < 3; ++i) {
      const CommandGrant& grant = grants[i + 1];
      EXPECT_FALSE(grant.origin.local) << key;
      ASSERT_TRUE(grant.origin.remote) << key;
      EXPECT_EQ(grant.origin.remote->text(), patterns[i]) << key;
    }
    for (const CommandGrant& grant : grants) {
      ASSERT_EQ(grant.windows.size(), 3u) << key;
      EXPECT_EQ(grant.windows[0].text(), "main");
      EXPECT_EQ(grant.windows[1].text(), "orvex-battle-*");
      EXPECT_EQ(grant.windows[2].text(), "private-*");
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_FALSE(grant.scope.has_value());
    }
  }
  // Byte order: "orvex_..." < "plugin:..." < "tts_..." < "yemo_...".
  std::vector<std::string> keys = keys_of(capability.allowed);
  EXPECT_EQ(keys.front(), "orvex_app_ready");
  EXPECT_EQ(keys[14], "plugin:app|bundle_type");
  EXPECT_EQ(keys.back(), "yemo_set_options");

  EXPECT_TRUE(capability.denied.empty());
  EXPECT_TRUE(capability.command_scopes.empty());
  EXPECT_TRUE(capability.global_scopes.empty());
  EXPECT_TRUE(capability.has_app_manifest);
}

TEST(PermissionManifests, ElevenManifestsInNameOrder) {
  EXPECT_EQ(keys_of(context().manifests),
            (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview", "core:window"}));
}

TEST(PermissionManifests, AppManifestHasAnAllowAndADenyPerCommand) {
  const Manifest& app = context().manifests.at("__app-acl__");
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_TRUE(app.permission_sets.empty());
  ASSERT_EQ(app.permissions.size(), 40u);

  std::vector<std::string> ids = keys_of(app.permissions);
  EXPECT_EQ(ids[0], "allow-orvex-app-ready");
  EXPECT_EQ(ids[19], "allow-yemo-set-options");
  EXPECT_EQ(ids[20], "deny-orvex-app-ready");  // every allow- before every deny-
  auto position = [&](std::string_view id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_LT(position("allow-orvex-signin-forget"), position("allow-orvex-signin-forget-here"));
  EXPECT_LT(position("allow-orvex-open-app-window"), position("allow-orvex-open-window"));

  const Permission& here = app.permissions.at("allow-orvex-signin-forget-here");
  EXPECT_EQ(here.commands_allowed, std::vector<std::string>{"orvex_signin_forget_here"});
  EXPECT_TRUE(here.commands_denied.empty());
  const Permission& deny = app.permissions.at("deny-yemo-private-window");
  EXPECT_TRUE(deny.commands_allowed.empty());
  EXPECT_EQ(deny.commands_denied, std::vector<std::string>{"yemo_private_window"});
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
  std::vector<std::string> granted;
  for (const std::string& key : keys_of(context().capability->allowed))
    if (key.starts_with("plugin:")) granted.push_back(key);
  std::sort(from_defaults.begin(), from_defaults.end());
  EXPECT_EQ(from_defaults, granted);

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
  EXPECT_EQ(keys_of(resolved->allowed), (std::vector<std::string>{"orvex_window_ctl", "plugin:window|close"}));
  EXPECT_EQ(keys_of(resolved->denied), std::vector<std::string>{"orvex_window_ctl"});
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
