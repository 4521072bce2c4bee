#include "command_answer.h"
#include "commands/speech.h"

namespace orvex {

void tts_available_command(webshell::Request& request) { request.reply.resolve(tts_available()); }

void tts_speak_command(webshell::Request& request) {
  auto text = webshell::arg_string(request, "text");
  if (!text) return request.reply.reject(text.take_error());
  auto lang = webshell::arg_optional_string(request, "lang");
  if (!lang) return request.reply.reject(lang.take_error());
  auto rate = webshell::arg_optional_number(request, "rate");
  if (!rate) return request.reply.reject(rate.take_error());
  std::optional<float> narrowed;
  if (*rate) narrowed = narrow_to_float(**rate);
  answer(request, tts_speak(*text, *lang, narrowed));
}

void tts_stop_command(webshell::Request& request) {
  tts_stop();
  request.reply.resolve(nullptr);
}

}  // namespace orvex
