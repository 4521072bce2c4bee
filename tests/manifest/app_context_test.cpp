#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "manifest/app_context.h"
#include "manifest/shell_context.h"

namespace orvex::manifest {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli_decompress(const std::string& compressed) {
  std::string out(64 * 1024, '\0');
  std::size_t size = out.size();
  auto result = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                        &size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return "<not brotli>";
  out.resize(size);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(AppContext, IdentityAndPackageValuesAreExact) {
  AppContext context = build_app_context(embedded_assets());
  const Identity& id = context.config.identity;
  EXPECT_EQ(id.product_name, "Orvex-legislation");
  EXPECT_EQ(id.product_name.size(), 17u);
  EXPECT_EQ(id.version, "1.0.0");
  EXPECT_EQ(id.identifier, "io.orvex.desktop.legislation");
  EXPECT_EQ(id.identifier.size(), 28u);
  EXPECT_FALSE(id.publisher.has_value());  // the installer-language lookup then starts at "orvex"
  EXPECT_FALSE(id.main_binary_name.has_value());
  EXPECT_FALSE(id.schema.has_value());

  const PackageInfo& package = context.package;
  EXPECT_EQ(package.name, "Orvex-legislation");
  EXPECT_EQ(package.version, (SemanticVersion{1, 0, 0, "", ""}));
  EXPECT_EQ(package.authors, "Orvex");
  EXPECT_EQ(package.description, "Orvex desktop standalone \xE2\x80\x94 legislation");
  EXPECT_EQ(package.description.size(), 40u);
  EXPECT_EQ(package.package_name, "orvex_legislation");
}

TEST(AppContext, SettingsAreTheFixedOnes) {
  AppContext context = build_app_context(embedded_assets());
  const ApplicationSettings& app = context.config.app;
  EXPECT_TRUE(app.declared_windows.empty());
  EXPECT_TRUE(app.page_api_global);
  EXPECT_FALSE(app.content_security_policy || app.dev_content_security_policy);
  EXPECT_FALSE(app.freeze_prototype || app.local_file_protocol || app.command_isolation || app.tray_icon ||
               app.macos_private_api || app.gtk_application_id);
  EXPECT_TRUE(app.local_file_scope.empty() && app.local_response_headers.empty() && app.capabilities.empty());

  EXPECT_EQ(context.config.build.frontend_folder, "../dist-stub");
  EXPECT_FALSE(context.config.build.dev_server_address || context.config.build.before_build_command);
  EXPECT_TRUE(context.config.plugins.empty());

  const PackagingSettings& packaging = context.config.packaging;
  EXPECT_TRUE(packaging.active);
  EXPECT_EQ(packaging.installer_kinds, "all");
  std::vector<std::string> names;
  for (const std::string& path : packaging.icons) {
    EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    names.push_back(std::filesystem::path(path).parent_path().filename().string() + "/" +
                    std::filesystem::path(path).filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"desktop-icons/32x32.png", "desktop-icons/128x128.png",
                                             "desktop-icons/128x128@2x.png", "desktop-icons/icon.png",
                                             "desktop-icons/icon.ico"}));
  EXPECT_FALSE(packaging.publisher || packaging.homepage || packaging.licence || packaging.category);
}

TEST(AppContext, BuildsTheSameValueEveryTime) {
  AppContext first = build_app_context(embedded_assets());
  AppContext second = build_app_context(embedded_assets());
  EXPECT_EQ(first, second);
  EXPECT_NE(first.capability, second.capability);  // equal by value, not one shared object
  EXPECT_EQ(first.default_icon, &default_icon_rgba());
}

TEST(AppContext, PlaceholderPageDecompressesToTheStubPage) {
  EmbeddedAssets assets = embedded_assets();
  ASSERT_EQ(assets.size(), 1u);
  ASSERT_EQ(assets.begin()->first, "/index.html");
  std::string page = brotli_decompress(assets.begin()->second);
  ASSERT_EQ(page.size(), 472u);
  EXPECT_EQ(page, read_file(ORVEX_SOURCE_DIR "/dist-stub/index.html"));

  // Doctype; a comment of six lines indented by two blanks; an html element
  // with an empty body. Each part ends with a line feed.
  EXPECT_EQ(page.back(), '\n');
  std::vector<std::string> lines = lines_of(page);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "<!DOCTYPE html>");
  EXPECT_EQ(lines[1], "<!--");
  for (int i = 2; i <= 7; ++i) {
    EXPECT_TRUE(lines[i].starts_with("  ") && lines[i][2] != ' ') << lines[i];
    EXPECT_EQ(lines[i].find("--"), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[8], "-->");
  EXPECT_TRUE(lines[9].starts_with("<html") && lines[9].ends_with("</html>")) << lines[9];
  EXPECT_NE(lines[9].find("<body></body>"), std::string::npos);
  for (std::string_view absent : {"<script", "<style", "orvex.ir", "http"})
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
}

TEST(AppContext, AssetsAreMovedInUnchanged) {
  EmbeddedAssets assets = embedded_assets();
  AppContext context = build_app_context(assets);
  EXPECT_EQ(context.assets, assets);
}

TEST(AppContext, ShellContextCarriesTheManifest) {
  AppContext context = build_app_context(embedded_assets());
  webshell::Context shell = shell_context(context);
  EXPECT_EQ(shell.product_name, "Orvex-legislation");
  EXPECT_EQ(shell.identifier, "io.orvex.desktop.legislation");
  EXPECT_EQ(shell.package.name, "Orvex-legislation");
  EXPECT_EQ(shell.package.version, "1.0.0");
  EXPECT_EQ(shell.package.authors, "Orvex");
  EXPECT_EQ(shell.package.description, context.package.description);
  EXPECT_EQ(shell.package.package_name, "orvex_legislation");
  EXPECT_EQ(shell.assets, context.assets);
  EXPECT_EQ(shell.default_icon.width, 16);
  EXPECT_EQ(shell.default_icon.height, 16);
  EXPECT_EQ(shell.default_icon.rgba, default_icon_rgba().data());
  ASSERT_TRUE(shell.permissions);
}

TEST(AppContext, ShellPermissionCheckOutlivesTheContext) {
  webshell::PermissionCheck check = shell_context(build_app_context(embedded_assets())).permissions;
  EXPECT_TRUE(check("orvex_window_ctl", "main", "main", webshell::CallOrigin{true, ""}));
  EXPECT_FALSE(check("orvex_window_ctl", "orvex-gate", "orvex-gate", webshell::CallOrigin{true, ""}));
}

TEST(SemanticVersion, ParsesAndRefuses) {
  struct Case {
    std::string_view text;
    bool ok;
    SemanticVersion expected;
  };
  const Case cases[] = {
      {"1.0.0", true, {1, 0, 0, "", ""}},
      {"10.20.30-rc.1+build.5", true, {10, 20, 30, "rc.1", "build.5"}},
      {"1.0.0+001", true, {1, 0, 0, "", "001"}},  // build metadata may have leading zeros
      {"1.0", false, {}},
      {"01.0.0", false, {}},
      {"1.0.0-", false, {}},
      {"1.0.0-01", false, {}},
      {"1.0.0-a..b", false, {}},
      {"1.0.x", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_semantic_version(c.text);
    ASSERT_EQ(parsed.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*parsed, c.expected) << c.text;
      EXPECT_EQ(to_string(*parsed), c.text);
    }
  }
}

}  // namespace
}  // namespace orvex::manifest
