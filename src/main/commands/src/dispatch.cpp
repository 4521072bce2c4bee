#include "commands/dispatch.h"

#include <array>
#include <string_view>

#include "commands/further_window.h"
#include "commands/gate_commands.h"
#include "commands/speech.h"
#include "commands/update_commands.h"
#include "commands/window_ctl.h"
#include "runtime/runtime.h"
#include "signin/page_commands.h"

namespace orvex {

namespace {

enum class Run {
  InDispatcher,  // run inside the call, on the delivering thread; answered there,
                 // except orvex_signin_state, whose store read answers from the
                 // blocking pool
  Task,          // moved to a task on the async run time, answered there
};

struct Command {
  std::string_view name;
  Run run;
  void (*body)(webshell::Request&);
};

constexpr std::array<Command, 17> commands = {{
    {"tts_stop", Run::InDispatcher, tts_stop_command},
    {"tts_speak", Run::InDispatcher, tts_speak_command},
    {"tts_available", Run::InDispatcher, tts_available_command},
    {"orvex_app_ready", Run::InDispatcher, orvex_app_ready},
    {"orvex_gate_open", Run::InDispatcher, orvex_gate_show},
    {"orvex_gate_show", Run::InDispatcher, orvex_gate_show},
    {"orvex_window_ctl", Run::Task, orvex_window_ctl},
    {"orvex_open_window", Run::Task, orvex_open_window},
    {"orvex_signin_mint", Run::Task, orvex_signin_mint},
    {"orvex_update_begin", Run::InDispatcher, orvex_update_begin},
    {"orvex_update_chunk", Run::InDispatcher, orvex_update_chunk},
    {"orvex_signin_share", Run::Task, orvex_signin_share},
    {"orvex_signin_state", Run::InDispatcher, orvex_signin_state},
    {"orvex_signin_forget", Run::Task, orvex_signin_forget},
    {"orvex_update_install", Run::InDispatcher, orvex_update_install},
    {"orvex_open_app_window", Run::InDispatcher, orvex_open_app_window},
    {"orvex_signin_forget_here", Run::Task, orvex_signin_forget_here},
}};

const Command* find_command(std::string_view name) {
  for (const auto& command : commands)
    if (command.name == name) return &command;
  return nullptr;
}

}  // namespace

bool dispatch_command(webshell::Request& request) {
  const Command* command = find_command(request.command);
  if (command == nullptr) return false;
  if (command->run == Run::InDispatcher) {
    command->body(request);
    return true;
  }
  spawn_command_task(request, command->body);
  return true;
}

void spawn_command_task(webshell::Request& request, void (*body)(webshell::Request&)) {
  // The task owns the whole request, reply included; nothing waits for it.
  runtime::spawn([body, owned = std::move(request)]() mutable {
    try {
      body(owned);
    } catch (...) {
      // A body that handed its reply on (to a blocking job) left it empty here.
      if (!owned.reply.answered()) owned.reply.reject(owned.command + ": command failed");
    }
  });
}

bool dispatch_command_entry(webshell::Request& request) { return dispatch_command(request); }

}  // namespace orvex
