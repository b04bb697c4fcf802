/*
 * Compares the exact text of both JSON writers and of the plain form, using tables of records and
 * expected strings. The status table runs each value through the direct writer and through
 * `to_json_value`, which shows where the two differ in member order and in digits. Reinstall
 * events have the direct writer only. The expected strings are compared byte for byte, so a
 * renamed or reordered member fails here.
 */
#include "features/deps/statuses.h"

#include "utils/wire/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>

namespace tw::features::deps {
namespace {

using Written =
    std::variant<DownloaderStatus, ValidationStatus, DownloaderStatusMap, ValidationStatusMap>;

TEST(DepsStatusesTest, BothWritersOfStatusesAndMaps) {
  struct Row {
    const char* what;
    // One column holds single statuses as well as maps; the visit below picks the matching
    // overload for each.
    Written value;
    std::string direct;
    std::string through_value;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 100/3 as a 32-bit float is about 33.33333206. The direct writer needs only 33.333332 to name
  // that float, while the widened value needs 33.33333206176758 to name the same number among
  // doubles. The maps are filled out of order, "zz" before "a", to show that the output is sorted
  // by name.
  const Row rows[] = {
      {"queued", DownloaderStatus(status::Queued{}), R"({"type":"QUEUED"})",
       R"({"type":"QUEUED"})"},
      {"start", DownloaderStatus(status::Start{}), R"({"type":"START"})", R"({"type":"START"})"},
      {"whole percentage", DownloaderStatus(status::Progress{50}),
       R"({"type":"PROGRESS","percentage":50.0})", R"({"percentage":50.0,"type":"PROGRESS"})"},
      {"a third", DownloaderStatus(status::Progress{100.0f / 3.0f}),
       R"({"type":"PROGRESS","percentage":33.333332})",
       R"({"percentage":33.33333206176758,"type":"PROGRESS"})"},
      {"not a number", DownloaderStatus(status::Progress{nan}),
       R"({"type":"PROGRESS","percentage":null})", R"({"percentage":null,"type":"PROGRESS"})"},
      {"infinite", DownloaderStatus(status::Progress{-inf}),
       R"({"type":"PROGRESS","percentage":null})", R"({"percentage":null,"type":"PROGRESS"})"},
      {"download error with empty details", DownloaderStatus(status::Error{"m", ""}),
       R"({"type":"ERROR","message":"m","details":""})",
       R"({"details":"","message":"m","type":"ERROR"})"},
      {"validating", ValidationStatus(status::Validating{}), R"({"type":"VALIDATING"})",
       R"({"type":"VALIDATING"})"},
      {"validation error", ValidationStatus(status::Error{"k", "d\n"}),
       R"({"type":"ERROR","message":"k","details":"d\n"})",
       R"({"details":"d\n","message":"k","type":"ERROR"})"},
      {"empty map", DownloaderStatusMap{}, "{}", "{}"},
      {"names needing escapes",
       DownloaderStatusMap{{"zz", status::Success{}}, {"a\"b\\c\n\x01", status::Start{}}},
       R"({"a\"b\\c\n\u0001":{"type":"START"},"zz":{"type":"SUCCESS"}})",
       R"({"a\"b\\c\n\u0001":{"type":"START"},"zz":{"type":"SUCCESS"}})"},
      {"validation map",
       ValidationStatusMap{{"ffmpeg", status::Success{}}, {"b", status::Error{"m", "d"}}},
       R"({"b":{"type":"ERROR","message":"m","details":"d"},"ffmpeg":{"type":"SUCCESS"}})",
       R"({"b":{"details":"d","message":"m","type":"ERROR"},"ffmpeg":{"type":"SUCCESS"}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::visit(
        [&](const auto& v) {
          EXPECT_EQ(wire::write_json(v), row.direct);
          // The JSON value keeps its members sorted, so "type" comes last here, after "percentage"
          // or "message", although the direct text starts with it.
          EXPECT_EQ(wire::write_json(to_json_value(v)), row.through_value);
        },
        row.value);
  }
}

// The name is written as it was asked for: "FFmpeg" keeps its capitals. A missing name becomes
// null, and an empty status map is still written as {}.
TEST(DepsStatusesTest, ReinstallEventsCarryTheOperationAndTheAskedName) {
  struct Row {
    const char* what;
    ReinstallStatus value;
    std::string direct;
  };
  // 12.5 is exact in binary, so its text has no rounding digits.
  const Row rows[] = {
      {"all tools", reinstall::Started{"op-1", std::nullopt},
       R"({"type":"STARTED","operationId":"op-1","dependencyName":null})"},
      {"one tool", reinstall::Success{"op-1", "FFmpeg"},
       R"({"type":"SUCCESS","operationId":"op-1","dependencyName":"FFmpeg"})"},
      {"validation of an empty map", reinstall::Validation{"op-2", std::nullopt, true, {}},
       R"({"type":"VALIDATION","operationId":"op-2","dependencyName":null,)"
       R"("isAfterDownloading":true,"statuses":{}})"},
      {"downloading",
       reinstall::Downloading{
           "op-3", std::nullopt, {{"ffmpeg", status::Progress{12.5f}}, {"b", status::Queued{}}}},
       R"({"type":"DOWNLOADING","operationId":"op-3","dependencyName":null,)"
       R"("statuses":{"b":{"type":"QUEUED"},"ffmpeg":{"type":"PROGRESS","percentage":12.5}}})"},
      {"error", reinstall::Error{"op-4", "x", "deps-reinstall-error", ""},
       R"({"type":"ERROR","operationId":"op-4","dependencyName":"x",)"
       R"("message":"deps-reinstall-error","details":""})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(wire::write_json(row.value), row.direct);
  }
}

// This form is not JSON: the tool names are quoted, but the states are bare words and the error's
// members have unquoted names.
TEST(DepsStatusesTest, TheTextFormOfValidationStatuses) {
  EXPECT_EQ(validation_statuses_text({}), "{}");
  EXPECT_EQ(
      validation_statuses_text({{"ffmpeg", status::Success{}}, {"x", status::Error{"m", "d"}}}),
      R"({"ffmpeg": Success, "x": Error { message: "m", details: "d" }})");
  // A quote inside a tool name is escaped like one in a message.
  EXPECT_EQ(validation_statuses_text({{"a", status::Queued{}}, {"b\"", status::Validating{}}}),
            R"({"a": Queued, "b\"": Validating})");
  // The expected text is a raw string, so the line break in the details must come out as a
  // backslash followed by n, not as a real line break.
  EXPECT_EQ(validation_status_text(status::Error{"say \"hi\"", "a\\b\nc"}),
            R"(Error { message: "say \"hi\"", details: "a\\b\nc" })");
}

}  // namespace
}  // namespace tw::features::deps
