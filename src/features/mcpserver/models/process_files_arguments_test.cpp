/*
 * Feeds JSON argument texts through three stages, normalise, read and validate, and compares the
 * outcome with a fixed text. The two table tests go through expect_rows and pipeline, which turns
 * an outcome into one string: the written records, or the failing stage and its message. The
 * remaining tests call single functions for what that string cannot show, such as the normalised
 * JSON itself and the wording of failure answers. The tests share no state, so a row can be added
 * or moved alone.
 */
#include "features/mcpserver/models/process_files_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "utils/wire/wire.h"

namespace tw::features::mcpserver::models {
namespace {

using Json = nlohmann::json;

// Searches from the start again after a removal, which ends because the text shrinks by the size
// of `part`. An empty `part` would be found at 0 for ever, so it must hold at least one character.
void erase_all(std::string& text, std::string_view part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part)) {
    text.erase(at, part.size());
  }
}

// The whole pipeline on one arguments text: the written records, with every choice that defers
// to the saved presets and an absent override left out so that the rows show what differs (a
// choice left unset would still show, as null); or "read: " and the reader's text; or
// "invalid: " and the validation's message.
std::string pipeline(std::string_view arguments) {
  // There is no error path here: a malformed row throws instead of giving a `read: ` result, and
  // so does a row whose top level is not an object, at the get below.
  const Json parsed = Json::parse(arguments);
  auto request = mcp_read_process_files_request(
      mcp_normalize_process_files_arguments(parsed.get<Json::object_t>()));
  // The prefix pins down which stage refused the call, so a check that moves from reading to
  // validation fails its row even when the message stays the same.
  if (!request) return "read: " + request.error().message();
  auto records = mcp_process_files_validate(std::move(request->files));
  if (!records) return "invalid: " + records.error().message();
  std::string out = wire::write_json(*records);
  // Works on the written text, so the pieces must match the writer's output byte for byte, without
  // spaces. Their leading comma fits because the path is written first. For the bare path
  // `/media/a.mp4`, these three choices and a null `presets` follow the path, and removing them
  // leaves `[{"inputFileAbsolutePath":"/media/a.mp4"}]`. A choice such as `{"type":"Keep"}` does
  // not match and stays.
  erase_all(out, R"(,"outputDirectory":{"type":"SavedPresets"})");
  erase_all(out, R"(,"outputFileName":{"type":"SavedPresets"})");
  erase_all(out, R"(,"inputFileBehaviour":{"type":"SavedPresets"})");
  // Several inputs come to a null override: no preset settings, `presets` null or empty, or a bare
  // word such as `fast` in its place.
  erase_all(out, R"(,"presets":null)");
  return out;
}

// Both views point at string literals, which last as long as the program; a text built at run time
// would have to outlive the table.
struct Row {
  std::string_view arguments;
  std::string_view expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so later rows still run. Rows have no name,
// hence the arguments in the message.
void expect_rows(std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(pipeline(row.arguments), row.expected) << "arguments: " << row.arguments;
  }
}

// The shape decides what is shared: with `files`, a top-level `quality` reaches the bare path, but
// with `inputPaths` it is dropped and the record has no override. An `inputFileAbsolutePaths` of 5
// hides a usable `inputPaths`, whereas an `inputFileAbsolutePath` of 5 lets `paths` through.
// Sharing goes by member name and not by meaning: a file with mode `savedPresets` still receives
// the shared `/out`, and as a directory path beats that mode, the record gets CustomDirectory.
TEST(ProcessFilesArguments, ShapesSharesAndNormalisesWhatClientsSend) {
  // Records keep their own member order, but keys inside `presets` come out sorted, since
  // nlohmann::json stores objects in an ordered map: a `trim` sent as type, start is written as
  // start, type. The shorthand `target_file_size` loses its low lines and replaces the whole
  // `presets.quality`, so the size 10485760 goes too; sent as a quality object with no stronger
  // form beside it, the setting keeps spelling and size. A file's own `presets` shuts out the
  // shared `presets` with its `audio`, yet the shared `quality` still joins, being a separate
  // member.
  expect_rows({
      // Shaping: a bare path per file, the arguments as one file, a list of bare paths.
      {R"({"files":["/media/a.mp4"]})", R"([{"inputFileAbsolutePath":"/media/a.mp4"}])"},
      {R"({"files":["/media/a.mp4"],"quality":"low"})",
       R"([{"inputFileAbsolutePath":"/media/a.mp4","presets":{"quality":{"type":"low"}}}])"},
      {R"({"inputFileAbsolutePath":"/media/a.mp4","quality":"low"})",
       R"([{"inputFileAbsolutePath":"/media/a.mp4","presets":{"quality":{"type":"low"}}}])"},
      {R"({"inputPaths":["/media/a.mp4"],"quality":"low"})",
       R"([{"inputFileAbsolutePath":"/media/a.mp4"}])"},
      {R"({"paths":"/media/a.mp4"})", "read: missing field `files`"},
      {R"({"path":"/media/a.mp4"})", "read: missing field `files`"},
      {R"({"inputFileAbsolutePaths":5,"inputPaths":["/media/a.mp4"]})",
       "read: missing field `files`"},
      {R"({"inputFileAbsolutePath":5,"paths":["/media/a.mp4"]})",
       R"([{"inputFileAbsolutePath":"/media/a.mp4"}])"},
      {R"({"files":{"file":"/media/a.mp4"}})", R"([{"inputFileAbsolutePath":"/media/a.mp4"}])"},
      {R"({"files":[]})", "[]"},
      // Shared members fill what a file lacks; the file's own member wins, null included, and
      // presets go whole.
      {R"({"files":[{"inputFileAbsolutePath":"/a.mov"},{"inputFileAbsolutePath":"/b.mov",)"
       R"("quality":"high"}],"quality":"low","outputDir":"/out"})",
       R"([{"inputFileAbsolutePath":"/a.mov",)"
       R"("outputDirectory":{"type":"CustomDirectory","absolutePath":"/out"},)"
       R"("presets":{"quality":{"type":"low"}}},{"inputFileAbsolutePath":"/b.mov",)"
       R"("outputDirectory":{"type":"CustomDirectory","absolutePath":"/out"},)"
       R"("presets":{"quality":{"type":"high"}}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputDirectoryMode":"savedPresets"}],)"
       R"("outputDirectoryAbsolutePath":"/out"})",
       R"([{"inputFileAbsolutePath":"/a",)"
       R"("outputDirectory":{"type":"CustomDirectory","absolutePath":"/out"}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","quality":null}],"quality":"low"})",
       R"([{"inputFileAbsolutePath":"/a"}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","presets":{"codec":"x264"}}],)"
       R"("presets":{"audio":"remove"},"quality":"low"})",
       R"([{"inputFileAbsolutePath":"/a","presets":{"codec":{"type":"x264"},)"
       R"("quality":{"type":"low"}}}])"},
      // Top-level settings are normalised as in a file before they are shared.
      {R"({"files":["/a"],"codec":"x265","outputFileName":{"type":"CustomName","name":"n"},)"
       R"("inputBehaviour":{"type":"Keep"}})",
       R"([{"inputFileAbsolutePath":"/a","outputFileName":{"type":"CustomName","name":"n"},)"
       R"("inputFileBehaviour":{"type":"Keep"},"presets":{"codec":{"type":"x265"}}}])"},
      // Aliases: the canonical name wins, then the first alias present.
      {R"({"files":[{"inputFileAbsolutePath":"/a","path":"/b"}]})",
       R"([{"inputFileAbsolutePath":"/a"}])"},
      {R"({"files":[{"path":"/b","file":"/c"}]})", R"([{"inputFileAbsolutePath":"/b"}])"},
      // Every alias moves before the tagged forms are read: `outputFileName` (from outputName)
      // then replaces the custom name that customFileName gave.
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputName":"short",)"
       R"("customFileName":"long"}]})",
       R"([{"inputFileAbsolutePath":"/a","outputFileName":{"type":"CustomName","name":"short"}}])"},
      // The HTTP API's tagged forms, whose variant names are compared exactly.
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputDirectory":"/out",)"
       R"("outputDirectoryAbsolutePath":"/other"}]})",
       R"([{"inputFileAbsolutePath":"/a",)"
       R"("outputDirectory":{"type":"CustomDirectory","absolutePath":"/out"}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputDirectory":{"type":"customDirectory",)"
       R"("absolutePath":"/out"}}]})",
       R"([{"inputFileAbsolutePath":"/a"}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputDirectory":5}]})",
       R"([{"inputFileAbsolutePath":"/a"}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputDirectory":{"type":"InputFileDirectory"},)"
       R"("outputFileName":{"type":"BuildFromPattern","pattern":"{input} small"}}]})",
       R"([{"inputFileAbsolutePath":"/a","outputDirectory":{"type":"InputFileDirectory"},)"
       R"("outputFileName":{"type":"BuildFromPattern","pattern":"{input} small"}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputFileNameMode":"buildFromPattern",)"
       R"("outputFileName":{"type":"SavedPresets"}}]})",
       R"([{"inputFileAbsolutePath":"/a"}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","inputFileBehaviour":{"type":"MoveToTrash"}}]})",
       R"([{"inputFileAbsolutePath":"/a","inputFileBehaviour":{"type":"MoveToTrash"}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","inputFileBehaviour":{"kind":"keep"}}]})",
       "read: invalid type: map, expected a string"},
      // Mode words.
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputDirectoryMode":"Input Directory"}]})",
       R"([{"inputFileAbsolutePath":"/a","outputDirectory":{"type":"InputFileDirectory"}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputDirectoryMode":"CUSTOM"}]})",
       "invalid: outputDirectoryAbsolutePath is required when outputDirectoryMode is `custom`"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputDirectoryMode":"My Desktop"}]})",
       "invalid: Invalid outputDirectoryMode: `mydesktop`. Use `savedPresets`, "
       "`inputFileDirectory`, or provide outputDirectoryAbsolutePath."},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputFileNameMode":"pattern",)"
       R"("outputFileNamePattern":"{input} small"}]})",
       R"([{"inputFileAbsolutePath":"/a",)"
       R"("outputFileName":{"type":"BuildFromPattern","pattern":"{input} small"}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputFileNameCustom":"c",)"
       R"("outputFileNamePattern":"p","outputFileNameMode":"savedPresets"}]})",
       R"([{"inputFileAbsolutePath":"/a","outputFileName":{"type":"CustomName","name":"c"}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputFileName":"report"}]})",
       R"([{"inputFileAbsolutePath":"/a","outputFileName":{"type":"CustomName","name":"report"}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputFileNameMode":"Pattern"}]})",
       "invalid: outputFileNamePattern is required when outputFileNameMode is `buildFromPattern`"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputFileNameMode":"custom_name"}]})",
       "invalid: outputFileNameCustom is required when outputFileNameMode is `customName`"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","outputFileNameMode":"fixed"}]})",
       "invalid: Invalid outputFileNameMode: `fixed`. Use `savedPresets`, `buildFromPattern`, or "
       "`customName`."},
      {R"({"files":[{"inputFileAbsolutePath":"/a","inputFileBehaviour":"Move-To-Trash"}]})",
       R"([{"inputFileAbsolutePath":"/a","inputFileBehaviour":{"type":"MoveToTrash"}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","inputFileBehaviour":"delete"}]})",
       "invalid: Invalid inputFileBehaviour: `delete`. Use `savedPresets`, `keep`, or "
       "`moveToTrash`."},
      // Unicode white space goes at the ends; only ASCII capitals are lowered.
      {"{\"files\":[{\"inputFileAbsolutePath\":\"/a\",\"inputFileBehaviour\":"
       "\"\\u3000K_EEP\\u00a0\"}]}",
       R"([{"inputFileAbsolutePath":"/a","inputFileBehaviour":{"type":"Keep"}}])"},
      {"{\"files\":[{\"inputFileAbsolutePath\":\"/a\",\"inputFileBehaviour\":\"\\u00c9KEEP\"}]}",
       "invalid: Invalid inputFileBehaviour: `\xC3\x89keep`. Use `savedPresets`, `keep`, or "
       "`moveToTrash`."},
      // Quality: the shorthand beats presets.quality, which beats a quality object.
      {R"({"files":[{"inputFileAbsolutePath":"/a","quality":" - "}]})",
       "invalid: quality must not be empty"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","quality":""}]})",
       "invalid: quality must not be empty"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","quality":"Very High"}]})",
       R"([{"inputFileAbsolutePath":"/a","presets":{"quality":{"type":"veryhigh"}}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","quality":"target_file_size",)"
       R"("presets":{"quality":{"type":"target_file_size","target_file_size":10485760}}}]})",
       R"([{"inputFileAbsolutePath":"/a","presets":{"quality":{"type":"targetfilesize"}}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","quality":{"type":"high"},)"
       R"("presets":{"quality":{"type":"low"}}}]})",
       R"([{"inputFileAbsolutePath":"/a","presets":{"quality":{"type":"low"}}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","quality":"high",)"
       R"("presets":{"quality":{"type":"low"}}}]})",
       R"([{"inputFileAbsolutePath":"/a","presets":{"quality":{"type":"high"}}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","presets":"fast",)"
       R"("quality":{"type":"target_file_size","target_file_size":10485760}}]})",
       R"([{"inputFileAbsolutePath":"/a","presets":{"quality":)"
       R"({"target_file_size":10485760,"type":"target_file_size"}}}])"},
      // Overrides: aliases move only to free keys, bare words become objects, file-level keys
      // join presets.
      {R"({"files":[{"inputFileAbsolutePath":"/a","presets":{"codec":"x264","format":"mp4"}}]})",
       R"([{"inputFileAbsolutePath":"/a","presets":{"codec":{"type":"x264"},)"
       R"("outputFormat":{"type":"mp4"}}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","presets":{"format":"mkv",)"
       R"("outputFormat":{"type":"mp4"},"videoCodec":"vp9"}}]})",
       R"([{"inputFileAbsolutePath":"/a","presets":{"codec":{"type":"vp9"},)"
       R"("format":{"type":"mkv"},"outputFormat":{"type":"mp4"}}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","presets":"fast"}]})",
       R"([{"inputFileAbsolutePath":"/a"}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","presets":null}]})",
       R"([{"inputFileAbsolutePath":"/a"}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","presets":{}}]})",
       R"([{"inputFileAbsolutePath":"/a"}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","codec":"x265",)"
       R"("presets":{"codec":{"type":"x264"}}}]})",
       R"([{"inputFileAbsolutePath":"/a","presets":{"codec":{"type":"x265"}}}])"},
      {R"({"files":[{"inputFileAbsolutePath":"/a","trim":{"type":"start-end","start":"1"},)"
       R"("resolution":7,"presets":[1]}]})",
       R"([{"inputFileAbsolutePath":"/a","presets":{"resolution":7,)"
       R"("trim":{"start":"1","type":"start-end"}}}])"},
      // One invalid file fails the whole call with its message alone.
      {R"({"files":[{"inputFileAbsolutePath":"/a"},{"inputFileAbsolutePath":"/b",)"
       R"("outputDirectoryMode":"elsewhere"},{"inputFileAbsolutePath":"/c","quality":""}]})",
       "invalid: Invalid outputDirectoryMode: `elsewhere`. Use `savedPresets`, "
       "`inputFileDirectory`, or provide outputDirectoryAbsolutePath."},
  });
}

// Members are visited in the sorted order of the JSON object, not as sent, and reading stops at
// the first bad one: `quality` 7 sent ahead of `inputFileBehaviour` 3 still reports the 3. The
// missing path is reported after the members have been visited, so an entry with just `quality` 7
// reports the 7. Renaming a member can therefore change which error a client sees.
TEST(ProcessFilesArguments, ReadingReportsTheFirstProblemInByteOrderOfMemberNames) {
  // A `files` value that is not a list counts as a single entry, so 5 gives the complaint about an
  // entry. An entry that is itself a list is read by position: in the nine-value row, place 1 is
  // the path, 2 the quality, 4 the output directory, 8 the input behaviour and 9 the presets, and
  // null leaves a place unset. Too few and too many values give different texts.
  expect_rows({
      {R"({"files":5})",
       "read: invalid type: integer `5`, expected struct ProcessFilesToolRequestItem"},
      {R"({"files":[{"quality":"low"}]})", "read: missing field `inputFileAbsolutePath`"},
      {R"({"files":[{"inputFileAbsolutePath":12,"quality":7}]})",
       "read: invalid type: integer `12`, expected a string"},
      // inputFileAbsolutePath < inputFileBehaviour < quality; the missing path comes last.
      {R"({"files":[{"quality":7,"inputFileBehaviour":3,"inputFileAbsolutePath":"/a"}]})",
       "read: invalid type: integer `3`, expected a string"},
      {R"({"files":[{"quality":7}]})", "read: invalid type: integer `7`, expected a string"},
      {R"({"files":["/a",true,"/b"]})",
       "read: invalid type: boolean `true`, expected struct ProcessFilesToolRequestItem"},
      // The positional form: nine values in the record's order.
      {R"({"files":[["/a","high",null,"/out",null,null,null,"keep",{"codec":"x264"}]]})",
       R"([{"inputFileAbsolutePath":"/a",)"
       R"("outputDirectory":{"type":"CustomDirectory","absolutePath":"/out"},)"
       R"("inputFileBehaviour":{"type":"Keep"},)"
       R"("presets":{"codec":{"type":"x264"},"quality":{"type":"high"}}}])"},
      {R"({"files":[["/a","high",null]]})",
       "read: invalid length 3, expected struct ProcessFilesToolRequestItem with 9 elements"},
      {R"({"files":[["/a",null,null,null,null,null,null,null,null,null]]})",
       "read: invalid length 10, expected fewer elements in array"},
      {R"({"files":[["/a",null,null,null,null,null,null,null,"fast"]]})",
       "read: invalid type: string \"fast\", expected a map"},
  });
  // A call without arguments cannot be written as a row, because pipeline hands over a parsed
  // object. It must end like an object that lacks `files`.
  auto absent = mcp_read_process_files_request(mcp_normalize_process_files_arguments(std::nullopt));
  // Ends the test if reading succeeds, since the next line asks for an error that would not be
  // there.
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message(), "missing field `files`");
}

// Looks at the JSON before it is read. `outputDir` reaches the file object under its canonical
// name, `outputDirectoryAbsolutePath`, while the top-level member keeps the client's spelling. The
// unknown `note` passes through, and the 5 keeps its place in the list, where the reader can then
// report it.
TEST(ProcessFilesArguments, NormalisationLeavesOtherTopLevelMembersAndNonFileValuesAlone) {
  const Json parsed = Json::parse(R"({"files":["/a",5],"note":{"x":1},"outputDir":"/o"})");
  EXPECT_EQ(wire::write_json(mcp_normalize_process_files_arguments(parsed.get<Json::object_t>())),
            R"({"files":[{"inputFileAbsolutePath":"/a","outputDirectoryAbsolutePath":"/o"},5],)"
            R"("note":{"x":1},"outputDir":"/o"})");
  // The list form matters here: `["/a"]` has to reach the reader unshaped, since that is where
  // entries given by position are read.
  for (std::string_view value : {"5", "null", "[\"/a\"]", "true"}) {
    EXPECT_EQ(mcp_normalize_file_item(Json::parse(value)), Json::parse(value)) << value;
  }
}

// White space of several kinds goes at the ends, but inside a word just blanks, hyphens and low
// lines do. ` SAVED_PRESETS ` and `saved-presets` both become `savedpresets`, so different
// spellings meet in one comparison. A word made of separators becomes empty, which is how a
// quality of ` - ` ends as `quality must not be empty`.
TEST(ProcessFilesArguments, ModeWordsLoseBlanksHyphensLowLinesAndAsciiCapitals) {
  // A hexadecimal escape takes in the hex digits that follow it. The `K` and `k` after the escapes
  // here are none, but a word beginning with a to f would need a new literal after its escape.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"Saved Presets", "savedpresets"},
      {"saved-presets", "savedpresets"},
      {" SAVED_PRESETS ", "savedpresets"},
      {"  ", ""},
      {"-_-", ""},
      {"\t\nkeep\r", "keep"},
      {"\xE2\x80\x83Keep\xE2\x80\xA8", "keep"},  // em space and line separator at the ends
      {"in\tput", "in\tput"},                    // a tab inside stays
      {"\xC3\x84Keep", "\xC3\x84keep"},          // Ä is not an ASCII capital
  };
  for (const auto& [word, expected] : rows) {
    EXPECT_EQ(mcp_normalize_mode_word(word), expected) << word;
  }
}

// The two wrappers differ: the first sets a reading failure's text into a sentence with the tool's
// name and a sample call, the second makes a tool result that carries the message twice, as text
// content and under `structuredContent`.
TEST(ProcessFilesArguments, FailureAnswersCarryTheMessageAndNothingElse) {
  EXPECT_EQ(mcp_process_files_invalid_arguments_message("missing field `files`"),
            "Invalid arguments for tarnwhistle_process_files: missing field `files`. Use an "
            "object with a `files` array of file objects, for example {\"files\": "
            "[{\"inputFileAbsolutePath\": \"/absolute/path.pdf\", \"quality\": \"medium\"}]}.");
  EXPECT_EQ(wire::write_json(mcp_tool_error_result("quality must not be empty")),
            R"({"content":[{"text":"quality must not be empty","type":"text"}],"isError":true,)"
            R"("structuredContent":{"error":"quality must not be empty"}})");
}

}  // namespace
}  // namespace tw::features::mcpserver::models
