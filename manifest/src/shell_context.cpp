#include "manifest/shell_context.h"

namespace orvex::manifest {

webshell::Context shell_context(const AppContext& context) {
  webshell::Context shell;
  shell.product_name = context.config.identity.product_name;
  shell.identifier = context.config.identity.identifier;
  shell.package = webshell::PackageInfo{context.package.name, to_string(context.package.version),
                                        context.package.authors, context.package.description,
                                        context.package.package_name};
  shell.assets = context.assets;
  if (context.default_icon)
    shell.default_icon = webshell::Icon{default_icon_size, default_icon_size, context.default_icon->data()};
  shell.permissions = [capability = context.capability](std::string_view command_key, std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const webshell::CallOrigin& origin) {
    return capability && check_permission(*capability, command_key, window_label, webview_label, origin).allowed();
  };
  return shell;
}

}  // namespace orvex::manifest
