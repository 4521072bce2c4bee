// The application manifest: everything the window shell is told about the
// application before it starts. Every value is fixed when the program is
// built; building it reads no file, environment variable or network.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/capability.h"
#include "manifest/permission_manifest.h"
#include "manifest/semantic_version.h"

namespace orvex::manifest {

inline constexpr std::string_view product_name = "Orvex-legislation";
inline constexpr std::string_view version_text = "1.0.0";
inline constexpr std::string_view identifier = "io.orvex.desktop.legislation";
inline constexpr std::string_view authors = "Orvex";
inline constexpr std::string_view description = "Orvex desktop standalone \u2014 legislation";
inline constexpr std::string_view package_name = "orvex_legislation";

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> publisher;
  std::optional<std::string> main_binary_name;  // none: the shell's default
  std::optional<std::string> schema;

  bool operator==(const Identity&) const = default;
};

struct ApplicationSettings {
  // No window is declared: the main window and every further window are built in code.
  std::vector<std::string> declared_windows;
  // The shell's page-side API (its command call included) is installed as a
  // page global in every page of every window; the shell supplies that script.
  bool page_api_global = true;
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototype = false;
  bool local_file_protocol = false;
  std::vector<std::string> local_file_scope;
  bool command_isolation = false;
  std::map<std::string, std::string> local_response_headers;
  // None named, so every capability of the build applies.
  std::vector<std::string> capabilities;
  bool tray_icon = false;
  bool macos_private_api = false;
  bool gtk_application_id = false;

  bool operator==(const ApplicationSettings&) const = default;
};

struct BuildSettings {
  std::string frontend_folder;
  std::optional<std::string> dev_server_address;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_packaging_command;
  std::vector<std::string> features;
  std::vector<std::string> extra_watched_folders;

  bool operator==(const BuildSettings&) const = default;
};

struct PackagingSettings {
  bool active = true;
  std::string installer_kinds;  // "all"
  std::vector<std::string> icons;  // absolute paths on the build machine, in this order
  std::optional<std::string> publisher, homepage, legal_notice, licence, licence_file, category,
      short_description, long_description;
  std::vector<std::string> resources, external_binaries, file_associations;
  bool updater_artefacts = false;
  std::optional<std::string> signing;
  // Per-platform settings: the shell's defaults, none changed, so none kept here.

  bool operator==(const PackagingSettings&) const = default;
};

struct Configuration {
  Identity identity;
  ApplicationSettings app;
  BuildSettings build;
  PackagingSettings packaging;
  std::map<std::string, std::string> plugins;  // empty

  bool operator==(const Configuration&) const = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;

  bool operator==(const PackageInfo&) const = default;
};

// Page path ("/index.html") -> Brotli-compressed bytes, decompressed when served.
using EmbeddedAssets = std::map<std::string, std::string>;

inline constexpr int default_icon_size = 16;
inline constexpr std::size_t default_icon_bytes = default_icon_size * default_icon_size * 4;

// The default window icon: 16 x 16, 8-bit RGBA, rows top-down, straight alpha.
const std::array<std::uint8_t, default_icon_bytes>& default_icon_rgba();

struct AppContext {
  Configuration config;
  EmbeddedAssets assets;
  const std::array<std::uint8_t, default_icon_bytes>* default_icon = nullptr;  // the fixed pixels
  PackageInfo package;
  ManifestTable manifests;
  // Shared with the permission check that shell_context hands to the shell.
  std::shared_ptr<const ResolvedCapability> capability;

  bool operator==(const AppContext& other) const;
};

// The one-entry table of embedded assets, made by shell_main before it starts
// the context thread.
EmbeddedAssets embedded_assets();

// Moves `assets` into the result. Ends the process with a message on standard
// error should a fixed value fail to parse or compile, a start-up failure.
AppContext build_app_context(EmbeddedAssets assets);

}  // namespace orvex::manifest
