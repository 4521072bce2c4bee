#include "commands/gate_commands.h"

#include "command_answer.h"
#include "os/process.h"
#include "panel/own_page.h"

namespace orvex {

void orvex_app_ready(webshell::Request& request) {
  if (!is_own_page(request)) return request.reply.reject("ready: not the application's own page");
  request.reply.resolve(nullptr);
}

void orvex_gate_show(webshell::Request& request) {
  if (!is_own_page(request)) return request.reply.reject("gate: not the application's own page");
  answer(request, request.window.show());
}

void orvex_open_app_window(webshell::Request& request) {
  auto url = webshell::arg_string(request, "url");
  if (!url) return request.reply.reject(url.take_error());
  auto address = second_instance_address(*url);
  if (!address) return request.reply.reject(address.take_error());
  auto program = os::own_executable_path();
  if (!program) return request.reply.reject(program.take_error());
  answer(request, os::spawn_detached(*program, {*address}));
}

}  // namespace orvex
