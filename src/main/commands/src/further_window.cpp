#include "commands/further_window.h"

#include "command_answer.h"
#include "panel/own_page.h"
#include "panel/panel_url.h"
#include "startup/init_script.h"
#include "url/url.h"

namespace orvex {

namespace {

struct FurtherWindowArgs {
  std::string url;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::string> label;
  std::optional<std::string> title;
};

Result<FurtherWindowArgs> read_args(const webshell::Request& request) {
  FurtherWindowArgs args;
  auto url = webshell::arg_string(request, "url");
  if (!url) return fail(url.take_error());
  args.url = std::move(*url);
  auto width = webshell::arg_optional_number(request, "width");
  if (!width) return fail(width.take_error());
  args.width = *width;
  auto height = webshell::arg_optional_number(request, "height");
  if (!height) return fail(height.take_error());
  args.height = *height;
  auto label = webshell::arg_optional_string(request, "label");
  if (!label) return fail(label.take_error());
  args.label = std::move(*label);
  auto title = webshell::arg_optional_string(request, "title");
  if (!title) return fail(title.take_error());
  args.title = std::move(*title);
  return args;
}

Status open_further_window(const webshell::App& app, const FurtherWindowArgs& args) {
  const auto panel = url::parse(panel_url);
  if (!panel) return fail("orvex_open_window: no panel address");
  const auto address = url::parse(args.url);
  if (!address) return fail("orvex_open_window: bad address");
  if (!is_https_on_panel_host(*address, *panel)) return fail("orvex_open_window: foreign host refused");

  const std::string label = further_window_label(args.label);
  if (auto existing = app.window(label)) {
    (void)existing->show();
    (void)existing->set_focus();
    return {};
  }
  webshell::WindowSpec spec;
  spec.label = label;
  spec.url = webshell::WindowUrl::external(std::string(address->href()));
  spec.title = args.title ? *args.title : std::string(default_window_title);
  spec.inner_size = further_window_size(args.width, args.height);
  spec.focused = true;
  spec.init_script = further_window_script(panel->href());
  auto built = app.build_window(std::move(spec));
  if (!built) return fail(built.take_error());
  (void)built->set_focus();
  return {};
}

}  // namespace

std::string further_window_script(std::string_view panel_href) {
  return global_assignment("__OX_PANEL_URL", panel_href) + init_script();
}

void orvex_open_window(webshell::Request& request) {
  const webshell::App app = request.window.app();
  auto args = read_args(request);
  if (!args) return request.reply.reject(args.take_error());
  answer(request, open_further_window(app, *args));
}

}  // namespace orvex
