#include "commands/speech.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "orvex/utf8.h"
#include "os/process.h"

namespace orvex {

namespace {

constexpr const char* speech_tool = "spd-say";

bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The speech server's protocol is line based and its client passes the
// language on unescaped, so only a plain language code may reach it: 1 to 8
// ASCII letters. Anything else is spoken as for an empty language.
bool is_language_code(std::string_view code) {
  if (code.empty() || code.size() > 8) return false;
  for (char c : code)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

std::string without_nuls(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text)
    if (c != '\0') kept.push_back(c);
  return kept;
}

// Cancels speech in progress; the outcome does not matter to any caller.
void cancel_speech() { (void)os::run_and_wait(speech_tool, {"-C"}); }

}  // namespace

std::optional<std::string> spd_say_path() {
  auto code = os::run_and_wait("which", {speech_tool}, {.quiet = true});
  if (!code || *code != 0) return std::nullopt;
  return std::string(speech_tool);
}

std::string_view first_scalar_values(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    ++at;
    while (at < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[at]))) ++at;
  }
  return text.substr(0, at);
}

bool is_blank_text(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (!is_white_space(utf8::next_code_point(text, at, utf8::Surrogates::Keep))) return false;
  }
  return true;
}

float narrow_to_float(double value) {
  // A plain conversion of a value beyond float's range is undefined.
  constexpr float infinity = std::numeric_limits<float>::infinity();
  if (value > static_cast<double>(FLT_MAX)) return infinity;
  if (value < -static_cast<double>(FLT_MAX)) return -infinity;
  return static_cast<float>(value);
}

std::int32_t spd_say_rate(float rate) {
  if (std::isnan(rate)) rate = 1.0f;
  const float clamped = rate < 0.1f ? 0.1f : rate > 2.0f ? 2.0f : rate;
  const float scaled = std::round((clamped - 1.0f) * 100.0f);
  // The clamp above keeps `scaled` within -90..100, inside the 32-bit range.
  const auto whole = static_cast<std::int32_t>(scaled);
  return whole < -100 ? -100 : whole > 100 ? 100 : whole;
}

std::vector<std::string> spd_say_speak_args(std::int32_t rate, const std::optional<std::string>& lang,
                                            std::string_view text) {
  std::vector<std::string> args{"-r", std::to_string(rate)};
  if (lang) {
    args.emplace_back("-l");
    const std::string code = lang->substr(0, lang->find_first_of("-_"));
    args.push_back(is_language_code(code) ? code : std::string());
  }
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

bool tts_available() {
  // Probed once for the life of the process.
  static const bool available = spd_say_path().has_value();
  return available;
}

Status tts_speak(const std::string& text, const std::optional<std::string>& lang, std::optional<float> rate) {
  if (!spd_say_path()) return fail("no tts backend");
  // A NUL would end the child's argument there and only a prefix be spoken.
  const std::string kept = without_nuls(text);
  const std::string_view spoken = first_scalar_values(kept, max_speech_chars);
  if (is_blank_text(spoken)) return {};
  cancel_speech();
  const auto args = spd_say_speak_args(spd_say_rate(rate.value_or(1.0f)), lang, spoken);
  return os::spawn_detached(speech_tool, args, {.quiet = true});
}

void tts_stop() {
  if (spd_say_path()) cancel_speech();
}

}  // namespace orvex
