// The reader of posted values on a context of its own (no web view): what a
// value over the limits costs before it is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "script_values.h"

namespace orvex::webshell {
namespace {

// The process's resident and peak resident memory, in KiB.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// The peak resident memory while `work` runs, above what was resident before.
template <typename Work>
long peak_rise_kib(Work work) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  const long before = status_kib("VmRSS");
  work();
  return status_kib("VmHWM") - before;
}

constexpr long kStringKib = 64 << 10;

struct Context {
  JSCContext* context = jsc_context_new();
  ~Context() { g_object_unref(context); }
  // A flat string of `kStringKib` KiB, made and resolved before any measure.
  JSCValue* long_string() {
    JSCValue* value =
        jsc_context_evaluate(context, "var s = 'x'.repeat(64 << 20); s.indexOf('y'); ({text: s})", -1);
    EXPECT_TRUE(jsc_value_is_object(value));
    return value;
  }
};

// A string past the text budget is refused by its length, without a copy;
// the same string within the budget is copied (so the measure sees copies).
TEST(ScriptValues, AStringPastTheTextBudgetIsRefusedBeforeItIsCopied) {
  Context js;
  JSCValue* args = js.long_string();
  ScriptValueLimits small;
  small.string_bytes = 1024;
  Result<nlohmann::json> refused = nlohmann::json();
  const long refused_rise = peak_rise_kib([&] { refused = json_from_script_value(args, small); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "more than 1024 bytes of text");
  EXPECT_LT(refused_rise, kStringKib / 8) << "KiB";

  ScriptValueLimits large;
  large.string_bytes = std::size_t{128} << 20;
  Result<nlohmann::json> read = nlohmann::json();
  const long read_rise = peak_rise_kib([&] { read = json_from_script_value(args, large); });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["text"].get_ref<const std::string&>().size(), std::size_t{64} << 20);
  EXPECT_GT(read_rise, kStringKib) << "KiB";
  g_object_unref(args);
}

// Member names are counted as text before any is copied, and members as
// items before any is read; the order of the checks is the order of the
// members, names before their values.
TEST(ScriptValues, MemberNamesCountAsTextAndMembersAsItems) {
  Context js;
  ScriptValueLimits limits;
  limits.string_bytes = 10;
  limits.items = 3;
  const struct {
    const char* value;
    const char* answer;  // the JSON, or the error
  } cases[] = {
      {"({abcde: 'fghij'})", R"({"abcde":"fghij"})"},
      {"({abcde: 'fghijk'})", "more than 10 bytes of text"},
      {"({abcdefghijk: 1})", "more than 10 bytes of text"},
      {"({a: 1, b: 2, c: 3})", R"({"a":1,"b":2,"c":3})"},
      {"({a: 1, b: 2, c: 3, d: 4})", "more than 3 array items or object members"},
      {"({a: [1, 2], b: 3})", "more than 3 array items or object members"},
      {"({'\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9': 1})", R"({"\u00e9\u00e9\u00e9\u00e9\u00e9":1})"},
      {"({'\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9x': 1})", "more than 10 bytes of text"},
      {"({2: 'x', b: 'y', 1: 'z'})", R"({"1":"z","2":"x","b":"y"})"},
      {"({a: function () {}, bcdefghijkl: 1})", "a value with no JSON form"},
      {"({bcdefghijkl: 1, a: function () {}})", "more than 10 bytes of text"},
  };
  for (const auto& c : cases) {
    JSCValue* value = jsc_context_evaluate(js.context, c.value, -1);
    auto read = json_from_script_value(value, limits);
    g_object_unref(value);
    EXPECT_EQ(read ? read->dump() : read.error(), read ? nlohmann::json::parse(c.answer).dump() : c.answer)
        << c.value;
  }
}

}  // namespace
}  // namespace orvex::webshell
