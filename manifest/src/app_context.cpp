#include "manifest/app_context.h"

#include <cstdio>
#include <cstdlib>

namespace orvex::manifest::generated {
extern const unsigned char index_html_br[];
extern const std::size_t index_html_br_size;
}  // namespace orvex::manifest::generated

namespace orvex::manifest {
namespace {

[[noreturn]] void startup_failure(const std::string& what) {
  std::fprintf(stderr, "error while building the application context: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::vector<std::string> icon_paths() {
  const std::string folder = ORVEX_DESKTOP_ICONS_DIR;
  return {folder + "/32x32.png", folder + "/128x128.png", folder + "/128x128@2x.png", folder + "/icon.png",
          folder + "/icon.ico"};
}

Configuration configuration() {
  Configuration config;
  config.identity = Identity{std::string(product_name), std::string(version_text), std::string(identifier),
                             std::nullopt, std::nullopt, std::nullopt};
  config.build.frontend_folder = "../dist-stub";
  config.packaging.active = true;
  config.packaging.installer_kinds = "all";
  config.packaging.icons = icon_paths();
  return config;
}

PackageInfo package_info() {
  auto version = parse_semantic_version(version_text);
  if (!version) startup_failure("version " + std::string(version_text) + ": " + version.error());
  return PackageInfo{std::string(product_name), std::move(*version), std::string(authors), std::string(description),
                     std::string(package_name)};
}

}  // namespace

bool AppContext::operator==(const AppContext& other) const {
  bool same_capability = capability == other.capability ||
                         (capability && other.capability && *capability == *other.capability);
  return config == other.config && assets == other.assets && default_icon == other.default_icon &&
         package == other.package && manifests == other.manifests && same_capability;
}

EmbeddedAssets embedded_assets() {
  const auto* bytes = reinterpret_cast<const char*>(generated::index_html_br);
  return EmbeddedAssets{{"/index.html", std::string(bytes, generated::index_html_br_size)}};
}

AppContext build_app_context(EmbeddedAssets assets) {
  AppContext context;
  context.config = configuration();
  context.package = package_info();
  context.manifests = build_permission_manifests();
  auto capability = resolve_capability(app_capability(), context.manifests);
  if (!capability) startup_failure(capability.error());
  context.capability = std::make_shared<const ResolvedCapability>(std::move(*capability));
  context.assets = std::move(assets);
  context.default_icon = &default_icon_rgba();
  return context;
}

}  // namespace orvex::manifest
