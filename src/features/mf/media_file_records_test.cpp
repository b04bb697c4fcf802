/*
 * Pins the JSON forms of the media file records: member order, type tags, null handling and the
 * exact error texts for refused input. Fixtures build one stage and one completed record, and the
 * expected texts are spelled out beside them, so a changed fixture value needs its text changed
 * too. The tests mostly write a value, compare the bytes, then read the text back and compare
 * values; tables of rows cover input that is accepted in one form and written in another. The last
 * test covers event payloads, where having no record is a success and not an error.
 */
#include "features/mf/media_file_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/wire_rows.h"

namespace tw::features::mf {
namespace {

using tw::testing::from_text;
using tw::testing::from_value;

// The total is fixed at 2, so the default is the first-indexed stage of two, which is what
// `kStage` spells out; only the index varies between rows.
JobStage stage(std::uint64_t index = 1) {
  return JobStage{"compress", index, 2, "video"};
}

// The initialisers are positional and follow the order in which the members are written. Both the
// record test and the FileStatus test spell out these values, so a change here has to be made in
// both expected texts.
MediaFileDto completed_dto() {
  return MediaFileDto{"file_ab12cd34ef",
                      MediaType::video,
                      false,
                      "/in/a.mp4",
                      1000,
                      nlohmann::json::object(),
                      true,
                      std::vector<OutputFileInfo>{{"/out/a.mp4", 400}},
                      std::nullopt,
                      status::Completed{stage(), 1500},
                      source::MainWindow{true}};
}

// The text of `stage()` with its default index. It does not fit `stage(0)`, so the row using that
// index writes its stage out in full.
constexpr std::string_view kStage =
    R"({"id":"compress","stageIndex":1,"totalStages":2,"extensionName":"video"})";

// The first member has to be the tag, and absent optionals have to appear as null instead of being
// left out. 12.5 is exact in a float, so its text and the value read back can be compared without
// a tolerance.
TEST(MediaFileStatusDto, EachVariantWritesTypeFirstAndReadsBack) {
  const std::string st(kStage);
  const std::pair<MediaFileStatusDto, std::string> rows[] = {
      {status::Idle{}, R"({"type":"idle"})"},
      {status::Pending{}, R"({"type":"pending"})"},
      {status::Processing{progress::Determinate{12.5f}, stage()},
       R"({"type":"processing","progress":{"type":"determinate","percentage":12.5},"stage":)" + st +
           "}"},
      {status::Processing{progress::Indeterminate{}, stage(0)},
       R"({"type":"processing","progress":{"type":"indeterminate"},"stage":{"id":"compress","stageIndex":0,"totalStages":2,"extensionName":"video"}})"},
      {status::Completed{stage(), std::nullopt},
       R"({"type":"completed","stage":)" + st + R"(,"durationMillis":null})"},
      {status::Error{"boom", JobErrorKind::invalid_frame_rate, stage(), 7, {"out"}, {}},
       R"({"type":"error","error":"boom","errorKind":{"type":"invalidFrameRate"},"stage":)" + st +
           R"(,"durationMillis":7,"relevantStdout":["out"],"relevantStderr":[]})"},
      {status::Error{"boom", std::nullopt, stage(), std::nullopt, {}, {}},
       R"({"type":"error","error":"boom","errorKind":null,"stage":)" + st +
           R"(,"durationMillis":null,"relevantStdout":[],"relevantStderr":[]})"},
  };
  // The one table serves both directions: the value must give exactly this text, and the text must
  // give back an equal value.
  for (const auto& [value, text] : rows) {
    EXPECT_EQ(wire::write_json(value), text);
    auto back = wire::read_json<MediaFileStatusDto>(text);
    // This one is an ASSERT because the next line dereferences the result, which holds no value
    // after a failed read.
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(*back, value) << text;
  }
}

// In each row the second text is what the accepted input becomes when written again, or the error
// after "error: ". The integer 50 therefore comes back as 50.0, and a missing durationMillis comes
// back as null.
TEST(MediaFileStatusDto, ReadingRules) {
  auto r = from_text<MediaFileStatusDto>;
  const std::string st(kStage);
  // The error row lacks errorKind and durationMillis as well, yet the message names
  // relevantStdout: absent optionals read as null, while the two output lists have to be present
  // even when empty. Tags are case-sensitive, so `Idle` is refused.
  tw::testing::expect_rows({
      // The tag anywhere; percentage any number; unknown members ignored.
      {r,
       R"({"progress":{"percentage":50,"type":"determinate"},"stage":)" + st +
           R"(,"type":"processing","extra":1})",
       R"({"type":"processing","progress":{"type":"determinate","percentage":50.0},"stage":)" + st +
           "}"},
      {r, R"({"type":"completed","stage":)" + st + "}",
       R"({"type":"completed","stage":)" + st + R"(,"durationMillis":null})"},
      {r, R"({"type":"error","error":"e","stage":)" + st + "}",
       "error: missing field `relevantStdout`"},
      {r, R"({"type":"Idle"})",
       "error: unknown variant `Idle`, expected one of `idle`, `pending`, `processing`, "
       "`completed`, `error`"},
      {r, R"({"type":"completed","durationMillis":-1,"stage":)" + st + "}",
       "error: invalid value: integer `-1`, expected u64"},
      {r, "{}", "error: missing field `type`"},
      {r, "null",
       "error: invalid type: unit value, expected internally tagged enum MediaFileStatusDto"},
  });
}

// JSON has no notation for NaN, so null stands in its place. A whole number such as 0.0f still
// keeps its fraction digit and is written as 0.0, not 0.
TEST(MediaFileStatusDto, NonFinitePercentageIsWrittenAsNull) {
  MediaFileStatusProgressDto p = progress::Determinate{std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(wire::write_json(p), R"({"type":"determinate","percentage":null})");
  p = progress::Determinate{0.0f};
  EXPECT_EQ(wire::write_json(p), R"({"type":"determinate","percentage":0.0})");
}

// The exact text matters here, not just equal members, because the order is part of what is
// pinned.
TEST(MediaFileDto, WritesElevenMembersInOrderAndReadsBack) {
  const std::string text = wire::write_json(completed_dto());
  // An override that holds an empty object is written as {} and stays distinct from an absent one,
  // which would be null. Inside fileSource the member is alt_pressed, in snake case, unlike the
  // camel-case members around it.
  EXPECT_EQ(
      text,
      R"({"id":"file_ab12cd34ef","mediaType":"video","isAudioOnly":false,)"
      R"("inputPath":"/in/a.mp4","inputFileSize":1000,"presetsOverride":{},)"
      R"("hasSettingsOverride":true,"outputFiles":[{"path":"/out/a.mp4","size":400}],)"
      R"("thumbnailPath":null,"status":{"type":"completed","stage":)" +
          std::string(kStage) +
          R"(,"durationMillis":1500},"fileSource":{"type":"MAIN_WINDOW","alt_pressed":true}})");
  auto back = wire::read_json<MediaFileDto>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, completed_dto());
}

// Optional members differ in what they tolerate: thumbnailPath and outputFiles may be left out,
// but presetsOverride must be present, though its value may be null.
TEST(MediaFileDto, RequiredAndOptionalMembers) {
  auto r = from_value<MediaFileDto>;
  constexpr std::string_view kTail =
      R"("status":{"type":"idle"},"fileSource":{"type":"MCP_SERVER"}})";
  // Ends in a comma and leaves out presetsOverride, so that each row can supply that member, or
  // omit it, before the closing tail.
  const std::string head =
      R"({"id":"f","mediaType":"gif","isAudioOnly":false,"inputPath":"/a.gif","inputFileSize":5,)"
      R"("hasSettingsOverride":false,)";
  // The input head places hasSettingsOverride before presetsOverride, but the written form has it
  // after. The expected text is therefore cut at a different point from the input.
  const std::string written_tail =
      R"("hasSettingsOverride":false,"outputFiles":null,"thumbnailPath":null,)"
      R"("status":{"type":"idle"},"fileSource":{"type":"MCP_SERVER"}})";
  const std::string written_head =
      R"({"id":"f","mediaType":"gif","isAudioOnly":false,"inputPath":"/a.gif","inputFileSize":5,)";
  // The keys given as b, a come back as a, b, because the JSON library keeps object members
  // sorted. An output file may also be read from an array by position, so ["/o.gif",3] gives path
  // "/o.gif" and size 3, and is written back as an object.
  tw::testing::expect_rows({
      // No thumbnailPath and outputFiles null: reads; presetsOverride null: reads.
      {r, head + R"("presetsOverride":null,"outputFiles":null,)" + std::string(kTail),
       written_head + R"("presetsOverride":null,)" + written_tail},
      {r, head + R"("presetsOverride":{"b":1,"a":2},)" + std::string(kTail),
       written_head + R"("presetsOverride":{"a":2,"b":1},)" + written_tail},
      {r, head + std::string(kTail), "error: missing field `presetsOverride`"},
      {r, head + R"("presetsOverride":null,"outputFiles":[["/o.gif",3]],)" + std::string(kTail),
       written_head + R"("presetsOverride":null,"hasSettingsOverride":false,)"
                      R"("outputFiles":[{"path":"/o.gif","size":3}],"thumbnailPath":null,)"
                      R"("status":{"type":"idle"},"fileSource":{"type":"MCP_SERVER"}})"},
      {r,
       head + R"("presetsOverride":null,"outputFiles":[{"path":"/o.gif"}],)" + std::string(kTail),
       "error: missing field `size`"},
      {r,
       head +
           R"("presetsOverride":null,"fileSource":{"type":"MainWindow","alt_pressed":true},"status":{"type":"idle"}})",
       "error: unknown variant `MainWindow`, expected one of `MAIN_WINDOW`, `APP_MENU`, "
       "`APP_OPEN`, `POPOVER_WINDOW`, `FS_CONTEXT_MENU_ADD_FILES`, `FS_CONTEXT_MENU_COMPRESS`, "
       "`FS_CONTEXT_MENU_COMPRESS_HERE`, `EMBEDDED_WEB_SERVER`, `MCP_SERVER`, "
       "`WATCH_DIRECTORIES`, `CLIPBOARD_MONITOR`, `DEEPLINK_ADD_FILES`, "
       "`DEEPLINK_COMPRESS_FILES`"},
      {r, "null", "error: invalid type: unit value, expected struct MediaFileDto"},
  });
}

// The automation API writes FileStatus directly; events and MCP results go through a generic
// JSON value first. Both must carry the same members and values, and the same as the front
// end's record of that file.
TEST(FileStatus, DirectTextAndJsonValueTextHoldTheSameMembers) {
  const MediaFileDto dto = completed_dto();
  // The status record is derived from the front end's record and carries seven of its eleven
  // members: isAudioOnly, presetsOverride, hasSettingsOverride and thumbnailPath are left out.
  const FileStatus fs = file_status_of(dto);
  const std::string direct = wire::write_json(fs);
  EXPECT_EQ(direct, R"({"id":"file_ab12cd34ef","mediaType":"video","inputPath":"/in/a.mp4",)"
                    R"("inputFileSize":1000,"outputFiles":[{"path":"/out/a.mp4","size":400}],)"
                    R"("status":{"type":"completed","stage":)" +
                        std::string(kStage) +
                        R"(,"durationMillis":1500},)"
                        R"("fileSource":{"type":"MAIN_WINDOW","alt_pressed":true}})");
  const nlohmann::json value = to_json_value(fs);
  // This comparison ignores member order, since parsing sorts the keys. The dump below then pins
  // the sorted text that a generic value gives, which differs from the direct text in order only.
  EXPECT_EQ(value, nlohmann::json::parse(direct));
  EXPECT_EQ(value.dump(),
            R"({"fileSource":{"alt_pressed":true,"type":"MAIN_WINDOW"},"id":"file_ab12cd34ef",)"
            R"("inputFileSize":1000,"inputPath":"/in/a.mp4","mediaType":"video",)"
            R"("outputFiles":[{"path":"/out/a.mp4","size":400}],"status":{"durationMillis":1500,)"
            R"("stage":{"extensionName":"video","id":"compress","stageIndex":1,"totalStages":2},)"
            R"("type":"completed"}})");
  const nlohmann::json dto_value = to_json_value(dto);
  // Walks the smaller record's members; `at` throws when the front end's record lacks one, which
  // also fails the test. The reverse is not expected, as that record has four members more.
  for (const auto& [key, member] : value.items()) {
    EXPECT_EQ(member, dto_value.at(key)) << key;
  }
  auto back = wire::read_json<FileStatus>(direct);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, fs);
}

// The two unions spell their tags differently: the add results use capitalised names such as
// "AlreadyExists", the processing states lower-case ones such as "idle".
TEST(FileAddStatusAndProcessingStatus, WrittenForms) {
  EXPECT_EQ(wire::write_json(FileAddStatus(add_status::Added{"file_1"})),
            R"({"type":"Added","id":"file_1"})");
  EXPECT_EQ(wire::write_json(FileAddStatus(add_status::AlreadyExists{"file_2"})),
            R"({"type":"AlreadyExists","id":"file_2"})");
  EXPECT_EQ(wire::write_json(FileAddStatus(add_status::Skipped{"unsupported"})),
            R"({"type":"Skipped","reason":"unsupported"})");
  EXPECT_EQ(wire::write_json(MediaFilesProcessingStatus(processing_status::Idle{0, std::nullopt})),
            R"({"type":"idle","filesCountTotal":0,"filesSizeTotal":null})");
  EXPECT_EQ(
      wire::write_json(MediaFilesProcessingStatus(processing_status::Processing{50, 1, 2, 9})),
      R"({"type":"processing","percentage":50.0,"filesCountCompleted":1,)"
      R"("filesCountTotal":2,"timestampStart":9})");
  // The values are positional: 2 completed, 0 failed, 2 in total, then sizes of 100 in total, 100
  // processed and 40 completed, then start 9 and finish 20.
  const MediaFilesProcessingStatus done =
      processing_status::Completed{true, 2, 0, 2, 100, 100, 40, 9, 20};
  const std::string text = wire::write_json(done);
  EXPECT_EQ(text, R"({"type":"completed","allSharedValues":true,"filesCountCompleted":2,)"
                  R"("filesCountFailed":0,"filesCountTotal":2,"filesSizeTotal":100,)"
                  R"("filesSizeProcessed":100,"filesSizeCompleted":40,"timestampStart":9,)"
                  R"("timestampFinish":20})");
  EXPECT_EQ(wire::read_json<MediaFilesProcessingStatus>(text).value(), done);
}

// The result has two layers: the outer one says whether the payload could be read, the inner one
// whether it held a record.
TEST(ParseEventPayloadJson, StringPayloadsOnlyAndEmptyTextsGiveNoRecord) {
  using P = MediaFilesProcessingStatus;
  // A JSON object is refused even when empty; the same braces inside a string, tried below, are
  // accepted as no record.
  auto not_string = parse_event_payload_json<P>(nlohmann::json::object());
  ASSERT_FALSE(not_string);
  EXPECT_EQ(not_string.error().full_text(), "payload-is-not-string");
  for (const char* empty : {"", "{}"}) {
    auto none = parse_event_payload_json<P>(empty);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  auto some = parse_event_payload_json<P>(R"({"type":"idle","filesCountTotal":3})");
  // Both layers are checked before the double dereference below. The payload leaves out
  // filesSizeTotal, which reads as an absent value.
  ASSERT_TRUE(some && *some);
  EXPECT_EQ(**some, P(processing_status::Idle{3, std::nullopt}));
  auto bad = parse_event_payload_json<P>(R"({"type":"busy"})");
  ASSERT_FALSE(bad);
  // The reader's own message is kept whole behind the "json-parse-failed" context, so the unknown
  // tag and the accepted ones stay visible.
  EXPECT_EQ(bad.error().full_text(),
            "json-parse-failed: unknown variant `busy`, expected one of `idle`, `processing`, "
            "`completed`");
}

}  // namespace
}  // namespace tw::features::mf
