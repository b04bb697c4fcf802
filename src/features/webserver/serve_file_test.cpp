/*
 * Checks the pure parsing and formatting helpers behind the file service, without a server or a
 * file on disk. Each test walks a table of inputs with expected results and prints the input of a
 * failing row, so a new case is one more row. The tables pair accepted spellings with near misses,
 * since a refused value must come back as no result or as the right refusal.
 */
#include "features/webserver/serve_file.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tw::features::webserver {
namespace {

using std::chrono::sys_seconds;

TEST(ServeFileTest, HttpDatesAreWrittenInOneFormAndReadInThree) {
  const sys_seconds stamp{std::chrono::seconds(784111777)};  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(http_date(stamp), "Sun, 06 Nov 1994 08:49:37 GMT");
  struct Row {
    std::string text;
    std::optional<sys_seconds> time;
  };
  // The first three rows spell one instant in the three accepted forms, the two-digit year 94
  // meaning 1994. The epoch row keeps a time of zero apart from "no time". The rest must fail
  // whole: trailing text, a day the month lacks, hour 25, or a zone other than GMT.
  const std::vector<Row> rows = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", stamp},
      {"Sunday, 06-Nov-94 08:49:37 GMT", stamp},
      {"Sun Nov  6 08:49:37 1994", stamp},
      {"Thu, 01 Jan 1970 00:00:00 GMT", sys_seconds{}},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(parse_http_date(row.text), row.time) << row.text;
}

TEST(ServeFileTest, OneRangeIsReadAsRfc9110HasIt) {
  constexpr std::uint64_t kSize = 10;
  const auto multiple = std::unexpected(RangeRefusal::kMultiple);
  const auto unsatisfiable = std::unexpected(RangeRefusal::kUnsatisfiable);
  struct Row {
    std::string value;
    std::uint64_t size;
    std::expected<ByteRange, RangeRefusal> range;
  };
  // With 10 bytes, "-4" starts at 10 - 4 = 6 and ends at 9, while "-100" is cut to the whole file.
  // Empty list items are skipped, but a second real range counts as multiple even when it lies
  // past the end. 18446744073709551616 is 2^64, one more than the integer type holds, and must be
  // refused, not wrapped.
  const std::vector<Row> rows = {
      {"bytes=0-0", kSize, ByteRange{0, 0}},
      {"bytes=2-5", kSize, ByteRange{2, 5}},
      {"BYTES = 2-5 ", kSize, ByteRange{2, 5}},
      {"bytes=9-", kSize, ByteRange{9, 9}},
      {"bytes=3-100", kSize, ByteRange{3, 9}},
      {"bytes=-4", kSize, ByteRange{6, 9}},
      {"bytes=-100", kSize, ByteRange{0, 9}},
      {"bytes=0-1, ,", kSize, ByteRange{0, 1}},
      {"bytes=0-1,4-5", kSize, multiple},
      {"bytes=0-1, 20-30", kSize, multiple},
      {"bytes=10-", kSize, unsatisfiable},
      {"bytes=5-4", kSize, unsatisfiable},
      {"bytes=-0", kSize, unsatisfiable},
      {"bytes=-1", 0, unsatisfiable},
      {"bytes=0-", 0, unsatisfiable},
      {"bytes=", kSize, unsatisfiable},
      {"bytes=a-b", kSize, unsatisfiable},
      {"bytes=1", kSize, unsatisfiable},
      {"bytes=+1-2", kSize, unsatisfiable},
      {"bytes=0-18446744073709551616", kSize, unsatisfiable},
      {"items=0-1", kSize, unsatisfiable},
      {"0-1", kSize, unsatisfiable},
  };
  for (const auto& row : rows)
    EXPECT_EQ(parse_byte_range(row.value, row.size), row.range) << row.value;
}

}  // namespace
}  // namespace tw::features::webserver
