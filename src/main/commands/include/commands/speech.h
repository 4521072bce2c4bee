// The speech commands over the system's spd-say tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/result.h"
#include "webshell/webshell.h"

namespace orvex {

// Runs `which spd-say`: "spd-say" when it exits 0, nothing otherwise.
std::optional<std::string> spd_say_path();

// The longest text spoken, in Unicode scalar values.
inline constexpr std::size_t max_speech_chars = 400;

// The first `count` scalar values of UTF-8 `text` (all of it when shorter).
std::string_view first_scalar_values(std::string_view text, std::size_t count);

// True when `text` holds nothing but Unicode White_Space.
bool is_blank_text(std::string_view text);

// The page's rate (1.0 is normal speed) on the tool's -100..100 scale.
std::int32_t spd_say_rate(float rate);

// A page number narrowed to single precision; out of range gives infinity.
float narrow_to_float(double value);

// The arguments of the speaking spd-say run. A language whose code (the
// part before the first "-" or "_") is not 1 to 8 ASCII letters gives an
// empty code.
std::vector<std::string> spd_say_speak_args(std::int32_t rate, const std::optional<std::string>& lang,
                                            std::string_view text);

// Command bodies.
bool tts_available();
Status tts_speak(const std::string& text, const std::optional<std::string>& lang, std::optional<float> rate);
void tts_stop();

// The page commands around them.
void tts_available_command(webshell::Request& request);
void tts_speak_command(webshell::Request& request);
void tts_stop_command(webshell::Request& request);

}  // namespace orvex
