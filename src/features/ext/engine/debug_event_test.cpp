/*
 * Pins the exact bytes of the stored event form and the exact wording of most refusals. One table
 * pairs sample events with their text, and the round-trip test takes them through writing, reading
 * and writing again. The other tests feed handwritten text to helpers that fold success and
 * failure into one string, so accepted and refused inputs can share a table. The stage and
 * execution info constants come as a value and its text, which must change together. No test
 * changes shared state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "features/ext/engine/debug_event.h"

namespace tw::features::ext::engine {
namespace debug_event_test {
namespace {

using namespace event;
namespace osexec = service::osexec;

// Starts from an empty string because the serializer appends; the result is the event's text and
// nothing else.
std::string write(const InnerEvent& e) {
  std::string out;
  serialize_inner_event(e, out);
  return out;
}

// The text an event reads to and writes back as, or "error: ..." for a refused one.
std::string read_then_write(std::string_view text) {
  // The text is compared after a second writing, so a row shows what the reader kept: unknown
  // members vanish and absent optional ones appear as null.
  auto r = deserialize_inner_event(text);
  // An event's text begins with a brace, so the "error: " prefix cannot be mistaken for a
  // successful result.
  return r ? write(*r) : "error: " + r.error().message();
}

// The optional extension name is filled here; the JobStage rows further down cover the absent one.
const JobStage kStage{"encode", 0, 2, std::string("video")};
// Holds a bare member without outer braces or commas, so that a sample can splice it between its
// head and its other members.
const std::string kStageText =
    R"("stage":{"id":"encode","stageIndex":0,"totalStages":2,"extensionName":"video"})";
// The last string is what execution_info_command_line gives for this path and these two arguments.
// In memory the path has single backslashes; the doubling is C++ escaping.
const ExecutionInfo kInfo{
    "ffmpeg", "C:\\tools\\ffmpeg.exe", {"-i", "in.mp4"}, "C:\\tools\\ffmpeg.exe -i in.mp4"};
// In a raw string the doubled backslashes are real characters: they are the JSON escapes of the
// single ones in kInfo.
const std::string kInfoText =
    R"("execution_info":{"executable_id":"ffmpeg","executable_absolute_path":"C:\\tools\\ffmpeg.exe",)"
    R"("args":["-i","in.mp4"],"command_line":"C:\\tools\\ffmpeg.exe -i in.mp4"})";
// Leaves the tag's string open. A sample goes on with the variant name and its closing quote, as
// in kHead + "ExtensionStageStarted\",".
const std::string kHead = "{\"type\":\"";

// The text is written by hand rather than produced by the writer, so a change in the writer shows
// up as a difference.
struct Sample {
  InnerEvent event;
  std::string text;
};

// A variant may have several rows, as FileAdded has for empty and filled overrides and
// ExtensionJsMethodInvoked has for a success and an error. Each one needs at least one row,
// because the round-trip test counts the distinct variants it meets.
std::vector<Sample> every_variant() {
  // Two of the four members are set below; the other two must appear in the expected text as null.
  common::CurrentFileParams params;
  params.output_directory = common::OutputFileDirectoryCustom{"/out"};
  params.enable_copy_fs_metadata = true;
  return {
      {FileAdded{common::source::MainWindow{false}, std::nullopt, std::nullopt},
       R"({"type":"FileAdded","source":{"type":"MAIN_WINDOW","alt_pressed":false},)"
       R"("file_params_override":null,"presets_override":null})"},
      {FileAdded{common::source::McpServer{}, params, nlohmann::json::parse(R"({"b":1,"a":[2]})")},
       R"({"type":"FileAdded","source":{"type":"MCP_SERVER"},"file_params_override":)"
       R"({"outputDirectory":{"type":"custom","directory":"/out"},"outputFileName":null,)"
       R"("inputFileBehaviour":null,"enableCopyFsMetadata":true},"presets_override":{"a":[2],"b":1}})"},
      {JobEnqueued{}, R"({"type":"JobEnqueued"})"},
      {JobCancelled{
           cancel_job_reason_with_cause(cancel_job_reason_new("cancel_job::busy"),
                                        cancel_job_reason_new("cancel-single-from-frontend"))},
       R"({"type":"JobCancelled","reason":{"reason":"cancel_job::busy","error":null,"causes":)"
       R"([{"reason":"cancel-single-from-frontend","error":null,"causes":[]}]}})"},
      {JobStarted{nlohmann::json::parse(R"({"presetsOverride":null,"inputPath":"/a"})")},
       R"({"type":"JobStarted","params":{"inputPath":"/a","presetsOverride":null}})"},
      {JobUpdated{Job(JobQueued{"j", "/a"})},
       R"({"type":"JobUpdated","job":{"Queued":{"id":"j","input_file_path":"/a"}}})"},
      {ExtensionJsMethodInvoked{"makeStageArgs",
                                {nlohmann::json::parse(R"({"variables":{},"environment":1})")},
                                1500,
                                JsInvocationSuccess{nlohmann::json::parse(R"({"z":1,"y":null})")}},
       R"({"type":"ExtensionJsMethodInvoked","method":"makeStageArgs","args":[{"environment":1,)"
       R"("variables":{}}],"invocation_duration_microseconds":1500,"invocation_result":)"
       R"({"type":"success","return_value":{"y":null,"z":1}}})"},
      {ExtensionJsMethodInvoked{"onExit", {}, 0, JsInvocationError{"TypeError: x"}},
       R"({"type":"ExtensionJsMethodInvoked","method":"onExit","args":[],)"
       R"("invocation_duration_microseconds":0,"invocation_result":{"type":"error",)"
       R"("error_message":"TypeError: x"}})"},
      {ExtensionTemporaryDirectoryCreated{"/tmp/run"},
       R"({"type":"ExtensionTemporaryDirectoryCreated","path":"/tmp/run"})"},
      {ExtensionOutputFilesPrepared{{{"output", "/o.mp4"}, {"input", "/i.mp4"}}},
       R"({"type":"ExtensionOutputFilesPrepared","files":{"input":"/i.mp4","output":"/o.mp4"}})"},
      {ExtensionStageStarted{kStage}, kHead + "ExtensionStageStarted\"," + kStageText + "}"},
      {ExtensionStageExecutablePrepared{kStage, kInfo},
       kHead + "ExtensionStageExecutablePrepared\"," + kStageText + "," + kInfoText + "}"},
      {ExtensionStageProcessStdoutLine{kStage, kInfo, "frame=  100"},
       kHead + "ExtensionStageProcessStdoutLine\"," + kStageText + "," + kInfoText +
           R"(,"line":"frame=  100"})"},
      {ExtensionStageProcessStdoutLineHandlingResult{kStage, kInfo, "x", OnNewLineProgress{12.5f}},
       kHead + "ExtensionStageProcessStdoutLineHandlingResult\"," + kStageText + "," + kInfoText +
           R"(,"line":"x","result":{"type":"progress","percentage":12.5}})"},
      {ExtensionStageProcessStderrLine{kStage, kInfo, "warn"},
       kHead + "ExtensionStageProcessStderrLine\"," + kStageText + "," + kInfoText +
           R"(,"line":"warn"})"},
      {ExtensionStageProcessStderrLineHandlingResult{kStage, kInfo, "e", OnNewLineSkip{}},
       kHead + "ExtensionStageProcessStderrLineHandlingResult\"," + kStageText + "," + kInfoText +
           R"(,"line":"e","result":{"type":"skip"}})"},
      {ExtensionStageProcessExit{kStage, kInfo, osexec::ExitCode{-1073741819}},
       kHead + "ExtensionStageProcessExit\"," + kStageText + "," + kInfoText +
           R"(,"output":{"type":"code","code":-1073741819}})"},
      {ExtensionStageProcessExitHandlingResult{kStage, kInfo, osexec::ExitCode{0},
                                               OnExitError{"bad exit"}},
       kHead + "ExtensionStageProcessExitHandlingResult\"," + kStageText + "," + kInfoText +
           R"(,"output":{"type":"code","code":0},"result":{"type":"error","error":"bad exit"}})"},
      {ExtensionStageFinished{kStage, true, std::nullopt},
       kHead + "ExtensionStageFinished\"," + kStageText +
           R"(,"is_success":true,"error_message":null})"},
      {JobFinished{false, "boom"},
       R"({"type":"JobFinished","is_success":false,"error_message":"boom"})"},
      {OutputSizeRetryCandidateMeasured{0, "high", 10, 20, 1, true},
       R"({"type":"OutputSizeRetryCandidateMeasured","iteration_index":0,"quality":"high",)"
       R"("input_size":10,"output_size":20,"output_files_count":1,"retry_enabled":true})"},
      {OutputSizeRetrySelected{1, "high", "medium"},
       R"({"type":"OutputSizeRetrySelected","iteration_index":1,"current_quality":"high",)"
       R"("next_quality":"medium"})"},
      {OutputSizeRetryUnavailable{2, "low", "no-valid-next-quality"},
       R"({"type":"OutputSizeRetryUnavailable","iteration_index":2,"quality":"low",)"
       R"("reason":"no-valid-next-quality"})"},
      {OutputSizeRetrySkippedByPolicy{"gif-to-mp4", "gif", {"mp4", "webm"}},
       R"({"type":"OutputSizeRetrySkippedByPolicy","rule_id":"gif-to-mp4","input_extension":"gif",)"
       R"("output_extensions":["mp4","webm"]})"},
      {OutputSizeRetryPolicyRuleInvalid{std::nullopt, std::nullopt, "rule must be an object"},
       R"({"type":"OutputSizeRetryPolicyRuleInvalid","rule_index":null,"rule_id":null,)"
       R"("details":"rule must be an object"})"},
      {OutputSizeRetryCandidateCleaned{1, "medium", 3},
       R"({"type":"OutputSizeRetryCandidateCleaned","iteration_index":1,"quality":"medium",)"
       R"("paths_count":3})"},
      {OutputSizeRetryFailureFallback{2, 1, "exit 1"},
       R"({"type":"OutputSizeRetryFailureFallback","failed_iteration_index":2,)"
       R"("fallback_iteration_index":1,"error_message":"exit 1"})"},
      {event::JobError{"line\nquote\" caf\xC3\xA9 \x01"},
       "{\"type\":\"JobError\",\"error_message\":\"line\\nquote\\\" caf\xC3\xA9 \\u0001\"}"},
      {ExtensionConsoleLog{LogEntry{"warn", {"a", "b"}}},
       R"({"type":"ExtensionConsoleLog","entry":{"level":"warn","args":["a","b"]}})"},
      {ExtensionReplCommand{ExecuteCode{"1+1"}, ExecutionSuccess{"2"}, 42},
       R"({"type":"ExtensionReplCommand","command":{"type":"ExecuteCode","code":"1+1"},)"
       R"("result":{"type":"ExecutionSuccess","output":"2"},"invocation_duration_microseconds":42})"},
  };
}

// Three checks build on one another: the text matches the handwritten one, the value read from it
// equals the original, and writing that value gives the same text again.
TEST(InnerEvent, EveryVariantWritesTypeFirstAndRoundTripsByteForByte) {
  // A set, since variants with two rows must count once: the 30 samples cover 28 indexes.
  std::set<std::size_t> seen;
  for (const Sample& s : every_variant()) {
    seen.insert(s.event.index());
    const std::string text = write(s.event);
    EXPECT_EQ(text, s.text);
    auto back = deserialize_inner_event(text);
    // Stops the test here on failure, because the lines below dereference the result. The chain to
    // the right of the assertion is evaluated only when it fails, so calling error() there is in
    // order.
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    // Compares typed values, which would catch a member that the text leaves out and the reader
    // fills with a default.
    EXPECT_EQ(*back, s.event) << text;
    EXPECT_EQ(write(*back), text);
  }
  // Fails when an alternative is added to InnerEvent without a sample. The base class is named
  // through InnerEvent::variant because std::variant_size is defined for std::variant itself, not
  // for types derived from it.
  EXPECT_EQ(seen.size(), std::variant_size_v<InnerEvent::variant>);
}

// Covers two inputs that JSON cannot represent, a broken byte sequence and a number that is not
// finite. Both are replaced, so an event can still be recorded.
TEST(InnerEvent, WriterReplacesInvalidUtf8AndNeverFails) {
  // The lone byte FF becomes the three bytes EF BF BD, the UTF-8 form of the replacement character
  // U+FFFD. The literals are split before "b" because b is a hexadecimal digit and would otherwise
  // be taken into the escape.
  EXPECT_EQ(write(event::JobError{"a\xFF"
                                  "b"}),
            "{\"type\":\"JobError\",\"error_message\":\"a\xEF\xBF\xBD"
            "b\"}");
  // Infinity is written as null, and the member stays in place rather than being dropped.
  EXPECT_EQ(write(ExtensionStageProcessStdoutLineHandlingResult{
                kStage, kInfo, "", OnNewLineProgress{std::numeric_limits<float>::infinity()}}),
            kHead + "ExtensionStageProcessStdoutLineHandlingResult\"," + kStageText + "," +
                kInfoText + R"(,"line":"","result":{"type":"progress","percentage":null}})");
}

// Covers the outer layer of an event: how its tag is found, which shapes are accepted and how
// wrong counts, missing members and repeated keys are reported.
TEST(InnerEvent, EnvelopeErrors) {
  // The names follow the order of the variant list. Adding, renaming or moving an event changes
  // the error text and so this string.
  const std::string all28 =
      "one of `FileAdded`, `JobEnqueued`, `JobCancelled`, `JobStarted`, `JobUpdated`, "
      "`ExtensionJsMethodInvoked`, `ExtensionTemporaryDirectoryCreated`, "
      "`ExtensionOutputFilesPrepared`, `ExtensionStageStarted`, "
      "`ExtensionStageExecutablePrepared`, "
      "`ExtensionStageProcessStdoutLine`, `ExtensionStageProcessStdoutLineHandlingResult`, "
      "`ExtensionStageProcessStderrLine`, `ExtensionStageProcessStderrLineHandlingResult`, "
      "`ExtensionStageProcessExit`, `ExtensionStageProcessExitHandlingResult`, "
      "`ExtensionStageFinished`, `JobFinished`, `OutputSizeRetryCandidateMeasured`, "
      "`OutputSizeRetrySelected`, `OutputSizeRetryUnavailable`, `OutputSizeRetrySkippedByPolicy`, "
      "`OutputSizeRetryPolicyRuleInvalid`, `OutputSizeRetryCandidateCleaned`, "
      "`OutputSizeRetryFailureFallback`, `JobError`, `ExtensionConsoleLog`, `ExtensionReplCommand`";
  // `input` can be a view because the rows use string literals. `expected` owns its text because
  // one row is joined with all28 at run time, and a view of that temporary would dangle.
  struct Row {
    std::string_view input;
    std::string expected;
  };
  // Counts in the array form leave out the tag: ["JobError"] has length 0, and the row with
  // 0,"q",1,2 has 4 of the 6 members needed. Too few elements name the struct variant, too many
  // name just the sequence. A null `params` is accepted because null is a value of free JSON,
  // while an absent one is refused; absent optional members read as null. A repeated key is an
  // error among an event's own members, but in the `files` map the later value wins, so "a" ends
  // as "2".
  for (
      const Row& row : std::vector<Row>{
          {R"({"type":"jobFinished","is_success":true})",
           "error: unknown variant `jobFinished`, expected " + all28},
          {R"({"type":17,"is_success":true})",
           "error: invalid type: integer `17`, expected variant identifier"},
          {R"({"type":"JobError","error_message":"a","type":"JobError"})",
           "error: duplicate field `type`"},
          {R"({"error_message":"a"})", "error: missing field `type`"},
          {"[]", "error: missing field `type`"},
          {R"(["JobError","boom"])", R"({"type":"JobError","error_message":"boom"})"},
          {R"(["JobError"])",
           "error: invalid length 0, expected struct variant InnerEvent::JobError with 1 element"},
          {R"(["JobError","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
          {R"(["JobEnqueued",1])", "error: invalid length 1, expected 0 elements in sequence"},
          {R"(["OutputSizeRetryCandidateMeasured",0,"q",1,2])",
           "error: invalid length 4, expected struct variant "
           "InnerEvent::OutputSizeRetryCandidateMeasured with 6 elements"},
          {"null", "error: invalid type: unit value, expected internally tagged enum InnerEvent"},
          {"17", "error: invalid type: integer `17`, expected internally tagged enum InnerEvent"},
          {"true",
           "error: invalid type: boolean `true`, expected internally tagged enum InnerEvent"},
          {R"("JobError")",
           "error: invalid type: string \"JobError\", expected internally tagged enum InnerEvent"},
          {R"({"type":"JobEnqueued","extra":[1,2]})", R"({"type":"JobEnqueued"})"},
          {R"({"is_success":true,"type":"JobFinished"})",
           R"({"type":"JobFinished","is_success":true,"error_message":null})"},
          {"{\"type\":\"JobEnqueued\"} \n\t ", R"({"type":"JobEnqueued"})"},
          {R"({"type":"FileAdded","source":{"type":"APP_MENU"}})",
           R"({"type":"FileAdded","source":{"type":"APP_MENU"},"file_params_override":null,)"
           R"("presets_override":null})"},
          {R"({"type":"FileAdded"})", "error: missing field `source`"},
          {R"({"type":"JobStarted","params":null})", R"({"type":"JobStarted","params":null})"},
          {R"({"type":"JobStarted"})", "error: missing field `params`"},
          {R"({"type":"OutputSizeRetryPolicyRuleInvalid","details":"d"})",
           R"({"type":"OutputSizeRetryPolicyRuleInvalid","rule_index":null,"rule_id":null,)"
           R"("details":"d"})"},
          {R"({"type":"JobUpdated","job":{"Queued":{"id":"j","input_file_path":"/a"},"Pending":{}}})",
           "error: invalid value: map, expected map with a single key"},
          {R"({"type":"ExtensionOutputFilesPrepared","files":{"a":"1","a":"2"}})",
           R"({"type":"ExtensionOutputFilesPrepared","files":{"a":"2"}})"},
          {R"({"type":"ExtensionOutputFilesPrepared","files":[]})",
           "error: invalid type: sequence, expected a map"},
      }) {
    // The input is added to the message so that a failure names its row; the loop goes on to the
    // remaining rows.
    EXPECT_EQ(read_then_write(row.input), row.expected) << row.input;
  }
  // The reader's own failures: malformed text, trailing values.
  EXPECT_FALSE(deserialize_inner_event(R"({"type":"JobEnqueued"} {})"));
  // The closing brace is missing. For these two inputs the refusal alone is pinned, not its
  // wording.
  EXPECT_FALSE(deserialize_inner_event(R"({"type":"JobEnqueued")"));
}

// Shows that writing and reading have different limits: an event can be stored whose text is later
// refused as a whole.
TEST(InnerEvent, DeepFreeJsonIsWrittenButDoesNotReadBack) {
  // The innermost value is the number 1; the loop wraps it in 200 arrays, well past the reader's
  // 128 levels. The explicit array() call makes sure that a one-element array results and not a
  // copy of the element.
  nlohmann::json deep = 1;
  for (int i = 0; i < 200; ++i)
    deep = nlohmann::json::array({deep});
  // The deep value is passed as an argument of the hook call, one of the places where an event
  // carries free JSON of any shape. The return value is a plain null.
  const std::string text =
      write(ExtensionJsMethodInvoked{"m", {deep}, 1, JsInvocationSuccess{nullptr}});
  auto back = deserialize_inner_event(text);
  // Reading the error is meaningful only for a refused text, so the test ends here if the read
  // succeeded.
  ASSERT_FALSE(back);
  // Looks for the phrase inside the message, leaving the text around it free.
  EXPECT_NE(back.error().message().find("recursion limit exceeded"), std::string::npos);
}

// Checks the accepted indexes, the first index past the end for three nested types, and the entry
// point that refuses integers altogether. The accepted text is written back with names, so a
// position in the input does not survive a rewrite.
TEST(InnerEvent, NestedTagsByPositionOnlyInsideAStoredEvent) {
  // Integer tags select the variant of a nested Command, Result or JobErrorKind.
  EXPECT_EQ(read_then_write(R"({"type":"ExtensionReplCommand","command":{"type":0,"code":"x"},)"
                            R"("result":{"type":1,"error":"boom"},)"
                            R"("invocation_duration_microseconds":3})"),
            R"({"type":"ExtensionReplCommand","command":{"type":"ExecuteCode","code":"x"},)"
            R"("result":{"type":"ExecutionError","error":"boom"},)"
            R"("invocation_duration_microseconds":3})");
  // Command has a single alternative, so 0 is its only valid index and 1 is already out of range.
  EXPECT_EQ(
      read_then_write(R"({"type":"ExtensionReplCommand","command":{"type":1,"code":"x"},)"
                      R"("result":{"type":0,"output":""},"invocation_duration_microseconds":3})"),
      "error: invalid value: integer `1`, expected variant index 0 <= i < 1");
  // ExecutionResult has two alternatives, which makes 2 the first bad index. The command before it
  // uses a name, so both ways of tagging can meet in one event.
  EXPECT_EQ(read_then_write(R"({"type":"ExtensionReplCommand","command":{"type":"ExecuteCode",)"
                            R"("code":"x"},"result":{"type":2,"output":""},)"
                            R"("invocation_duration_microseconds":3})"),
            "error: invalid value: integer `2`, expected variant index 0 <= i < 2");
  // KIND stands without quotes so that a bare number can take its place. The stage leaves out
  // extensionName, which the reader accepts as empty.
  const std::string job_error =
      R"({"type":"JobUpdated","job":{"Error":{"id":"j","input_file_path":"/a","error":"e",)"
      R"("error_kind":{"type":KIND},"stage":{"id":"s","stageIndex":0,"totalStages":1},)"
      R"("relevant_stdout":[],"relevant_stderr":[],"duration_millis":null}}})";
  auto with_kind = [&](std::string kind) {
    // Works on a copy, so the template can be filled again with another number.
    std::string s = job_error;
    // The search is case-sensitive and so passes over "error_kind". It must find the marker:
    // replacing at npos would throw std::out_of_range.
    s.replace(s.find("KIND"), 4, kind);
    return s;
  };
  // The last valid position: seven kinds are numbered 0 to 6.
  auto six = deserialize_inner_event(with_kind("6"));
  ASSERT_TRUE(six) << six.error().message();
  // The record is qualified with engine:: because the using directive for `event` makes a plain
  // JobError ambiguous. The inner get also confirms that the key "Error" selected that job record.
  EXPECT_EQ(std::get<engine::JobError>(std::get<JobUpdated>(*six).job).error_kind,
            JobErrorKind::invalid_tool_arguments);
  // One past the last kind. A new kind would make 7 valid and change the upper bound in this
  // message.
  EXPECT_EQ(read_then_write(with_kind("7")),
            "error: invalid value: integer `7`, expected variant index 0 <= i < 7");
  // The REPL command's own argument needs a string tag.
  auto arg = repl_command_read(nlohmann::json::parse(R"({"type":0,"code":"x"})"));
  // The same tag 0 with the same code is accepted above when it is nested in a stored event.
  ASSERT_FALSE(arg);
  EXPECT_EQ(arg.error().message(), "invalid type: integer `0`, expected variant identifier");
  // "code" comes before "type", both in this text and in the sorted object that nlohmann builds,
  // so the reader has to find the tag behind another member.
  auto good = repl_command_read(nlohmann::json::parse(R"({"code":"1+1","type":"ExecuteCode"})"));
  ASSERT_TRUE(good);
  // Writing puts the tag first again, whatever the order of the input was.
  EXPECT_EQ(wire::write_json(*good), R"({"type":"ExecuteCode","code":"1+1"})");
}

// Does for a record on its own what read_then_write does for an event. Being a template without
// captures or extra parameters, its instantiations all have the same signature and can sit side by
// side in a table.
template <class T>
std::string record_then_write(std::string_view text) {
  // `T` cannot be deduced from the text, so callers have to name it.
  auto r = wire::read_json<T>(text);
  return r ? wire::write_json(*r) : "error: " + r.error().message();
}

// Reads the payload records alone, outside an event, so an error message names the record itself,
// for example "expected struct JobStage".
TEST(EventPayloadRecords, ReadAndWriteAsStored) {
  using Reader = std::string (*)(std::string_view);
  struct Row {
    // A plain function pointer carries the record type of the row, which lets rows for different
    // types share one vector.
    Reader read;
    std::string_view input;
    // A view is enough here because the expected texts are literals; no row joins strings at run
    // time.
    std::string_view expected;
  };
  // Integers must fit their type: 3221225477 exceeds the i32 maximum 2147483647 and is refused,
  // not wrapped to a negative code, and 1.0 is refused although it is whole. The size
  // 18446744073709551615 is the largest u64 and must come back digit for digit, which a detour
  // through double would spoil. For output_files, null and [] stay distinct. CancelJobReason may
  // omit `error` but not `causes`, and its array form needs all three elements, even the optional
  // one.
  for (
      const Row& row : std::vector<Row>{
          // Command and Result
          {record_then_write<Command>, R"({"type":"ExecuteCode"})", "error: missing field `code`"},
          {record_then_write<Command>, R"({"type":"executeCode","code":"x"})",
           "error: unknown variant `executeCode`, expected `ExecuteCode`"},
          {record_then_write<Command>, R"({"type":"Run","code":"x"})",
           "error: unknown variant `Run`, expected `ExecuteCode`"},
          {record_then_write<Command>, "5",
           "error: invalid type: integer `5`, expected internally tagged enum Command"},
          {record_then_write<Command>, R"(["ExecuteCode"])",
           "error: invalid length 0, expected struct variant Command::ExecuteCode with 1 element"},
          {record_then_write<ExecutionResult>,
           R"({"type":"ExecutionSuccess","output":"2","error":"x"})",
           R"({"type":"ExecutionSuccess","output":"2"})"},
          {record_then_write<ExecutionResult>, R"({"type":"Ok","output":"2"})",
           "error: unknown variant `Ok`, expected `ExecutionSuccess` or `ExecutionError`"},
          // LogEntry
          {record_then_write<LogEntry>, R"({"level":"info","args":[]})",
           R"({"level":"info","args":[]})"},
          {record_then_write<LogEntry>, R"({"level":"log","args":[1]})",
           "error: invalid type: integer `1`, expected a string"},
          {record_then_write<LogEntry>, R"({"level":"log","args":"a"})",
           R"(error: invalid type: string "a", expected a sequence)"},
          {record_then_write<LogEntry>, R"(["warn",["a","b"]])",
           R"({"level":"warn","args":["a","b"]})"},
          {record_then_write<LogEntry>, R"(["warn"])",
           "error: invalid length 1, expected struct LogEntry with 2 elements"},
          {record_then_write<LogEntry>, R"({"level":"log","level":"x","args":[]})",
           "error: duplicate field `level`"},
          // JobStage
          {record_then_write<JobStage>, R"({"id":"s","stageIndex":0,"totalStages":1})",
           R"({"id":"s","stageIndex":0,"totalStages":1,"extensionName":null})"},
          {record_then_write<JobStage>, R"({"stageIndex":0,"totalStages":1})",
           "error: missing field `id`"},
          {record_then_write<JobStage>, "5",
           "error: invalid type: integer `5`, expected struct JobStage"},
          // ExecutionInfo and JsInvocationResult
          {record_then_write<ExecutionInfo>,
           R"({"executable_id":"f","executable_absolute_path":"/f","args":[],"command_line":"/f ","x":1})",
           R"({"executable_id":"f","executable_absolute_path":"/f","args":[],"command_line":"/f "})"},
          {record_then_write<ExecutionInfo>, "[]",
           "error: invalid length 0, expected struct ExecutionInfo with 4 elements"},
          {record_then_write<JsInvocationResult>, R"({"type":"success","return_value":null})",
           R"({"type":"success","return_value":null})"},
          {record_then_write<JsInvocationResult>, R"({"type":"success"})",
           "error: missing field `return_value`"},
          {record_then_write<JsInvocationResult>, R"({"type":"ok"})",
           "error: unknown variant `ok`, expected `success` or `error`"},
          {record_then_write<JsInvocationResult>, "1",
           "error: invalid type: integer `1`, expected internally tagged enum JsInvocationResult"},
          // ExitOutput and the verdicts
          {record_then_write<service::osexec::ExitOutput>, R"({"code":3,"type":"code"})",
           R"({"type":"code","code":3})"},
          {record_then_write<service::osexec::ExitOutput>, R"({"type":"code","code":3221225477})",
           "error: invalid value: integer `3221225477`, expected i32"},
          {record_then_write<service::osexec::ExitOutput>, R"({"type":"code","code":1.0})",
           "error: invalid type: floating point `1.0`, expected i32"},
          {record_then_write<service::osexec::ExitOutput>, R"({"type":"exit"})",
           "error: unknown variant `exit`, expected one of `code`, `signal`, `error`"},
          {record_then_write<OnExitResult>, R"({"type":"complete","error":"ignored"})",
           R"({"type":"complete"})"},
          {record_then_write<OnExitResult>, R"({"type":"error"})", "error: missing field `error`"},
          {record_then_write<OnExitResult>, R"({"type":"done"})",
           "error: unknown variant `done`, expected `complete` or `error`"},
          {record_then_write<OnExitResult>, "null",
           "error: invalid type: unit value, expected internally tagged enum OnExitResult"},
          // Job event payloads
          {record_then_write<JobErrorKind>, R"({"type":"invalidFrameRate","note":1})",
           R"({"type":"invalidFrameRate"})"},
          {record_then_write<JobErrorKind>, R"({"type":"InvalidFrameRate"})",
           "error: unknown variant `InvalidFrameRate`, expected one of `inputFileUnavailable`, "
           "`inputFileUnreadable`, `outputDirectoryUnavailable`, `outputWouldReplaceInput`, "
           "`invalidOutputFormat`, `invalidFrameRate`, `invalidToolArguments`"},
          {record_then_write<JobErrorKind>, "{}", "error: missing field `type`"},
          {record_then_write<OutputFileInfo>, R"({"size":18446744073709551615,"path":"/o"})",
           R"({"path":"/o","size":18446744073709551615})"},
          {record_then_write<OutputFileInfo>, R"({"path":"/o","size":-1})",
           "error: invalid value: integer `-1`, expected u64"},
          {record_then_write<OutputFileInfo>, R"({"path":"/o","size":1.5})",
           "error: invalid type: floating point `1.5`, expected u64"},
          {record_then_write<OutputFileInfo>, R"({"path":"/o","path":"/p","size":1})",
           "error: duplicate field `path`"},
          {record_then_write<OutputFileInfo>, R"(["/o",2])", R"({"path":"/o","size":2})"},
          {record_then_write<JobSharedValues>, R"({"input_file_path":"/i"})",
           R"({"input_file_path":"/i","output_files":null})"},
          {record_then_write<JobSharedValues>, R"({"input_file_path":"/i","output_files":[]})",
           R"({"input_file_path":"/i","output_files":[]})"},
          {record_then_write<CancelJobReason>, R"({"reason":"r","causes":[]})",
           R"({"reason":"r","error":null,"causes":[]})"},
          {record_then_write<CancelJobReason>, R"({"reason":"r"})",
           "error: missing field `causes`"},
          {record_then_write<CancelJobReason>, R"(["r",null])",
           "error: invalid length 2, expected struct CancelJobReason with 3 elements"},
          {record_then_write<CancelJobReason>, R"(["r",null,[]])",
           R"({"reason":"r","error":null,"causes":[]})"},
      }) {
    // Calls through the row's pointer, so a failure shows the input but not the record type; the
    // expected text usually gives that away.
    EXPECT_EQ(row.read(row.input), row.expected) << row.input;
  }
}

// Counts and durations are read without conversion, so a stored event with a signed, fractional or
// quoted number is refused as a whole.
TEST(EventPayloadRecords, IntegerMembersOfEventsAreStrictU64) {
  // 2.0 and 2e0 equal 2 but are written as floating-point numbers, and "2" is a string. Just the
  // plain digits of a non-negative integer would pass.
  for (std::string_view count : {"-1", "1.5", "2.0", "2e0", "\"2\""}) {
    // The text stops right after the colon so that the raw token can be appended as it stands,
    // including its spelling, which a JSON builder would normalise.
    std::string text = R"({"type":"OutputSizeRetryCandidateMeasured","iteration_index":0,)"
                       R"("quality":"q","input_size":1,"output_size":2,"output_files_count":)";
    text += count;
    text += R"(,"retry_enabled":false})";
    // The wording differs between a negative number, a fraction and a string, so the loop checks
    // the refusal alone.
    EXPECT_FALSE(deserialize_inner_event(text)) << count;
  }
  // Pins the wording for one case on another member. -1 is an integer and merely out of range,
  // hence "invalid value" and not "invalid type".
  EXPECT_EQ(read_then_write(R"({"type":"ExtensionJsMethodInvoked","method":"m","args":[],)"
                            R"("invocation_duration_microseconds":-1,)"
                            R"("invocation_result":{"type":"success","return_value":1}})"),
            "error: invalid value: integer `-1`, expected u64");
}

// Fixes the two surprising properties of the display form: the space at the end and the lost
// argument bounds.
TEST(EventPayloadRecords, CommandLineJoinsArgumentsUnquoted) {
  // The space after the path is there even with an empty argument list.
  EXPECT_EQ(execution_info_command_line("/t/ffmpeg", {}), "/t/ffmpeg ");
  // Two arguments and three arguments both give "/t/ffmpeg -i a b", so a line cannot be split back
  // into the original list.
  EXPECT_EQ(execution_info_command_line("/t/ffmpeg", {"-i", "a b"}),
            execution_info_command_line("/t/ffmpeg", {"-i", "a", "b"}));
}

// Builds a chain of three from the inside out, then adds a second cause at the same level.
TEST(CancelJobReason, BuildersNestCausesOutermostFirst) {
  const CancelJobReason first = cancel_job_reason_new("cancel-single-from-frontend");
  // `first` is passed as a constant and therefore copied into the new reason; it can still be used
  // afterwards.
  const CancelJobReason busy =
      cancel_job_reason_with_cause(cancel_job_reason_new("cancel_job::busy"), first);
  // Takes `busy` with its own cause, so the result is three levels deep.
  const CancelJobReason outer =
      cancel_job_reason_with_cause(cancel_job_reason_new("cancel_busy_job"), busy);
  // Reading from left to right goes from the last wrapper to the original reason. The empty error
  // and the empty innermost list are written too, as null and [].
  EXPECT_EQ(wire::write_json(outer),
            R"({"reason":"cancel_busy_job","error":null,"causes":[{"reason":"cancel_job::busy",)"
            R"("error":null,"causes":[{"reason":"cancel-single-from-frontend","error":null,)"
            R"("causes":[]}]}]})");
  // The first argument is copied, not changed; a second cause goes after the first.
  const CancelJobReason two = cancel_job_reason_with_cause(busy, cancel_job_reason_new("again"));
  // `busy` served as the base for `two` and still has its one cause.
  EXPECT_EQ(busy.causes.size(), 1u);
  // Must hold before causes[1] is read below; with fewer elements that access would be out of
  // bounds.
  ASSERT_EQ(two.causes.size(), 2u);
  EXPECT_EQ(two.causes[1].reason, "again");
}

}  // namespace
}  // namespace debug_event_test
}  // namespace tw::features::ext::engine
