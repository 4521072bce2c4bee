// Compares two parsed addresses component by component, for the checks that
// the parser's fast path and its state machine agree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace orvex::url::testing {

inline std::string show(std::optional<std::string_view> text) {
  if (!text) return "absent";
  std::string out = "\"";
  out.append(*text);
  out.push_back('"');
  return out;
}

// Empty when `a` and `b` are the same address with the same components;
// otherwise names the first component that differs and both values.
inline std::string url_difference(const Url& a, const Url& b) {
  struct Part {
    const char* name;
    std::optional<std::string_view> (*get)(const Url&);
  };
  static constexpr Part kParts[] = {
      {"href", [](const Url& u) -> std::optional<std::string_view> { return u.href(); }},
      {"scheme", [](const Url& u) -> std::optional<std::string_view> { return u.scheme(); }},
      {"username", [](const Url& u) -> std::optional<std::string_view> { return u.username(); }},
      {"password", [](const Url& u) -> std::optional<std::string_view> { return u.password(); }},
      {"hostname", [](const Url& u) -> std::optional<std::string_view> { return u.hostname(); }},
      {"host", [](const Url& u) -> std::optional<std::string_view> { return u.host(); }},
      {"port", [](const Url& u) -> std::optional<std::string_view> { return u.port(); }},
      {"pathname", [](const Url& u) -> std::optional<std::string_view> { return u.pathname(); }},
      {"query", [](const Url& u) { return u.query(); }},
      {"fragment", [](const Url& u) { return u.fragment(); }},
  };
  for (const auto& part : kParts) {
    if (part.get(a) != part.get(b)) return std::string(part.name) + ": " + show(part.get(a)) + " vs " + show(part.get(b));
  }
  if (a.port_number() != b.port_number()) return "port number";
  if (a.has_host() != b.has_host()) return "has host";
  if (a.is_special() != b.is_special()) return "special";
  if (a.has_opaque_path() != b.has_opaque_path()) return "opaque path";
  return {};
}

}  // namespace orvex::url::testing
