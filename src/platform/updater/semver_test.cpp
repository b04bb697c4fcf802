// Version precedence as Semantic Versioning 2.0 orders it, and the texts that are no version.
#include "platform/updater/semver.h"

#include <gtest/gtest.h>

namespace tw::platform::updater {
namespace {

TEST(SemverTest, VersionsComeInPrecedenceOrderAndBuildMetadataIsIgnored) {
  // Listed in ascending order. 0.2.0 before 0.10.0 and beta.2 before beta.11 would both flip if
  // numbers were compared as plain text.
  const char* ordered[] = {"0.1.0",         "0.2.0",        "0.10.0",        "1.0.0-alpha",
                           "1.0.0-alpha.1", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0"};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      SCOPED_TRACE(std::string(ordered[i]) + " vs " + ordered[j]);
      const auto a = semver_parse(ordered[i]);
      const auto b = semver_parse(ordered[j]);
      ASSERT_TRUE(a && b);
      // Positions stand in for the versions: each pair is compared both ways round and each
      // version with itself, so less, equal and greater are all expected somewhere.
      EXPECT_EQ(semver_compare(*a, *b), i <=> j);
    }
  }
  EXPECT_EQ(semver_compare(*semver_parse("1.0.0+build.7"), *semver_parse("1.0.0")),
            std::strong_ordering::equal);
  EXPECT_EQ(semver_compare(*semver_parse("1.0.0-rc.1+b"), *semver_parse("1.0.0-rc.1")),
            std::strong_ordering::equal);
  // The last text holds 2 to the 64th power, one more than a core field can take. The empty text
  // fails because it splits into one piece, not three.
  for (const char* bad : {"1.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1..0", "",
                          "1.0.0-a_b", "18446744073709551616.0.0"}) {
    SCOPED_TRACE(bad);
    auto r = semver_parse(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("updater-version-invalid version=") + bad);
  }
}

}  // namespace
}  // namespace tw::platform::updater
