/*
 * Checks the JSON form of an import source both ways, written through an optional and read back.
 */
#include "features/ext/storage/import_source.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/wire_rows.h"

namespace tw::features::ext::storage {
namespace {

TEST(ImportSource, WrittenAsItsTextOrNullAndReadOnlyFromTheTwoTexts) {
  using Source = std::optional<ImportSource>;
  EXPECT_EQ(wire::write_json(Source(ImportSource::local_file)), R"("local_file")");
  EXPECT_EQ(wire::write_json(Source(ImportSource::url)), R"("url")");
  EXPECT_EQ(wire::write_json(Source()), "null");
  auto r = tw::testing::from_text<ImportSource>;
  // Reading is exact: camel case and capitals are refused with both accepted texts named, and a
  // number is refused for its type, not taken as the enum's underlying value.
  tw::testing::expect_rows({
      {r, R"("url")", R"("url")"},
      {r, R"("local_file")", R"("local_file")"},
      {r, R"("localFile")", "error: unknown variant `localFile`, expected `local_file` or `url`"},
      {r, R"("URL")", "error: unknown variant `URL`, expected `local_file` or `url`"},
      {r, "1", "error: invalid type: integer `1`, expected variant identifier"},
  });
  EXPECT_EQ(tw::testing::from_text<Source>("null"), "null");
}

}  // namespace
}  // namespace tw::features::ext::storage
