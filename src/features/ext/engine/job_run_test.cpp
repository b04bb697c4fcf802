// The job run: the decision after each iteration and its reasons, the retry at the next
// quality with its params, the fall backs, the cancellations, the temporary directories; and
// the skip rules and the next-quality walk on their own.
#include "features/ext/engine/job_run.h"

#include <gtest/gtest.h>

#include "features/ext/engine/job_run_test_support.h"

namespace tw::features::ext::engine {
namespace job_run_test {
namespace {

using testing::as;
using testing::Step;

using Events = std::vector<InnerEvent>;

// Gives the event as the variant it derives from, so that == compares the held alternative and its
// fields. The result refers into the argument, so a temporary event is good only until the end of
// the full expression that uses it.
const InnerEvent::variant& base(const InnerEvent& e) {
  return e;
}
// Compares two traces position by position, so order counts as well as content. The ASSERT on the
// size leaves this helper before the loop could index past the shorter list, but the calling test
// goes on.
void expect_events(const Events& actual, const Events& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_TRUE(base(actual[i]) == base(expected[i])) << "event " << i;
}

// Inside job_run_test this name hides the engine's JobRun struct: an unqualified JobRun here is
// the fixture, and the run under test is started through the fixture's run().
class JobRun : public testing::JobRunFixture {};

// Each case ends after one iteration, with the candidate finalised and one reason traced. Where
// two reasons would fit, the case fixes which one wins.
TEST_F(JobRun, ACandidateWithoutRetryIsFinalisedWithTheReasonForIt) {
  struct Case {
    std::string name;
    std::optional<std::string> setting;  // stored JSON of the retry setting
    std::vector<std::pair<std::string, std::uint64_t>> outputs;
    std::string quality;  // of the job's presets
    std::string reason;
  };
  // The input counts 1000. In "equal" the two outputs add up to 600 + 400 = 1000, which is not
  // larger, so the comparison is strict. "setting off" has 5000 bytes yet reports the setting, and
  // "no outputs" totals 0 yet reports the missing outputs rather than the size, so both are tested
  // before the size. "best" does not occur in the order at all, which gives the same reason as
  // standing last in it.
  const Case cases[] = {
      {"smaller", std::nullopt, {{"mp4", 400}}, "original", "output-not-larger"},
      {"equal", std::nullopt, {{"mp4", 600}, {"mp4", 400}}, "original", "output-not-larger"},
      {"setting off", "false", {{"mp4", 5000}}, "original", "setting-disabled"},
      {"no outputs", "true", {}, "original", "no-output-files"},
      {"last of the order", std::nullopt, {{"mp4", 5000}}, "low", "no-valid-next-quality"},
      {"not in the order", std::nullopt, {{"mp4", 5000}}, "best", "no-valid-next-quality"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_order(R"(["original", "high", "medium", "low"])", R"([{id: "low"}, {id: "medium"}])");
    // The loop never takes a stored setting back. The "false" of "setting off" is overwritten by
    // the "true" of "no outputs", and the two cases after it rely on that, so reordering the cases
    // can change their results.
    if (c.setting) store_setting("retry_larger_outputs_enabled", *c.setting);
    job_.id = "j-" + c.name;
    // A run whose job is not in the table ends Cancelled, so every new id needs its own entry
    // before run().
    engine_jobs_insert(engine_, job_.id, JobPending{job_.id, job_.input_file_path});
    job_.presets_global["quality"]["type"] = c.quality;
    iterations_.script = {Step{Step::success, c.outputs}};
    iterations_.seen.clear();
    candidates_.log.clear();
    reports_.sink().clear();

    auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().debug_text();
    const auto& done = std::get<JobRunCompleted>(*outcome).result;
    EXPECT_EQ(done.output_files.size(), c.outputs.size());
    // The log gives the index of the finalised iteration and then the number of attempts. An entry
    // for cleaning or fallback would show up here too, since the whole log is compared.
    EXPECT_EQ(candidates_.log, std::vector<std::string>{"finalize 0 count 1"});
    EXPECT_EQ(iterations_.seen.size(), 1u);
    std::uint64_t total = 0;
    for (const auto& o : c.outputs)
      total += o.second;
    // The measured trace is written before the reason and carries the summed output size and the
    // file count, for "equal" 1000 and 2. Its last field is the setting as the run saw it: with
    // nothing stored it is on.
    expect_events(retry_events(), {event::OutputSizeRetryCandidateMeasured{
                                       0, c.quality, 1000, total, c.outputs.size(),
                                       !c.setting || *c.setting == "true"},
                                   event::OutputSizeRetryUnavailable{0, c.quality, c.reason}});
    EXPECT_TRUE(reports_.keys().empty());
  }
}

// The webm output changes the extension and is larger than the input, so with the setting on both
// the skip rules and the retry order would be looked up. The empty report list shows that the
// setting is decided before either lookup.
TEST_F(JobRun, TheSettingOffLeavesTheManifestUnread) {
  manifest_->set_text(std::nullopt);  // any read would be reported
  store_setting("retry_larger_outputs_enabled", "false");
  iterations_.script = {Step{Step::success, {{"webm", 5000}}}};
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().debug_text();
  EXPECT_TRUE(reports_.keys().empty());
  expect_events(retry_events(),
                {event::OutputSizeRetryCandidateMeasured{0, "original", 1000, 5000, 1, false},
                 event::OutputSizeRetryUnavailable{0, "original", "setting-disabled"}});
}

TEST_F(JobRun, AManifestWithoutAnOrderIsReportedAndOffersNoQuality) {
  auto manifest = remote_config_manifest::remote_config_manifest_from_json5(
      remote_config_manifest::testing::manifest_text());
  ASSERT_TRUE(manifest);
  // The manifest is turned into plain JSON so that a single key can be dropped while the others
  // keep their parsed values.
  auto stored = nlohmann::json::parse(wire::write_json(*manifest));
  stored.erase("quality_size_retry_order");
  manifest_->set_text(stored.dump());
  iterations_.script = {
      Step{Step::success, {{"mp4", 5000}}}};  // same extension: the rules stay unread
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().debug_text();
  // A missing order costs the retry, not the job: the run still completes, and the problem appears
  // as one report and as the ordinary no-valid-next-quality trace.
  EXPECT_EQ(reports_.keys(), std::vector<std::string>{"output-size-retry-next-quality-error"});
  EXPECT_EQ(reports_.reports()[0].causes.front(), "output-size-retry-order");
  expect_events(retry_events(),
                {event::OutputSizeRetryCandidateMeasured{0, "original", 1000, 5000, 1, true},
                 event::OutputSizeRetryUnavailable{0, "original", "no-valid-next-quality"}});
}

// 5000 against an input of 1000 asks for a retry. The entry after "original" is "high", which is
// not offered, so "medium" is taken. Its 300 bytes are not larger than the input, and the run
// stops there.
TEST_F(JobRun, ALargerOutputIsRetriedAtTheNextOfferedQualityAndTheRetryIsKept) {
  store_order(R"(["original", "high", "medium", "low"])", R"([{id: "medium"}, {id: "low"}])");
  iterations_.script = {Step{Step::success, {{"mp4", 5000}}}, Step{Step::success, {{"mp4", 300}}}};
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().debug_text();

  const auto& done = std::get<JobRunCompleted>(*outcome).result;
  EXPECT_EQ(done.job.presets_override, (nlohmann::json{{"quality", {{"type", "medium"}}}}));
  EXPECT_EQ(done.job.files_params.output_file_name, "a-medium");  // resolved again
  EXPECT_EQ(done.output_files,
            (std::vector<OutputFileInfo>{{(files_.path() / "final" / "out0.mp4").string(), 300}}));
  // The first candidate is cleaned before the second is finalised. Once the retry has succeeded
  // there is nothing left to fall back to, and the files of iteration 0 are gone.
  EXPECT_EQ(candidates_.log, (std::vector<std::string>{"clean 0", "finalize 1 count 2"}));
  EXPECT_FALSE(std::filesystem::exists(files_.path() / "it0" / "out0.mp4"));

  ASSERT_EQ(iterations_.seen.size(), 2u);
  EXPECT_EQ(iterations_.seen[1].index, 1u);
  EXPECT_EQ(iterations_.seen[1].job.presets_override, done.job.presets_override);
  // These flags were recorded while the iteration was running; the checks on disk further down
  // only show the state after the run.
  for (const auto& s : iterations_.seen) {
    EXPECT_TRUE(s.temp_dir_existed);
    EXPECT_TRUE(s.earlier_temp_dirs_gone);
  }
  EXPECT_EQ(iterations_.seen[1].temp_dir, temp_dir(1).string());
  EXPECT_FALSE(std::filesystem::exists(temp_dir(0)));
  EXPECT_FALSE(std::filesystem::exists(temp_dir(1)));

  expect_events(retry_events(),
                {event::OutputSizeRetryCandidateMeasured{0, "original", 1000, 5000, 1, true},
                 event::OutputSizeRetrySelected{0, "original", "medium"},
                 event::OutputSizeRetryCandidateMeasured{1, "medium", 1000, 300, 1, true},
                 event::OutputSizeRetryUnavailable{1, "medium", "output-not-larger"}});
  // The decision stored its own stage before the retry ran.
  const auto traces = events(job_.id);
  const auto* running = as<event::JobUpdated>(traces.at(1));
  ASSERT_TRUE(running);
  EXPECT_EQ(std::get<JobRunning>(running->job).stage,
            (JobStage{"output_size_check", 0, 0, std::string("video-ext")}));
  ASSERT_TRUE(as<event::JobStarted>(traces.at(0)));
  // The start trace holds the params the job came with. Its override is still null although the
  // finalised candidate has one, so the retry works on params of its own.
  const auto& started = as<event::JobStarted>(traces.at(0))->params;
  EXPECT_EQ(started.at("presetsGlobal"), job_.presets_global);
  EXPECT_TRUE(started.at("presetsOverride").is_null());
}

// After "low" the order still holds "original" and "low", both offered, and "medium", which is
// not. Only the record of tried qualities rules out the first two; without it the run would go
// back to "original" and use the third scripted step.
TEST_F(JobRun, AnOrderThatRepeatsQualitiesRunsEachAtMostOnce) {
  store_order(R"(["original", "low", "original", "low", "medium"])",
              R"([{id: "original"}, {id: "low"}])");
  iterations_.script = {Step{Step::success, {{"mp4", 5000}}}, Step{Step::success, {{"mp4", 5000}}},
                        Step{Step::success, {{"mp4", 5000}}}};
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().debug_text();
  EXPECT_EQ(iterations_.seen.size(), 2u);
  // The second candidate is as large as the first, 5000 bytes, and is kept all the same: the last
  // success wins, not the smallest output.
  EXPECT_EQ(candidates_.log, (std::vector<std::string>{"clean 0", "finalize 1 count 2"}));
  const auto events = retry_events();
  EXPECT_TRUE(base(events.back()) ==
              base(event::OutputSizeRetryUnavailable{1, "low", "no-valid-next-quality"}));
}

// Covers how the override is built: null, a string and an array are each replaced by a new object,
// while an object keeps its other keys.
TEST_F(JobRun, RetryParamsSetTheQualityAndKeepTheRestOfAnObjectOverride) {
  struct Case {
    nlohmann::json override_value;
    nlohmann::json expected;
  };
  // In the last case "quality" is replaced as a whole, so "crf" disappears with the old type,
  // while "resize" beside it stays.
  const Case cases[] = {
      {nullptr, {{"quality", {{"type", "low"}}}}},
      {"not an object", {{"quality", {{"type", "low"}}}}},
      {nlohmann::json::array({1}), {{"quality", {{"type", "low"}}}}},
      {{{"quality", {{"type", "high"}, {"crf", 20}}}, {"resize", 50}},
       {{"quality", {{"type", "low"}}}, {"resize", 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.override_value.dump());
    job_.presets_override = c.override_value;
    std::string low = "low";
    auto next = await(output_size_retry_params(media_files_, job_, low));
    ASSERT_TRUE(next) << next.error().debug_text();
    EXPECT_EQ(next->presets_override, c.expected);
    // The new quality goes into the override alone; the global presets pass through unchanged.
    EXPECT_EQ(next->presets_global, job_.presets_global);
    EXPECT_EQ(next->files_params.output_file_name, "a-low");
  }
}

// Resolving the file parameters for "low" fails before an iteration can start. The log therefore
// has no removal, and the iteration was entered once.
TEST_F(JobRun, ARetryThatCannotBePreparedFallsBackToTheCurrentCandidate) {
  store_order(R"(["original", "low"])", R"([{id: "low"}])");
  media_files_.own_error = "media-files-handler-per-file-params-poisoned";
  iterations_.script = {Step{Step::success, {{"mp4", 5000}}}};
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().debug_text();
  EXPECT_EQ(iterations_.seen.size(), 1u);
  // The fallback entry names the abandoned retry, 1, then the kept candidate, 0, then the error.
  // The count is 2 although the second iteration never ran, because the attempt is counted.
  EXPECT_EQ(candidates_.log,
            (std::vector<std::string>{"fallback 1 0 media-files-handler-per-file-params-poisoned",
                                      "finalize 0 count 2"}));
  EXPECT_TRUE(std::get<JobRunCompleted>(*outcome).result.job.presets_override.is_null());
}

// A retry can end badly in two ways, by reporting a failure or by returning an error. Both must
// take the same path: remove the retry's files, fall back, finalise candidate 0.
TEST_F(JobRun, AFailedOrBrokenRetryFallsBackToTheEarlierCandidate) {
  for (Step::Kind kind : {Step::failure, Step::error}) {
    SCOPED_TRACE(kind);
    store_order(R"(["original", "low"])", R"([{id: "low"}])");
    job_.id = kind == Step::failure ? "j-failed" : "j-broken";
    engine_jobs_insert(engine_, job_.id, JobPending{job_.id, job_.input_file_path});
    iterations_.script = {Step{Step::success, {{"mp4", 5000}}}, Step{kind, {{"mp4", 10}}}};
    candidates_.log.clear();
    iterations_.seen.clear();
    auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().debug_text();
    // A failure brings its own message, while an error is logged with its full debug text, root
    // and context included.
    const std::string message =
        kind == Step::failure ? "stage broke"
                              : Error("iteration root").context("iteration broke").debug_text();
    EXPECT_EQ(candidates_.log, (std::vector<std::string>{"remove 1", "fallback 1 0 " + message,
                                                         "finalize 0 count 2"}));
    EXPECT_FALSE(std::filesystem::exists(files_.path() / "it1" / "out0.mp4"));
    const auto& done = std::get<JobRunCompleted>(*outcome).result;
    EXPECT_TRUE(done.job.presets_override.is_null());
    // The kept output is still the 5000 bytes that caused the retry; a larger result is preferred
    // to none.
    EXPECT_EQ(done.output_files.at(0).size, 5000u);
  }
}

// With no earlier candidate the two kinds of bad ending part: a failure is an outcome,
// JobRunFailed, while an error comes back as the error of the run itself.
TEST_F(JobRun, AFirstIterationThatDoesNotSucceedEndsTheRunWithoutCandidateTraces) {
  iterations_.script = {Step{Step::failure, {{"mp4", 10}}}};
  auto failed = run();
  ASSERT_TRUE(failed) << failed.error().debug_text();
  const auto& f = std::get<JobRunFailed>(*failed);
  EXPECT_EQ(f.job.id, job_.id);
  EXPECT_EQ(f.failure.error, "stage broke");
  // The number is not the iteration's index: iteration 0 failed here and the entry reads 1, as it
  // does when iteration 1 fails. In both cases one output was scripted.
  EXPECT_EQ(candidates_.log, std::vector<std::string>{"remove 1"});
  EXPECT_TRUE(retry_events().empty());

  iterations_.script = {Step{Step::error}};
  iterations_.seen.clear();
  auto broken = run();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "iteration broke");
}

// The job leaves the table while the retry runs, at a moment when the run holds a finished
// candidate and a partly done iteration. Both have to go, and neither may be finalised.
TEST_F(JobRun, ACancelDuringTheRetryCleansTheFirstCandidate) {
  store_order(R"(["original", "low"])", R"([{id: "low"}])");
  iterations_.script = {Step{Step::success, {{"mp4", 5000}}},
                        Step{Step::cancel, {{"mp4", 10}}, /*removes_job=*/true}};
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().debug_text();
  EXPECT_TRUE(std::holds_alternative<JobRunCancelled>(*outcome));
  // The files of the interrupted retry are removed first, then the candidate that was held as
  // fallback is cleaned.
  EXPECT_EQ(candidates_.log, (std::vector<std::string>{"remove 1", "clean 0"}));
  EXPECT_FALSE(std::filesystem::exists(files_.path() / "it0" / "out0.mp4"));
  EXPECT_FALSE(std::filesystem::exists(files_.path() / "it1" / "out0.mp4"));
  EXPECT_FALSE(std::filesystem::exists(temp_dir(1)));
}

// The iteration succeeds, but its job has left the table by then. The check comes before the
// measuring, so no retry trace is written, and the candidate is cleaned instead of finalised.
TEST_F(JobRun, AJobGoneAfterASuccessCleansThatCandidateAndEndsCancelled) {
  iterations_.script = {Step{Step::success, {{"mp4", 5000}}, /*removes_job=*/true}};
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().debug_text();
  EXPECT_TRUE(std::holds_alternative<JobRunCancelled>(*outcome));
  EXPECT_EQ(candidates_.log, std::vector<std::string>{"clean 0"});
  EXPECT_TRUE(retry_events().empty());
}

// Follows one scan through reports, traces and decision. Rules 0 and 1 are invalid and passed
// over, rule 2 matches, and rule 3, whose id is a number, is not reached and leaves no report.
TEST_F(JobRun, SkipRuleProblemsAreReportedThenTracedAndAMatchKeepsTheLargerOutput) {
  job_.media_type = common::MediaType::gif;
  // The leading dot and the capitals must not matter: ".GIF" here matches ".GIF" in the rule, the
  // output "WebP" matches "webp", and the trace shows both in lower case without a dot.
  job_.files_params.input_file_extension = ".GIF";
  store_order(R"(["original", "low"])", R"([{id: "low"}])",
              R"([5, {id: "a", media_types: "gif"},
                  {id: "gif-to-webp", media_types: ["GIF"], input_extensions: [".GIF"],
                   output_extensions: ["webp"]},
                  {id: 7}])");
  iterations_.script = {Step{Step::success, {{"WebP", 5000}}}};
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().debug_text();
  EXPECT_EQ(candidates_.log, std::vector<std::string>{"finalize 0 count 1"});
  const auto reports = reports_.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].key, "output-size-retry-policy-rule-invalid");
  EXPECT_EQ(reports[0].causes, std::vector<std::string>{"rule must be an object"});
  // Rule 0 is not an object, so it has no id to give and its index alone identifies it; rule 1 is
  // reported with index and id.
  EXPECT_EQ(*reports[0].payload,
            (nlohmann::json{{"job_id", "j1"}, {"rule_index", 0}, {"rule_id", nullptr}}));
  EXPECT_EQ(*reports[1].payload,
            (nlohmann::json{{"job_id", "j1"}, {"rule_index", 1}, {"rule_id", "a"}}));
  // Invalid rules are traced between the measurement and the decision. The policy trace takes the
  // place of the unavailable one, so the trace says which rule kept the larger output.
  expect_events(retry_events(),
                {event::OutputSizeRetryCandidateMeasured{0, "original", 1000, 5000, 1, true},
                 event::OutputSizeRetryPolicyRuleInvalid{0, std::nullopt, "rule must be an object"},
                 event::OutputSizeRetryPolicyRuleInvalid{
                     1, std::string("a"), "rule media_types must be an array when present"},
                 event::OutputSizeRetrySkippedByPolicy{"gif-to-webp", "gif", {"webp"}}});
}

// The webm output makes the run consult the skip rules first and then the order. Each lookup
// reports its own failure, and the job completes with the candidate it has.
TEST_F(JobRun, AnUnreadableManifestIsReportedAndMatchesNoRule) {
  manifest_->set_text(std::nullopt);
  iterations_.script = {Step{Step::success, {{"webm", 5000}}}};
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().debug_text();
  EXPECT_EQ(reports_.keys(), (std::vector<std::string>{"output-size-retry-policy-read-error",
                                                       "output-size-retry-next-quality-error"}));
  EXPECT_TRUE(base(retry_events().back()) ==
              base(event::OutputSizeRetryUnavailable{0, "original", "no-valid-next-quality"}));
}

TEST_F(JobRun, ATemporaryDirectoryThatCannotBeMadeIsTheIterationsError) {
  // Without a data home the temporary directory has no place. The run ends before the iteration is
  // entered, and as no candidate exists yet, nothing is cleaned or removed.
  platform::shell::PathResolverRoots roots;  // no data home
  context().resolver = platform::shell::PathResolver(roots);
  iterations_.script = {Step{Step::success, {{"mp4", 10}}}};
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "cli-ext-new-tmp-dir");
  EXPECT_TRUE(iterations_.seen.empty());
  EXPECT_TRUE(candidates_.log.empty());
}

// --- the skip rules and the order on their own -------------------------------------------------

TEST(SkipScenarios, RulesAreReadOnlyWhenTheJobChangesTheExtension) {
  // Null is not an array, so reading it yields exactly one problem. The number of problems thus
  // tells whether the rules were looked at.
  const auto invalid = nlohmann::json(nullptr);
  struct Case {
    std::string input;
    std::vector<std::string> outputs;
    std::size_t problems;
  };
  // A name without a dot counts as its own extension, so "noext" differs from "mp4" and the rules
  // are read. "b." has nothing after its dot, and that one output keeps the rules unread even
  // though "a.webm" stands beside it.
  const Case cases[] = {
      {"mp4", {"/o/a.MP4", "/o/b.mp4"}, 0},   // same extension
      {"", {"/o/a.webm"}, 0},                 // no input extension
      {"mp4", {"/o/a.webm", "/o/noext"}, 1},  // "noext" is its own extension
      {"mp4", {"/o/a.webm", "/o/b."}, 0},     // an output without a usable extension
      {"mp4", {"/o/a.webm"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.outputs.back());
    auto scan = output_size_retry_scan_skip_scenarios(invalid, common::MediaType::video, c.input,
                                                      c.outputs);
    EXPECT_FALSE(scan.match);
    ASSERT_EQ(scan.problems.size(), c.problems);
    if (c.problems) {
      // The problem concerns the whole value and not one rule, so index and id are both empty.
      EXPECT_EQ(scan.problems[0], (SkipScenarioProblem{std::nullopt, std::nullopt,
                                                       "quality_size_retry_skip_scenarios must "
                                                       "be an array"}));
    }
  }
}

TEST(SkipScenarios, ProblemsComeInOrderAndTheFirstMatchEndsTheScan) {
  // An id of one space counts as empty. Rule "b" has no lists and so matches whatever the job is;
  // rule "c" has a bad media_types too, but comes after the match and is not examined.
  const auto scenarios = nlohmann::json::parse(R"([
      3, {"id": " "}, {"id": "a", "media_types": "video"}, {"id": "b"},
      {"id": "c", "media_types": 1}])");
  auto scan = output_size_retry_scan_skip_scenarios(scenarios, common::MediaType::video, "mp4",
                                                    {"/o/a.webm"});
  EXPECT_EQ(scan.problems,
            (std::vector<SkipScenarioProblem>{
                {0, std::nullopt, "rule must be an object"},
                {1, std::nullopt, "rule id must be a non-empty string"},
                {2, std::string("a"), "rule media_types must be an array when present"}}));
  ASSERT_TRUE(scan.match);
  EXPECT_EQ(*scan.match, (SkipScenarioMatch{"b", "mp4", {"webm"}}));
}

TEST(SkipScenarios, EachListRestrictsTheMatch) {
  struct Case {
    std::string rule;
    bool matches;
  };
  // The job turns "MP4" into an mp4 and a webm. " .MP4 " matches after trimming, dropping the dot
  // and lowering the case, and "*" takes any media type. The unlisted mp4 output does not prevent
  // a match on webm. An empty list restricts nothing, but a list holding a number or a blank entry
  // fails the rule, even with "webm" in it.
  const Case cases[] = {
      {R"({"id": "r", "media_types": ["image"]})", false},
      {R"({"id": "r", "media_types": ["*"], "input_extensions": [" .MP4 "]})", true},
      {R"({"id": "r", "input_extensions": ["mov"]})", false},
      {R"({"id": "r", "output_extensions": ["gif", "WEBM"]})", true},
      {R"({"id": "r", "output_extensions": ["gif"]})", false},
      {R"({"id": "r", "output_extensions": []})", true},
      {R"({"id": "r", "output_extensions": ["webm", 4]})", false},
      {R"({"id": "r", "output_extensions": ["  "]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    auto scan = output_size_retry_scan_skip_scenarios(
        nlohmann::json::array({nlohmann::json::parse(c.rule)}), common::MediaType::video, "MP4",
        {"/o/a.mp4", "/o/a.webm"});
    EXPECT_EQ(scan.match.has_value(), c.matches);
  }
}

TEST(NextQuality, WalksTheOrderAfterTheCurrentQuality) {
  // " low " with its spaces is offered as an entry of its own, which separates comparing as
  // written from comparing trimmed text.
  const auto options = nlohmann::json::parse(R"({"video": {"sections": [{"id": "quality",
      "options": [{"id": "medium"}, {"id": "low"}, {"id": " low "}]}]}})");
  struct Case {
    std::vector<std::string> order;
    std::string current;
    std::set<std::string> tried;
    std::optional<std::string> next;
  };
  // " low " is returned with its spaces because that very text is offered, while " high " is
  // offered in no form and is passed over. A current quality that stands last, or not at all,
  // gives none; with "medium" already tried the walk goes on to "low".
  const Case cases[] = {
      {{"original", "high", "medium", "low"}, "original", {}, "medium"},
      {{"original", "", "  ", "low"}, "original", {}, "low"},
      {{"original", " low ", "low"}, "original", {}, " low "},  // offered as written
      {{"original", " high ", "low"}, "original", {}, "low"},
      {{"original", "medium", "low"}, "low", {}, std::nullopt},
      {{"original", "medium", "low"}, "best", {}, std::nullopt},
      {{"original", "medium", "low"}, "original", {"medium"}, "low"},
      {{}, "original", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + " " + std::to_string(c.order.size()));
    EXPECT_EQ(output_size_retry_next_quality_in(c.order, options, common::MediaType::video,
                                                c.current, c.tried),
              c.next);
  }
  // The options list video alone, so the same "low" that a video would get is not offered for an
  // image.
  EXPECT_EQ(output_size_retry_next_quality_in({"original", "low"}, options,
                                              common::MediaType::image, "original", {}),
            std::nullopt);
}

}  // namespace
}  // namespace job_run_test
}  // namespace tw::features::ext::engine
