/*
 * Runs both error coroutines against the fixture's engine and checks what they leave behind: the
 * stored job, the order of trace events, the executor notices and the analytics reports. Two
 * helpers fix the job id to `j1` and the input path, so a test states just the kind, error or
 * stage it is about. Tests of the path without a stage insert a job first when they expect an
 * update, because that path does not create one.
 */
#include "features/ext/engine/known_errors.h"

#include <gtest/gtest.h>

#include "features/ext/engine/engine_test_support.h"

namespace tw::features::ext::engine {
namespace {

using testing::as;

class KnownErrors : public testing::EngineFixture {
 protected:
  // The path lies in a home directory on purpose: the report must not carry it, which the payload
  // check in the first test relies on.
  void known(JobErrorKind kind, std::string message = "input file is gone") {
    await(engine_report_known_job_error(std::move(message), engine_, "j1", "/home/u/a.mp4", kind));
  }
  void without_stage(std::optional<Error> error, std::optional<JobStage> stage = std::nullopt,
                     std::optional<std::string> extension = "video") {
    await(engine_job_error_without_stage("/in/a.mp4", std::move(extension), std::move(stage),
                                         engine_, "j1", std::move(error)));
  }
};

TEST_F(KnownErrors, AKnownErrorStoresAPreflightErrorClosesTheTraceAndReports) {
  known(JobErrorKind::output_directory_unavailable);
  // No job was inserted beforehand, so finding one here shows that the known path creates it.
  const auto stored = std::get<JobError>(*engine_jobs_get(engine_, "j1"));
  EXPECT_EQ(stored.error, "input file is gone");
  EXPECT_EQ(stored.error_kind, JobErrorKind::output_directory_unavailable);
  EXPECT_EQ(stored.stage, (JobStage{"preflight", 0, 0, std::nullopt}));
  EXPECT_TRUE(stored.relevant_stdout.empty());
  EXPECT_TRUE(stored.relevant_stderr.empty());
  EXPECT_TRUE(stored.duration_millis.has_value());
  // Start and finish are marked one right after the other, so the value is near zero; one second
  // leaves room for a slow machine.
  EXPECT_LT(*stored.duration_millis, 1000u);

  // The new variable is already in scope in its own initializer and hides the fixture's method,
  // hence `this->`.
  const auto events = this->events("j1");
  ASSERT_EQ(events.size(), 2u);
  // The state update comes first and the closing `JobFinished` second; swapping the two calls in
  // the coroutine would fail here.
  EXPECT_TRUE(as<event::JobUpdated>(events[0]));
  EXPECT_EQ(*as<event::JobFinished>(events[1]),
            (event::JobFinished{false, std::string("input file is gone")}));
  EXPECT_EQ(notices(), std::vector<ExecutorEvent>{ExecutorEvent::JobFailed});

  const auto reports = reports_.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].key, "media-file-known-job-error");
  EXPECT_EQ(reports[0].causes, std::vector<std::string>{"input file is gone"});
  // `/home/u/a.mp4` must arrive as `file.mp4`: directory and file name are scrubbed, the extension
  // stays.
  EXPECT_EQ(*reports[0].payload, (nlohmann::json{{"job_id", "j1"},
                                                 {"error_kind", "output_directory_unavailable"},
                                                 {"input_file_path", "file.mp4"}}));
}

TEST_F(KnownErrors, AKnownErrorAlwaysFinishesAndReportsEvenWhenTheStateDidNotChange) {
  // The stored job already has the message, kind and stage that the calls below produce, so
  // neither brings a new failure. The trace and the report must still be written for each call.
  engine_jobs_insert(engine_, "j1",
                     JobError{"j1",
                              "/home/u/a.mp4",
                              "input file is gone",
                              JobErrorKind::input_file_unavailable,
                              JobStage{"preflight", 0, 0, std::nullopt},
                              {},
                              {},
                              std::nullopt});
  known(JobErrorKind::input_file_unavailable);
  known(JobErrorKind::input_file_unavailable);
  std::size_t finished = 0;
  // `as` gives a null pointer for another event type, so the comparison adds 0 for those and 1 for
  // a `JobFinished`. Two calls must give 2, however many state updates were traced.
  for (const auto& e : events("j1"))
    finished += as<event::JobFinished>(e) != nullptr;
  EXPECT_EQ(finished, 2u);
  EXPECT_EQ(reports_.keys(),
            (std::vector<std::string>{"media-file-known-job-error", "media-file-known-job-error"}));
}

TEST_F(KnownErrors, ReportNamesEveryKindInSnakeCase) {
  // Names are paired with enumerators rather than positions, so a lookup table whose order drifts
  // from the enum fails here.
  const std::vector<std::pair<JobErrorKind, std::string>> cases = {
      {JobErrorKind::input_file_unavailable, "input_file_unavailable"},
      {JobErrorKind::input_file_unreadable, "input_file_unreadable"},
      {JobErrorKind::output_directory_unavailable, "output_directory_unavailable"},
      {JobErrorKind::output_would_replace_input, "output_would_replace_input"},
      {JobErrorKind::invalid_output_format, "invalid_output_format"},
      {JobErrorKind::invalid_frame_rate, "invalid_frame_rate"},
      {JobErrorKind::invalid_tool_arguments, "invalid_tool_arguments"},
  };
  for (const auto& [kind, name] : cases)
    EXPECT_EQ(job_error_kind_report_name(kind), name);
}

TEST_F(KnownErrors, AnErrorWithoutStageStoresTheFullReportTextAsAnUpdate) {
  // The job has to exist first, otherwise the update would store nothing to inspect.
  engine_jobs_insert(engine_, "j1", JobPending{"j1", "/in/a.mp4"});
  without_stage(Error("disk full").context("write-output").context("ext-engine-run"));
  const auto stored = std::get<JobError>(*engine_jobs_get(engine_, "j1"));
  // The expected text comes from an identical error instead of a literal, so the exact layout is
  // left to `debug_text`. The separate search for `Caused by:` makes sure the causes are part of
  // it.
  const std::string text =
      Error("disk full").context("write-output").context("ext-engine-run").debug_text();
  EXPECT_EQ(stored.error, text);
  EXPECT_NE(text.find("Caused by:"), std::string::npos);
  EXPECT_EQ(stored.error_kind, std::nullopt);
  EXPECT_EQ(stored.stage, (JobStage{"ext-engine-error-without-stage", 0, 0, std::nullopt}));
  EXPECT_EQ(stored.duration_millis, std::nullopt);  // no finish time: this marks none
  // Reads the raw rows because the extension name is checked on the row, not in the event. The
  // first row is the error, the second comes from the state update.
  const auto rows = traces("j1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*as<event::JobError>(*deserialize_inner_event(rows[0].event)), (event::JobError{text}));
  EXPECT_EQ(rows[0].extension_name, "video");
  EXPECT_EQ(notices(), std::vector<ExecutorEvent>{ExecutorEvent::JobFailed});
}

TEST_F(KnownErrors, AnErrorWithoutStageKeepsAGivenStage) {
  engine_jobs_insert(engine_, "j1", JobPending{"j1", "/in/a.mp4"});
  // Index 1 of 2 and a named extension differ from the placeholder in every field, so a replaced
  // stage would show.
  const JobStage stage{"encode", 1, 2, "video"};
  without_stage(Error("boom"), stage);
  EXPECT_EQ(std::get<JobError>(*engine_jobs_get(engine_, "j1")).stage, stage);
}

TEST_F(KnownErrors, AnErrorWithoutStageOfARemovedJobOnlyTracesAndWithoutErrorDoesNothing) {
  // Run before the call with an error, while the trace is still empty, so that a stray row could
  // come from this call alone.
  without_stage(std::nullopt);
  EXPECT_TRUE(traces("j1").empty());
  without_stage(Error("late"));
  EXPECT_EQ(engine_jobs_get(engine_, "j1"), std::nullopt);
  // One row means that the error was traced but no state update followed; the missing job and the
  // empty notices agree.
  const auto events = this->events("j1");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(as<event::JobError>(events[0]));
  EXPECT_TRUE(notices().empty());
}

}  // namespace
}  // namespace tw::features::ext::engine
