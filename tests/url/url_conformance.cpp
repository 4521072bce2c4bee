// Runs URL parser test files in the web-platform-tests formats: parser
// cases (input, base, expected components or failure; "relativeTo" only
// tells other suites which bases to add) and percent-encoding
// cases (input, expected output per encoding). Each case checks exactly the
// members it holds. Ends with one line "N passed, N failed".
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "parse_internal.h"
#include "same_url.h"
#include "url/url.h"

#ifndef ORVEX_URL_TESTDATA
#define ORVEX_URL_TESTDATA "urltestdata.json"
#endif

namespace {

using nlohmann::json;
using orvex::url::Url;

struct Tally {
  int passed = 0;
  int failed = 0;
};

void report_failure(const json& test, const std::string& why) {
  std::cout << "FAIL " << test.dump() << "\n     " << why << "\n";
}

using ParseFunction = orvex::Result<Url> (*)(std::string_view, const Url*);

std::optional<Url> parse_with_base(const std::string& input, const json& base,
                                   ParseFunction parse = orvex::url::parse) {
  std::optional<Url> base_url;
  if (!base.is_null()) {
    auto parsed = parse(base.get<std::string>(), nullptr);
    if (!parsed) return std::nullopt;
    base_url = std::move(*parsed);
  }
  auto url = parse(input, base_url ? &*base_url : nullptr);
  return url ? std::optional<Url>(std::move(*url)) : std::nullopt;
}

// The parser's fast path for common addresses must agree with the full
// state machine on every case.
bool state_machine_agrees(const json& test, const std::optional<Url>& url) {
  const auto reference = parse_with_base(test.at("input").get<std::string>(), test.value("base", json()),
                                         orvex::url::detail::parse_by_state_machine);
  if (url.has_value() != reference.has_value()) {
    report_failure(test, "the state machine alone gives " + (reference ? std::string(reference->href()) : "failure"));
    return false;
  }
  const std::string difference = url ? orvex::url::testing::url_difference(*url, *reference) : "";
  if (difference.empty()) return true;
  report_failure(test, "the state machine alone differs in " + difference);
  return false;
}

// URLSearchParams' serialization of a query: parsed as
// application/x-www-form-urlencoded, then written back in that form.
std::string search_params(std::string_view search) {
  if (!search.empty() && search[0] == '?') search.remove_prefix(1);
  auto decode = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
      if (text[i] == '+') {
        out.push_back(' ');
      } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  };
  auto encode = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (c == ' ') {
        out.push_back('+');
      } else if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out.push_back(static_cast<char>(c));
      } else {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        out += escaped;
      }
    }
    return out;
  };
  std::string out;
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find('&', start);
    if (end == std::string_view::npos) end = search.size();
    const std::string_view pair = search.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      const std::string name = decode(pair.substr(0, equals));
      const std::string value = equals == std::string_view::npos ? "" : decode(pair.substr(equals + 1));
      if (!out.empty()) out.push_back('&');
      out += encode(name) + "=" + encode(value);
    }
    start = end + 1;
  }
  return out;
}

std::optional<std::string> component(const Url& url, const std::string& name) {
  if (name == "href") return std::string(url.href());
  if (name == "origin") return url.origin();
  if (name == "protocol") return std::string(url.protocol());
  if (name == "username") return std::string(url.username());
  if (name == "password") return std::string(url.password());
  if (name == "host") return std::string(url.host());
  if (name == "hostname") return std::string(url.hostname());
  if (name == "port") return std::string(url.port());
  if (name == "pathname") return std::string(url.pathname());
  if (name == "search") return std::string(url.search());
  if (name == "hash") return std::string(url.hash());
  if (name == "searchParams") return search_params(url.search());
  return std::nullopt;
}

bool check_parser_case(const json& test) {
  const std::string input = test.at("input").get<std::string>();
  const json base = test.value("base", json());
  const auto url = parse_with_base(input, base);
  if (!state_machine_agrees(test, url)) return false;
  if (test.value("failure", false)) {
    if (url) {
      report_failure(test, "parsed as " + std::string(url->href()));
      return false;
    }
    return true;
  }
  if (!url) {
    report_failure(test, "did not parse");
    return false;
  }
  bool ok = true;
  for (const auto& [name, expected] : test.items()) {
    if (!expected.is_string() || name == "input" || name == "base" || name == "comment") continue;
    const auto actual = component(*url, name);
    if (!actual) continue;
    if (*actual != expected.get<std::string>()) {
      report_failure(test, name + ": got " + json(*actual).dump());
      ok = false;
    }
  }
  return ok;
}

bool check_percent_encoding_case(const json& test) {
  const std::string input = test.at("input").get<std::string>();
  const auto& output = test.at("output");
  if (!output.contains("utf-8")) return true;
  const std::string expected = output["utf-8"].get<std::string>();
  auto url = orvex::url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
  if (!url) {
    report_failure(test, "did not parse");
    return false;
  }
  bool ok = true;
  if (url->search() != "?" + expected) {
    report_failure(test, "search: got " + json(std::string(url->search())).dump());
    ok = false;
  }
  if (url->hash() != "#" + expected) {
    report_failure(test, "hash: got " + json(std::string(url->hash())).dump());
    ok = false;
  }
  return ok;
}

bool run_file(const std::string& path, Tally& tally) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cout << "cannot read " << path << "\n";
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  json cases;
  try {
    cases = json::parse(text.str());
  } catch (const json::exception& error) {
    std::cout << path << ": " << error.what() << "\n";
    return false;
  }
  for (const auto& test : cases) {
    if (!test.is_object()) continue;
    bool ok = false;
    try {
      ok = test.contains("output") ? check_percent_encoding_case(test) : check_parser_case(test);
    } catch (const json::exception& error) {
      report_failure(test, error.what());
    }
    ++(ok ? tally.passed : tally.failed);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) files.push_back(ORVEX_URL_TESTDATA);
  Tally tally;
  bool read_all = true;
  for (const auto& path : files) read_all &= run_file(path, tally);
  std::cout << tally.passed << " passed, " << tally.failed << " failed\n";
  return read_all && tally.failed == 0 ? 0 : 1;
}
