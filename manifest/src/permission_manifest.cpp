#include "manifest/permission_manifest.h"

#include <algorithm>

namespace orvex::manifest {
namespace {

std::string kebab(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// The order in which the core manifest's default set names the area defaults.
constexpr std::string_view core_default_order[] = {"path", "event", "window", "webview", "app",
                                                   "image", "resources", "menu", "tray"};

void add_allow_and_deny(Manifest& manifest, std::string_view command) {
  Permission allow{allow_permission_id(command), std::nullopt, {std::string(command)}, {}};
  Permission deny{deny_permission_id(command), std::nullopt, {}, {std::string(command)}};
  manifest.permissions.emplace(allow.identifier, std::move(allow));
  manifest.permissions.emplace(deny.identifier, std::move(deny));
}

Manifest app_manifest() {
  Manifest manifest;
  for (std::string_view command : app_command_names()) add_allow_and_deny(manifest, command);
  return manifest;
}

Manifest core_manifest() {
  PermissionSet defaults{"default", "", {}};
  for (std::string_view area : core_default_order) defaults.permissions.push_back("core:" + std::string(area) + ":default");
  return Manifest{std::move(defaults), {}, {}};
}

Manifest area_manifest(const CoreArea& area) {
  Manifest manifest;
  PermissionSet defaults{"default", "", {}};
  for (std::string_view operation : area.default_operations) {
    add_allow_and_deny(manifest, operation);
    defaults.permissions.push_back(allow_permission_id(operation));
  }
  for (std::string_view operation : area.other_operations) add_allow_and_deny(manifest, operation);
  manifest.default_set = std::move(defaults);
  return manifest;
}

}  // namespace

const std::vector<std::string_view>& app_command_names() {
  static const std::vector<std::string_view> names = {
      "orvex_app_ready",     "orvex_gate_open",      "orvex_gate_show",    "orvex_open_app_window",
      "orvex_open_window",   "orvex_signin_forget",  "orvex_signin_forget_here", "orvex_signin_mint",
      "orvex_signin_share",  "orvex_signin_state",   "orvex_update_begin", "orvex_update_chunk",
      "orvex_update_install", "orvex_window_ctl",    "tts_available",      "tts_speak",
      "tts_stop",            "yemo_devtools",        "yemo_private_window", "yemo_set_options",
  };
  return names;
}

std::string allow_permission_id(std::string_view command) { return "allow-" + kebab(command); }
std::string deny_permission_id(std::string_view command) { return "deny-" + kebab(command); }

std::string core_command_key(std::string_view area, std::string_view operation) {
  return "plugin:" + std::string(area) + "|" + std::string(operation);
}

// The shell's core operations. Only the default operations are granted to
// pages; the others are declared so that a capability could name them, and
// the window area's close and set_size among them are what a page must not reach.
const std::vector<CoreArea>& core_areas() {
  static const std::vector<CoreArea> areas = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
        "supports_multiple_windows", "version"},
       {"app_hide", "app_show", "default_window_icon", "set_app_theme"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"},
       {}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"},
       {}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"create_webview", "create_webview_window", "set_webview_focus", "set_webview_position",
        "set_webview_size", "webview_close"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
        "title"},
       {"center", "close", "destroy", "hide", "maximize", "minimize", "set_always_on_top",
        "set_decorations", "set_focus", "set_fullscreen", "set_position", "set_resizable", "set_size",
        "set_title", "show", "start_dragging", "toggle_maximize", "unmaximize", "unminimize"}},
  };
  return areas;
}

ManifestTable build_permission_manifests() {
  ManifestTable table;
  table.emplace(std::string(app_manifest_name), app_manifest());
  table.emplace("core", core_manifest());
  for (const CoreArea& area : core_areas()) table.emplace("core:" + std::string(area.name), area_manifest(area));
  return table;
}

}  // namespace orvex::manifest
