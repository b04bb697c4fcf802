/*
 * Pins the JSON text of the job records in both directions: what a value is written as, and what a
 * text is read as or which error message it gives. The write tables compare literal strings, so
 * member order, explicit nulls and the spelling of floats are part of the check. Reads go through
 * one helper that turns a value or an error into a single string, which lets a table row expect
 * either. The last test compares values instead of text, over a list that holds every job state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "features/ext/engine/job_records.h"

namespace tw::features::ext::engine {
namespace {

// Reads the text as T and writes the value back, or gives the reader's message behind the prefix
// "error: ". Defaults filled in by the reader become visible this way: a stage read without
// extensionName comes back with extensionName null. T cannot be deduced from the argument, so it
// has to be named at each use.
template <class T>
std::string read_then_write(std::string_view text) {
  auto r = wire::read_json<T>(text);
  return r ? wire::write_json(*r) : "error: " + r.error().message();
}

// kStage and kStageText are one stage in two forms and have to be changed together. The text is
// spliced into the expected job strings below, so a difference in one member, or in the order of
// members, fails each row that embeds it.
const JobStage kStage{"stage-1", 0, 2, std::string("video")};
constexpr std::string_view kStageText =
    R"({"id":"stage-1","stageIndex":0,"totalStages":2,"extensionName":"video"})";

TEST(JobRecords, WriteTheirFixedForms) {
  struct Row {
    std::string text;
    std::string expected;
  };
  // The rows join the stage text to literals with +, which needs a std::string on one side.
  const std::string stage(kStageText);
  // Stage index 5 of 2 is written as it stands, so writing does no range check. 0.1f comes out as
  // 0.1 and not with the longer digits it has as a double, 0.0f and 100 keep a decimal part, and
  // NaN, which JSON cannot express, becomes null. Empty optionals are written as null and empty
  // lists as [], rather than left out. Line and execution results carry a type member beside their
  // own members, while a job is an object whose one key is the name of its state.
  for (const Row& row : std::vector<Row>{
           {wire::write_json(JobStage{"s", 5, 2, std::nullopt}),
            R"({"id":"s","stageIndex":5,"totalStages":2,"extensionName":null})"},
           {wire::write_json(ExecutionInfo{"ffmpeg", "/t/ffmpeg", {}, "/t/ffmpeg "}),
            R"({"executable_id":"ffmpeg","executable_absolute_path":"/t/ffmpeg","args":[],)"
            R"("command_line":"/t/ffmpeg "})"},
           {wire::write_json(OnNewLineResult(OnNewLineSkip{})), R"({"type":"skip"})"},
           {wire::write_json(OnNewLineResult(OnNewLineProgressIndeterminate{})),
            R"({"type":"progressIndeterminate"})"},
           {wire::write_json(OnNewLineResult(OnNewLineProgress{0.1f})),
            R"({"type":"progress","percentage":0.1})"},
           {wire::write_json(OnNewLineResult(OnNewLineProgress{0.0f})),
            R"({"type":"progress","percentage":0.0})"},
           {wire::write_json(OnNewLineResult(OnNewLineProgress{std::nanf("")})),
            R"({"type":"progress","percentage":null})"},
           {wire::write_json(OnNewLineResult(OnNewLineError{"bad"})),
            R"({"type":"error","error":"bad"})"},
           {serialize_execution_result(ExecutionSuccess{"42"}),
            R"({"type":"ExecutionSuccess","output":"42"})"},
           {serialize_execution_result(ExecutionError{"ReferenceError"}),
            R"({"type":"ExecutionError","error":"ReferenceError"})"},
           {wire::write_json(CancelJobReason{"user", std::nullopt, {}}),
            R"({"reason":"user","error":null,"causes":[]})"},
           {wire::write_json(CancelJobReason{
                "a", "e", {CancelJobReason{"b", std::nullopt, {CancelJobReason{"c", "x", {}}}}}}),
            R"({"reason":"a","error":"e","causes":[{"reason":"b","error":null,"causes":)"
            R"([{"reason":"c","error":"x","causes":[]}]}]})"},
           {wire::write_json(JobProgress(JobProgressIndeterminate{})), R"("indeterminate")"},
           {wire::write_json(JobProgress(JobProgressDeterminate{0.5f})), R"({"determinate":0.5})"},
           {wire::write_json(Job(JobQueued{"j", "/in.mp4"})),
            R"({"Queued":{"id":"j","input_file_path":"/in.mp4"}})"},
           {wire::write_json(Job(JobPending{"j", "/in.mp4"})),
            R"({"Pending":{"id":"j","input_file_path":"/in.mp4"}})"},
           {wire::write_json(Job(JobRunning{"j", "/in.mp4", JobProgressDeterminate{100}, kStage})),
            R"({"Running":{"id":"j","input_file_path":"/in.mp4","progress":{"determinate":100.0},)"
            R"("stage":)" +
                stage + "}}"},
           {wire::write_json(Job(JobCompleted{"j", "/in.mp4", kStage, std::nullopt, std::nullopt})),
            R"({"Completed":{"id":"j","input_file_path":"/in.mp4","stage":)" + stage +
                R"(,"shared_values":null,"duration_millis":null}})"},
           {wire::write_json(Job(JobCompleted{
                "j", "/in.mp4", kStage,
                JobSharedValues{"/in.mp4", std::vector<OutputFileInfo>{{"/out.mp4", 1024}}},
                1500})),
            R"({"Completed":{"id":"j","input_file_path":"/in.mp4","stage":)" + stage +
                R"(,"shared_values":{"input_file_path":"/in.mp4","output_files":)"
                R"([{"path":"/out.mp4","size":1024}]},"duration_millis":1500}})"},
           {wire::write_json(Job(
                JobError{"j", "/in.mp4", "failed", std::nullopt, kStage, {}, {}, std::nullopt})),
            R"({"Error":{"id":"j","input_file_path":"/in.mp4","error":"failed","error_kind":null,)"
            R"("stage":)" +
                stage + R"(,"relevant_stdout":[],"relevant_stderr":[],"duration_millis":null}})"},
           {wire::write_json(
                Job(JobError{"j",
                             "/in.mp4",
                             "failed",
                             JobErrorKind::invalid_frame_rate,
                             kStage,
                             {"out"},
                             {"err1", "err2"},
                             7})),
            R"({"Error":{"id":"j","input_file_path":"/in.mp4","error":"failed",)"
            R"("error_kind":{"type":"invalidFrameRate"},"stage":)" +
                stage +
                R"(,"relevant_stdout":["out"],"relevant_stderr":["err1","err2"],)"
                R"("duration_millis":7}})"},
       }) {
    // EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(row.text, row.expected);
  }
  std::string member;
  wire::Writer w(member);
  // serialize_job_stage_member writes the key and the value but no braces, so the caller must have
  // an object open around it. The text is compared only after end_object, when it is whole.
  w.begin_object();
  serialize_job_stage_member(w, kStage);
  w.end_object();
  EXPECT_EQ(member, R"({"stage":)" + stage + "}");
}

TEST(JobRecords, WriteEveryErrorKindAsATagOnlyObject) {
  std::vector<JobErrorKind> kinds;
  // The loop casts each number up to the last kind named here, so it relies on the enumerators
  // running from 0 without gaps: 0 to 6 give the seven objects expected below. A kind added after
  // invalid_tool_arguments is not reached until this bound moves, and one put in between changes
  // the expected text.
  for (int i = 0; i <= static_cast<int>(JobErrorKind::invalid_tool_arguments); ++i) {
    kinds.push_back(static_cast<JobErrorKind>(i));
  }
  const std::string text = wire::write_json(kinds);
  EXPECT_EQ(text, R"([{"type":"inputFileUnavailable"},{"type":"inputFileUnreadable"},)"
                  R"({"type":"outputDirectoryUnavailable"},{"type":"outputWouldReplaceInput"},)"
                  R"({"type":"invalidOutputFormat"},{"type":"invalidFrameRate"},)"
                  R"({"type":"invalidToolArguments"}])");
  // Reads the same array back: the tag names alone must lead to the same kinds in the same order.
  EXPECT_EQ(wire::read_json<std::vector<JobErrorKind>>(text).value(), kinds);
}

TEST(JobRecords, ReadByTheSharedRules) {
  using Reader = std::string (*)(std::string_view);
  // A row holds a pointer to one instantiation of read_then_write, so a single table can mix
  // record types. The signature hides the type being read and leaves only strings to compare.
  struct Row {
    Reader read;
    std::string_view input;
    std::string_view expected;
  };
  // An unknown member is dropped and an absent optional becomes null, but an absent required
  // member is an error, also inside a nested cause. Numbers convert one way only: 1 is accepted
  // for a float and written as 1.0, while 1.0 is refused for an unsigned integer. Variant names
  // are case-sensitive, and the type member may come after the others. A job object needs exactly
  // one key, so {} and Queued beside Pending give the same message, and the bare string "Queued"
  // is refused because that state has members.
  for (
      const Row& row : std::vector<Row>{
          {read_then_write<JobStage>, R"({"stageIndex":1,"totalStages":2,"id":"s","x":0})",
           R"({"id":"s","stageIndex":1,"totalStages":2,"extensionName":null})"},
          {read_then_write<JobStage>, R"({"id":"s","totalStages":2})",
           "error: missing field `stageIndex`"},
          {read_then_write<JobStage>, R"({"id":"s","stageIndex":-1,"totalStages":2})",
           "error: invalid value: integer `-1`, expected u64"},
          {read_then_write<JobStage>, R"({"id":"s","stageIndex":1.0,"totalStages":2})",
           "error: invalid type: floating point `1.0`, expected u64"},
          {read_then_write<JobStage>, "null",
           "error: invalid type: unit value, expected struct JobStage"},
          {read_then_write<ExecutionInfo>,
           R"({"executable_id":"f","executable_absolute_path":"/f","args":"-y","command_line":"/f -y"})",
           R"(error: invalid type: string "-y", expected a sequence)"},
          {read_then_write<ExecutionInfo>,
           R"({"executable_id":"f","executable_absolute_path":"/f","args":["-y"],"command_line":"/f -y","more":1})",
           R"({"executable_id":"f","executable_absolute_path":"/f","args":["-y"],"command_line":"/f -y"})"},
          {read_then_write<OnNewLineResult>, R"({"percentage":50,"type":"progress"})",
           R"({"type":"progress","percentage":50.0})"},
          {read_then_write<OnNewLineResult>, R"({"type":"Skip"})",
           "error: unknown variant `Skip`, expected one of `skip`, `progressIndeterminate`, "
           "`progress`, `error`"},
          {read_then_write<ExecutionResult>, R"({"type":"ExecutionSuccess"})",
           "error: missing field `output`"},
          {read_then_write<ExecutionResult>, R"({"type":"success","output":""})",
           "error: unknown variant `success`, expected `ExecutionSuccess` or `ExecutionError`"},
          {read_then_write<CancelJobReason>, R"({"reason":"r","causes":[{"reason":"c"}]})",
           "error: missing field `causes`"},
          {read_then_write<JobErrorKind>, R"({"type":"invalidFrameRate","extra":1})",
           R"({"type":"invalidFrameRate"})"},
          {read_then_write<JobErrorKind>, R"("invalidFrameRate")",
           R"(error: invalid type: string "invalidFrameRate", expected internally tagged enum JobErrorKind)"},
          {read_then_write<JobProgress>, R"({"determinate":1})", R"({"determinate":1.0})"},
          {read_then_write<JobProgress>, R"({"determinate":null})",
           "error: invalid type: unit value, expected f32"},
          {read_then_write<Job>, R"({"Queued":{"input_file_path":"/a","id":"j"}})",
           R"({"Queued":{"id":"j","input_file_path":"/a"}})"},
          {read_then_write<Job>, R"({"Queued":{"id":"j"}})",
           "error: missing field `input_file_path`"},
          {read_then_write<Job>, R"({"Queued":{"id":"j","input_file_path":"/a"},"Pending":{}})",
           "error: invalid value: map, expected map with a single key"},
          {read_then_write<Job>, "{}", "error: invalid value: map, expected map with a single key"},
          {read_then_write<Job>, R"("Queued")",
           "error: invalid type: unit variant, expected struct variant Job::Queued"},
          {read_then_write<Job>, "[]", "error: invalid type: sequence, expected string or map"},
          {read_then_write<Job>, R"({"queued":{}})",
           "error: unknown variant `queued`, expected one of `Queued`, `Pending`, `Running`, "
           "`Completed`, `Error`"},
          {read_then_write<Job>, R"({"Running":["j","/a"]})",
           "error: invalid length 2, expected struct variant Job::Running with 4 elements"},
      }) {
    // The input is printed on a mismatch, as a row has no name of its own to find it by.
    EXPECT_EQ(row.read(row.input), row.expected) << row.input;
  }
}

TEST(JobRecords, JobStatesInStoredEvents) {
  // There is no reader in the row, since each input of this table is read as a Job.
  struct Row {
    std::string_view input;
    std::string_view expected;
  };
  // The object form and the list form differ in what may be left out. Completed without
  // shared_values and duration_millis reads both as null, yet the list for Error with 7 of its 8
  // values fails, although the one left out is a duration that may be null. An unknown member is
  // skipped, while a repeated known one is an error. 18446744073709551615 is 2^64 - 1, the largest
  // u64, and must come back digit for digit, which a detour through a double would not give.
  for (
      const Row& row : std::vector<Row>{
          // Members in any order, unknown members skipped, absent optionals read as null.
          {R"({"Completed":{"stage":{"id":"s","stageIndex":0,"totalStages":1,"extensionName":null},)"
           R"("input_file_path":"/a","extra":[1],"id":"j"}})",
           R"({"Completed":{"id":"j","input_file_path":"/a","stage":{"id":"s","stageIndex":0,)"
           R"("totalStages":1,"extensionName":null},"shared_values":null,"duration_millis":null}})"},
          {R"({"Running":{"id":"j","input_file_path":"/a","progress":{"determinate":42.5},)"
           R"("stage":{"id":"s","stageIndex":0,"totalStages":2,"extensionName":"e"}}})",
           R"({"Running":{"id":"j","input_file_path":"/a","progress":{"determinate":42.5},)"
           R"("stage":{"id":"s","stageIndex":0,"totalStages":2,"extensionName":"e"}}})"},
          {R"({"Error":{"id":"j","input_file_path":"/a","error":"e","error_kind":null,)"
           R"("stage":{"id":"s","stageIndex":0,"totalStages":1,"extensionName":null},)"
           R"("relevant_stdout":[],"duration_millis":null}})",
           "error: missing field `relevant_stderr`"},
          {R"({"Queued":{"id":"j","id":"k","input_file_path":"/a"}})",
           "error: duplicate field `id`"},
          {R"({"Completed":{"id":"j","input_file_path":"/a","stage":{"id":"s","stageIndex":0,)"
           R"("totalStages":1,"extensionName":null},"duration_millis":1.5}})",
           "error: invalid type: floating point `1.5`, expected u64"},
          {R"({"Completed":{"id":"j","input_file_path":"/a","stage":{"id":"s","stageIndex":0,)"
           R"("totalStages":1,"extensionName":null},"duration_millis":-1}})",
           "error: invalid value: integer `-1`, expected u64"},
          {R"({"Completed":{"id":"j","input_file_path":"/a","stage":{"id":"s","stageIndex":0,)"
           R"("totalStages":1,"extensionName":null},"duration_millis":18446744073709551615}})",
           R"({"Completed":{"id":"j","input_file_path":"/a","stage":{"id":"s","stageIndex":0,)"
           R"("totalStages":1,"extensionName":null},"shared_values":null,)"
           R"("duration_millis":18446744073709551615}})"},
          // The sequence form: the members' values in declared order, all of them.
          {R"({"Queued":["j","/a"]})", R"({"Queued":{"id":"j","input_file_path":"/a"}})"},
          {R"({"Running":["j","/a","indeterminate",{"id":"output_size_check","stageIndex":0,)"
           R"("totalStages":0,"extensionName":"e"}]})",
           R"({"Running":{"id":"j","input_file_path":"/a","progress":"indeterminate",)"
           R"("stage":{"id":"output_size_check","stageIndex":0,"totalStages":0,)"
           R"("extensionName":"e"}}})"},
          {R"({"Error":["j","/a","e",null,{"id":"s","stageIndex":0,"totalStages":1,)"
           R"("extensionName":null},[],[]]})",
           "error: invalid length 7, expected struct variant Job::Error with 8 elements"},
          {"7", "error: invalid type: integer `7`, expected string or map"},
      }) {
    EXPECT_EQ(read_then_write<Job>(row.input), row.expected) << row.input;
  }
  // The kind is written as its tagged object; a non-finite percentage as null.
  const std::string error = wire::write_json(Job(
      JobError{"j", "/a", "e", JobErrorKind::invalid_output_format, kStage, {}, {}, std::nullopt}));
  // Searching for the fragment is enough, since the first test compares a whole Error text with a
  // kind in it.
  EXPECT_NE(error.find(R"("error_kind":{"type":"invalidOutputFormat"})"), std::string::npos);
  // This form goes one way only: the null written for infinity is refused when it is read as a
  // percentage, as a row of ReadByTheSharedRules shows.
  EXPECT_EQ(wire::write_json(JobProgress(JobProgressDeterminate{INFINITY})),
            R"({"determinate":null})");
}

// Because values are compared, a member dropped by the writer or the reader shows up here. The
// list covers both kinds of progress, a stage with and without an extension name, shared values
// without output files, and a duration both set and empty. The comparison of 33.3f is exact, so
// the digits written must be enough to give the same float again.
TEST(JobRecords, RoundTripEveryState) {
  const std::vector<Job> jobs = {
      JobQueued{"j1", "/in/a.mp4"},
      JobPending{"j2", "/in/b.mp4"},
      JobRunning{"j3", "/in/c.mp4", JobProgressIndeterminate{}, kStage},
      JobRunning{"j4", "/in/d.mp4", JobProgressDeterminate{33.3f}, kStage},
      JobCompleted{"j5", "/in/e.mp4", JobStage{"s", 1, 2, std::nullopt},
                   JobSharedValues{"/in/e.mp4", std::nullopt}, 12},
      JobError{"j6",
               "/in/f.gif",
               "exit 1",
               JobErrorKind::invalid_tool_arguments,
               kStage,
               {"a"},
               {"b"},
               std::nullopt},
  };
  const std::string text = wire::write_json(jobs);
  auto back = wire::read_json<std::vector<Job>>(text);
  // ASSERT stops the test on a failed read, since the next line dereferences the result.
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, jobs);
  // The same through a parsed value, as an IPC argument would come.
  auto from_value = wire::read_value<std::vector<Job>>(nlohmann::json::parse(text));
  // The parsed tree reaches the float by another way: nlohmann holds 33.3 as a double, and
  // narrowing it has to give 33.3f again for the comparison below to hold.
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, jobs);
}

}  // namespace
}  // namespace tw::features::ext::engine
