// Semantic Versioning 2.0 texts and their precedence: the numeric core compared field by field,
// a version with pre-release identifiers below the same core without them, identifiers compared
// one by one (numeric ones as numbers and below alphanumeric ones, which compare as ASCII), more
// identifiers above fewer; build metadata is ignored. No leading zeros, no "v" prefix, all three
// core fields required.
//
//   semver_compare(*semver_parse("1.0.0-alpha"), *semver_parse("1.0.0")) < 0
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace tw::platform::updater {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
};

// "updater-version-invalid version={text}" when the text is not one.
Result<SemanticVersion> semver_parse(std::string_view text);
std::strong_ordering semver_compare(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace tw::platform::updater
