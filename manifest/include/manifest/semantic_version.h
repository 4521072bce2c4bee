// Semantic versions (semver.org 2.0.0): the application's version is kept parsed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvex/result.h"

namespace orvex::manifest {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // without the leading '-'; empty when none
  std::string build_metadata;  // without the leading '+'; empty when none

  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; numbers without leading zeros.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

std::string to_string(const SemanticVersion& version);

}  // namespace orvex::manifest
