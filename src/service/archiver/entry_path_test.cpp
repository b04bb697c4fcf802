/*
 * Checks the name rules of archive_entry_relative_path from a table, without an archive or the
 * disk.
 */
#include "service/archiver/archiver.h"

#include <gtest/gtest.h>

namespace tw::service::archiver {
namespace {

TEST(ArchiveEntryPathTest, NamesMustStayInsideTheDestination) {
  struct Row {
    std::string name;
    std::optional<std::string> relative;  // none: refused
  };
  // The explicit length 3 keeps the NUL inside the name; the bare literal would give "a", which is
  // accepted.
  const Row rows[] = {
      {"bin/ffmpeg", "bin/ffmpeg"},
      {"bin\\ffmpeg", "bin/ffmpeg"},
      {"a/../b", "b"},
      {"./b", "b"},
      {"a//b/", "a/b"},
      {"a\\", "a"},
      {"..", std::nullopt},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {"/x", std::nullopt},
      {"\\x", std::nullopt},
      {"\\\\srv\\share\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"c:/x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = archive_entry_relative_path(row.name);
    // Ends the test on a mismatch, so row.relative holds a value whenever it is dereferenced
    // below.
    ASSERT_EQ(got.has_value(), row.relative.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *row.relative);
    }
  }
}

}  // namespace
}  // namespace tw::service::archiver
