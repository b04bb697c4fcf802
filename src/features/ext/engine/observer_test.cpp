/*
 * Tests the parts of the stage watch that need no running process. The classifier is checked as a
 * table of texts and expected kinds. Applying a line's verdict is checked against the fixture's
 * engine: the returned error text, the job left in the table and the updates in the job's trace
 * must all agree.
 */
#include "features/ext/engine/observer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "features/ext/engine/engine_test_support.h"

namespace tw::features::ext::engine {
namespace {

using testing::as;

TEST(ClassifyJobErrorKind, TriesTheGroupsInOrderOverTheErrorAndBothStreamsInAnyCase) {
  struct Row {
    std::string error;
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::optional<JobErrorKind> expected;
  };
  // Each row is an error text, the stdout lines, the stderr lines and the expected kind. The rows
  // put the deciding text in each of the three places in turn, so leaving one out of the search
  // would fail a row.
  const std::vector<Row> rows = {
      // Also a tool-argument pattern ("error setting option"), but the frame-rate group wins.
      {"tool failed",
       {},
       {"[libx264] Error setting option fps to value 0."},
       JobErrorKind::invalid_frame_rate},
      {"Unknown muxer 'xyz'", {}, {}, JobErrorKind::invalid_output_format},
      {"tool failed", {"Invalid argument"}, {}, JobErrorKind::invalid_tool_arguments},
      // Groups before lines: a later frame-rate line beats an earlier output-format one.
      {"tool failed",
       {"unknown format"},
       {"FPS must be positive"},
       JobErrorKind::invalid_frame_rate},
      // KELVIN SIGN lowers to "k".
      {"UN\u212ANOWN FORMAT", {}, {}, JobErrorKind::invalid_output_format},
      // The pattern must stand within one line.
      {"invalid", {"argument"}, {}, std::nullopt},
      {"tool failed", {"frame=1"}, {"done"}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(classify_job_error_kind(row.error, row.out, row.err), row.expected) << row.error;
  }
}

// Adds nothing to the fixture and only gives these tests a suite name of their own; `engine_`,
// `await` and `events` are inherited.
class LineResultApply : public testing::EngineFixture {};

TEST_F(LineResultApply, ProgressIsKeptWithinItsRangeAndNotANumberIsIndeterminate) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Row {
    OnNewLineResult result;
    std::optional<std::string> returned;
    std::optional<JobProgress> progress;  // none: the job stays Pending
  };
  // Infinity is grouped with NaN, not with 250: the finite check comes before the clamp, so it
  // ends as indeterminate and not as 100.
  const std::vector<Row> rows = {
      {OnNewLineSkip{}, std::nullopt, std::nullopt},
      {OnNewLineProgressIndeterminate{}, std::nullopt, JobProgressIndeterminate{}},
      {OnNewLineProgress{42.5f}, std::nullopt, JobProgressDeterminate{42.5f}},
      {OnNewLineProgress{250}, std::nullopt, JobProgressDeterminate{100}},
      {OnNewLineProgress{-3}, std::nullopt, JobProgressDeterminate{0}},
      {OnNewLineProgress{kNaN}, std::nullopt, JobProgressIndeterminate{}},
      {OnNewLineProgress{kInf}, std::nullopt, JobProgressIndeterminate{}},
      {OnNewLineError{"bad line"}, "bad line", std::nullopt},
  };
  const JobStage stage{"encode", 1, 2, "video"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    JobParams job;
    // An id for each row gives it a fresh Pending job and a trace that holds no events of the
    // other rows.
    job.id = "job-" + std::to_string(i);
    job.input_file_path = "/in/a.mp4";
    // The job has to be in the table first, because an update does not enter an absent one.
    engine_jobs_insert(engine_, job.id, JobPending{job.id, job.input_file_path});
    EXPECT_EQ(await(stage_line_result_apply(rows[i].result, engine_, job, stage)), rows[i].returned)
        << i;
    // A row without progress, whether skip or error, must leave exactly the Pending job that was
    // inserted.
    const Job expected =
        rows[i].progress ? Job(JobRunning{job.id, job.input_file_path, *rows[i].progress, stage})
                         : Job(JobPending{job.id, job.input_file_path});
    EXPECT_EQ(engine_jobs_get(engine_, job.id), expected) << i;
    // Whatever was stored reads back from the job's trace.
    for (const InnerEvent& e : events(job.id)) {
      // Stops the test on an event of another kind, since the next line dereferences the pointer.
      ASSERT_NE(as<event::JobUpdated>(e), nullptr) << i;
      EXPECT_EQ(as<event::JobUpdated>(e)->job, expected) << i;
    }
  }
}

TEST_F(LineResultApply, AJobThatLeftTheTableIsNotBroughtBack) {
  JobParams job;
  job.id = "gone";
  job.input_file_path = "/in/a.mp4";
  // No insert comes before this call. The verdict still returns no error, so a job that has gone
  // does not count as a failed stage.
  EXPECT_EQ(await(stage_line_result_apply(OnNewLineProgress{10}, engine_, job,
                                          JobStage{"encode", 0, 1, "video"})),
            std::nullopt);
  EXPECT_FALSE(engine_jobs_contains(engine_, "gone"));
  // The refused update must leave no trace event either.
  EXPECT_TRUE(events("gone").empty());
}

}  // namespace
}  // namespace tw::features::ext::engine
