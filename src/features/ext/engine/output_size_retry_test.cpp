/*
 * Checks the retry steps against real files in a temporary directory and against the rows and
 * reports the engine fixture collects. The quality lookup is a plain table test; the others share
 * `OutputSizeRetry`, which creates an input file and builds candidates around it. Each
 * asynchronous step is run to its end with `await` before files, traces or reports are looked at.
 * The deletion test also hooks the file system calls, because the order of trace and removal
 * cannot be seen from the end state.
 */
#include "features/ext/engine/output_size_retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>

#include "features/ext/engine/engine_test_support.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {
namespace {

namespace fs = std::filesystem;
using testing::as;

// The rows break the lookup at each level in turn: no "quality", "quality" not an object, "type"
// absent or not a string, and presets that are an array or null. Keys beside "type", such as
// "crf", make no difference.
TEST(PresetsQualityType, IsTheStringTypeOfTheQualityObjectElseOriginal) {
  const std::vector<std::pair<nlohmann::json, std::string_view>> cases = {
      {nlohmann::json::parse(R"({"quality":{"type":"low"}})"), "low"},
      {nlohmann::json::parse(R"({"quality":{"type":"medium","crf":30},"other":1})"), "medium"},
      {nlohmann::json::parse(R"({})"), "original"},
      {nlohmann::json::parse(R"({"quality":"low"})"), "original"},
      {nlohmann::json::parse(R"({"quality":{"type":3}})"), "original"},
      {nlohmann::json::parse(R"({"quality":{}})"), "original"},
      {nlohmann::json::parse(R"({"quality":{"type":null}})"), "original"},
      {nlohmann::json::parse(R"([{"quality":{"type":"low"}}])"), "original"},
      {nlohmann::json(), "original"},
  };
  for (const auto& [presets, expected] : cases) {
    EXPECT_EQ(presets_quality_type(presets), expected) << presets.dump();
  }
}

// Sets up one job, "job-1", whose input is a real file, so that sparing the input can be checked
// on disk. Tests add further files beside it with `write` and list them in a `candidate`.
class OutputSizeRetry : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    dir_path_ = dir_.path() / "files";
    fs::create_directories(dir_path_);
    input_ = write("clip.mp4");
  }
  std::string write(const std::string& name) {
    const fs::path p = dir_path_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before its path is returned.
    std::ofstream(p) << name;
    return p.string();
  }
  SuccessfulCandidate candidate(std::vector<std::string> paths) {
    SuccessfulCandidate c;
    c.job.id = "job-1";
    c.job.input_file_path = input_;
    c.extension.name = "video-ext";
    c.candidate_paths = std::move(paths);
    c.quality = "low";
    // Index and number differ on purpose: the cleaned event is expected to hold 1, so a mix-up
    // with the iteration number 2 would show.
    c.iteration_index = 1;
    c.iteration_number = 2;
    return c;
  }

  fs::path dir_path_;
  std::string input_;
};

// Between the two writes for "job-1" comes one for "job-2", which must keep its own pair. The last
// write replaces both presets and number: (high, 1) becomes (low, 2).
TEST_F(OutputSizeRetry, SettingTheExecutionPresetsTwiceKeepsTheSecondPair) {
  ASSERT_TRUE(engine_execution_presets_set(engine_, "job-1", 1, {{"quality", {{"type", "high"}}}}));
  ASSERT_TRUE(engine_execution_presets_set(engine_, "job-2", 1, {{"quality", 1}}));
  ASSERT_TRUE(engine_execution_presets_set(engine_, "job-1", 2, {{"quality", {{"type", "low"}}}}));
  EXPECT_EQ(execution_presets_get(engine_, "job-1"),
            (ExecutionPresets{{{"quality", {{"type", "low"}}}}, 2}));
  EXPECT_EQ(execution_presets_get(engine_, "job-2"), (ExecutionPresets{{{"quality", 1}}, 1}));
}

TEST_F(OutputSizeRetry, RemovingCandidatesSparesTheKeptFileHoweverItIsWritten) {
  const std::string a = write("a.mp4");
  const std::string b = write("b.mp4");
  const std::string link = (dir_path_ / "hard.mp4").string();
  // A hard link has a path of its own but is the same file as the input, so comparing spellings
  // alone would not spare it.
  fs::create_hard_link(input_, link);
  // The two files to delete stand after a spared path and after a missing one, so neither case may
  // end the loop early.
  const std::vector<std::string> paths = {
      (dir_path_ / "." / "clip.mp4").string(),
      a,
      (dir_path_ / "gone.mp4").string(),  // never existed: no error, the rest goes on
      dir_path_.string() + "//clip.mp4",
      link,  // another name of the input itself
      b,
  };
  await(output_size_retry_remove_other_candidates(runtime_, paths, input_));
  EXPECT_TRUE(fs::exists(input_));
  EXPECT_TRUE(fs::exists(link));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
}

TEST_F(OutputSizeRetry, CleaningACandidateTracesItFirstAndThenDeletesItsFiles) {
  const std::string a = write(".tarnwhistle-tmp-job-1-iteration-1.out.mp4");
  const std::string b = write(".tarnwhistle-tmp-job-1-iteration-1.pass.log");
  // The rows already written when the first file goes.
  std::atomic<int> traces_at_first_removal{-1};
  // Runs on the thread that does the removal, hence the atomic. The first "unlink" swaps -1 for
  // the number of rows then present; later ones find another value and leave it alone. A final 1
  // means that the trace was there before the first deletion, 0 that it came too late, and -1 that
  // no unlink was seen.
  zodovud::path::ScopedFsFault hook([&](std::string_view step, std::string_view) {
    int none = -1;
    if (step == "unlink") {
      traces_at_first_removal.compare_exchange_strong(none,
                                                      static_cast<int>(traces("job-1").size()));
    }
    return 0;
  });
  // The input sits in the middle of the list: it must survive, `b` after it must still go, and the
  // traced count stays 3 although two files are deleted.
  const SuccessfulCandidate c = candidate({a, input_, b});
  await(output_size_retry_clean_candidates(engine_, runtime_, c));

  EXPECT_EQ(traces_at_first_removal.load(), 1);
  EXPECT_TRUE(fs::exists(input_));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  const auto rows = traces("job-1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].extension_name, "video-ext");
  EXPECT_EQ(rows[0].input_file_path, input_);
  // The count is of listed paths, the spared input included.
  EXPECT_EQ(*as<event::OutputSizeRetryCandidateCleaned>(events("job-1")[0]),
            (event::OutputSizeRetryCandidateCleaned{1, "low", 3}));
}

// With an empty list the removal returns before its hop to the pool, but the trace has been
// written by then, with a count of 0.
TEST_F(OutputSizeRetry, CleaningACandidateWithoutPathsStillTracesIt) {
  const SuccessfulCandidate c = candidate({});
  await(output_size_retry_clean_candidates(engine_, runtime_, c));
  // The local variable hides the fixture's method of the same name, so the call needs `this->`.
  const auto events = this->events("job-1");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*as<event::OutputSizeRetryCandidateCleaned>(events[0]),
            (event::OutputSizeRetryCandidateCleaned{1, "low", 0}));
  EXPECT_TRUE(fs::exists(input_));
}

TEST_F(OutputSizeRetry, AFallbackIsReportedAndTracedWithoutAnExtensionName) {
  const JobParams job = candidate({}).job;
  // Two different indexes, 2 failed and 1 to fall back to, make a swap visible in both the trace
  // and the report.
  await(output_size_retry_failure_fallback(engine_, job, "encoder crashed", 2, 1));

  const auto rows = traces("job-1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].extension_name, std::nullopt);
  EXPECT_EQ(rows[0].input_file_path, input_);
  EXPECT_EQ(*as<event::OutputSizeRetryFailureFallback>(events("job-1")[0]),
            (event::OutputSizeRetryFailureFallback{2, 1, "encoder crashed"}));

  const auto reports = reports_.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].key, "output-size-retry-fallback-after-failure");
  // Seeing the full text here as well as in the trace shows that the report was given its text
  // before the event took the string over.
  EXPECT_EQ(reports[0].causes, std::vector<std::string>{"encoder crashed"});
  EXPECT_EQ(reports[0].payload,
            (nlohmann::json{{"failed_iteration_index", 2}, {"fallback_iteration_index", 1}}));
}

// The empty case runs first and must leave no row, so the single row found at the end can only
// come from the second call.
TEST_F(OutputSizeRetry, CleaningThePreviousCandidateOnlyWhenThereIsOne) {
  std::optional<SuccessfulCandidate> none;
  await(job_run_clean_previous_candidate(engine_, runtime_, std::move(none)));
  EXPECT_TRUE(traces("job-1").empty());

  const std::string a = write("kept.mp4");
  std::optional<SuccessfulCandidate> kept = candidate({a});
  await(job_run_clean_previous_candidate(engine_, runtime_, std::move(kept)));
  EXPECT_FALSE(fs::exists(a));
  const auto events = this->events("job-1");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(as<event::OutputSizeRetryCandidateCleaned>(events[0]));
}

}  // namespace
}  // namespace tw::features::ext::engine
