/*
 * Checks both inputs of the file-updates stream: the event payload, whose JSON text sits inside a
 * JSON string, and the request's list of ids. Refusals are compared by their full text, so a
 * change of wording in the readers shows up here.
 */
#include "features/mf/httpapi/files_event.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::mf::httpapi {
namespace {

// Members stand in the order the writer emits them, because the first test compares the rewritten
// record with this text exactly.
constexpr std::string_view kDto =
    R"({"id":"file_1","mediaType":"image","isAudioOnly":false,"inputPath":"/a.png",)"
    R"("inputFileSize":10,"presetsOverride":{},"hasSettingsOverride":false,"outputFiles":null,)"
    R"("thumbnailPath":"/p/file_1.webp","status":{"type":"pending"},)"
    R"("fileSource":{"type":"WATCH_DIRECTORIES"}})";

TEST(MediaHandlerFilesPayload, ReadsTheObjectInsideTheString) {
  const std::string text = R"({"file_1":)" + std::string(kDto) + "}";
  // Building the JSON value from a `std::string` makes a string value and parses nothing, which is
  // the doubly encoded form the reader expects.
  auto files = read_media_handler_files_payload(nlohmann::json(text));
  ASSERT_TRUE(files) << files.error().full_text();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(wire::write_json(files->at("file_1")), kDto);
  EXPECT_EQ(files->at("file_1").thumbnail_path, "/p/file_1.webp");
}

TEST(MediaHandlerFilesPayload, EmptyTextsNonStringsAndBadRecords) {
  for (const char* empty : {"", "{}"}) {
    auto files = read_media_handler_files_payload(nlohmann::json(empty));
    ASSERT_TRUE(files) << empty;
    EXPECT_TRUE(files->empty());
  }
  // An object is refused even when its contents would be valid, as is null. "{ }x" is not the
  // literal "{}", so it reaches the parser, which finds a complete object and then stops at the
  // fourth character.
  const std::pair<nlohmann::json, std::string_view> refused[] = {
      {nlohmann::json::parse(R"({"file_1":{}})"), "payload-is-not-string"},
      {nlohmann::json::object(), "payload-is-not-string"},
      {nlohmann::json(), "payload-is-not-string"},
      {nlohmann::json("{ }x"),
       "json-parse-failed: parse error at line 1, column 4: syntax error "
       "while parsing value - invalid literal; last read: '{ }x'; expected end of input"},
      {nlohmann::json(R"({"file_1":{"id":"file_1"}})"),
       "json-parse-failed: missing field `mediaType`"},
      {nlohmann::json(R"({"file_1":null})"),
       "json-parse-failed: invalid type: unit value, expected struct "
       "MediaFileDto"},
  };
  for (const auto& [payload, error] : refused) {
    auto files = read_media_handler_files_payload(payload);
    ASSERT_FALSE(files) << payload.dump();
    EXPECT_EQ(files.error().full_text(), error) << payload.dump();
  }
}

// An unknown member is ignored, but a missing or repeated `ids` is an error; an empty list is a
// valid request.
TEST(ObserveFilesRequest, IdsAreRequiredAndMayBeEmpty) {
  auto r = tw::testing::from_text<ObserveFilesRequest>;
  tw::testing::expect_rows({
      {r, R"({"ids":["file_1","file_2"],"other":1})", R"({"ids":["file_1","file_2"]})"},
      {r, R"({"ids":[]})", R"({"ids":[]})"},
      {r, "{}", "error: missing field `ids`"},
      {r, R"({"ids":[1]})", "error: invalid type: integer `1`, expected a string"},
      {r, R"({"ids":[],"ids":[]})", "error: duplicate field `ids`"},
  });
}

}  // namespace
}  // namespace tw::features::mf::httpapi
