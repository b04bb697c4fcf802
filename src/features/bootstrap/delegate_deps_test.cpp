#include "features/bootstrap/delegate_deps_download.h"
#include "features/bootstrap/delegate_deps_validate.h"

#include "features/bootstrap/run_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace tw::features::bootstrap {
namespace delegate_deps_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using Json = nlohmann::json;
using K = analytics::AnalyticsEventKind;

enum class Step { kValidateBefore, kValidateAfter, kDownload };

class ToolStagesTest : public ::testing::Test, public testing::RunFixture {
 public:
  // Runs one stage; the outcome's name.
  std::string run_step(const Bootstrapper& b, Step step, bool emit_statuses) {
    if (step == Step::kDownload) {
      auto outcome = f.run(delegate_deps_download(b, {}, emit_statuses));
      return std::holds_alternative<download_outcome::Downloaded>(outcome) ? "Downloaded"
                                                                           : "Failed";
    }
    auto outcome = f.run(delegate_deps_validate(b, emit_statuses, step == Step::kValidateAfter));
    if (auto* needs = std::get_if<validation_outcome::NeedsDownload>(&outcome))
      return "NeedsDownload " + deps::to_json_value(needs->statuses).dump();
    return std::holds_alternative<validation_outcome::AllValid>(outcome) ? "AllValid" : "Failed";
  }
  void break_executable() {
    std::ofstream(executable("tool"), std::ios::binary | std::ios::app) << "#";
  }
  std::vector<Json> statuses_with(bool error) const {
    std::vector<Json> out;
    for (const auto& s : f.statuses_sent())
      if (s.at("type").get<std::string>().ends_with("_ERROR") == error) out.push_back(s);
    return out;
  }
  // The first cause of every stage failure report.
  std::vector<std::string> stage_failures() const {
    std::vector<std::string> out;
    for (const auto& r : reports_of("bootstrapper-initialise-error"))
      out.push_back(r.causes.front());
    return out;
  }
};

struct FailureRow {
  std::string name;
  std::function<void(ToolStagesTest&)> setup;
  Step step;
  std::string outcome;
  // The one error status: its type and the start of its message; its map is checked apart.
  std::string status_type;
  std::string message_prefix;
  // The start of the one stage failure report's error.
  std::string failure_prefix;
  std::vector<K> events;
  bool try_force_download_report = false;
};

void hold_downloader(ToolStagesTest& t) {
  ASSERT_TRUE(t.f.downloader->try_take_in_progress());
}

TEST_F(ToolStagesTest, FailuresEmitTheirErrorStatusWhateverProgressSaysAndReport) {
  const std::vector<FailureRow> rows = {
      {"downloader held before the download",
       hold_downloader,
       Step::kValidateBefore,
       "NeedsDownload {}",
       "",
       "",
       "",
       {K::kDependenciesValidationStart}},
      {"downloader held after the download",
       hold_downloader,
       Step::kValidateAfter,
       "Failed",
       "DEPS_VALIDATION_ERROR",
       "deps-validation-error-no-results deps-downloader-already-in-progress",
       "deps-validation-finish-failed deps-downloader-already-in-progress",
       {K::kDependenciesValidationStart}},
      {"downloader held at the download",
       hold_downloader,
       Step::kDownload,
       "Failed",
       "DEPS_DOWNLOADING_ERROR",
       "deps-downloading-error-no-results downloader-already-in-progress",
       "deps-downloading-finish-failed downloader-already-in-progress",
       {}},
      {"no tool list after the download",
       [](ToolStagesTest& t) { t.f.store_tools(std::nullopt); },
       Step::kValidateAfter,
       "Failed",
       "DEPS_VALIDATION_ERROR",
       "deps-validation-error-no-results deps-downloader-validate-dependencies\n\nCaused by:\n"
       "    0: deps-validate",
       "deps-validation-finish-failed deps-downloader-validate-dependencies",
       {K::kDependenciesValidationStart}},
      {"no tool list at the download",
       [](ToolStagesTest& t) { t.f.store_tools(std::nullopt); },
       Step::kDownload,
       "Failed",
       "DEPS_DOWNLOADING_ERROR",
       "deps-downloading-error-no-results deps-downloader-force-download\n\nCaused by:",
       "deps-downloading-finish-failed deps-downloader-force-download",
       {K::kDependenciesDownloadStart},
       true},
      {"both addresses missing at the download",
       [](ToolStagesTest& t) { t.serve_tool("tool", "/missing.zip", "/missing-too.zip"); },
       Step::kDownload,
       "Failed",
       "DEPS_DOWNLOADING_ERROR",
       "deps-downloading-error-no-results ",
       "deps-downloading-finish-failed ",
       {K::kDependenciesDownloadStart},
       true},
      {"a tool invalid after the download",
       [](ToolStagesTest& t) {
         t.install_tools();
         t.break_executable();
       },
       Step::kValidateAfter,
       "Failed",
       "DEPS_VALIDATION_ERROR",
       "deps-validation-error",
       "one-of-deps-validation-failed",
       {K::kDependenciesValidationStart}},
  };
  for (const bool emit_statuses : {true, false}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name + (emit_statuses ? ", with progress" : ", without progress"));
      std::filesystem::remove_all(std::filesystem::path(f.data_dir()) / "dependencies_executable");
      serve_tool("tool");
      f.downloader->release_in_progress();
      row.setup(*this);
      f.app->clear_emitted();
      reports.sink().clear();
      const auto events_before = events.events().size();

      EXPECT_EQ(run_step(f.bootstrapper, row.step, emit_statuses), row.outcome);

      auto errors = statuses_with(true);
      if (row.status_type.empty()) {
        EXPECT_TRUE(errors.empty());
      } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]["type"], row.status_type);
        EXPECT_THAT(errors[0]["message"].get<std::string>(), StartsWith(row.message_prefix));
        if (row.status_type == "DEPS_VALIDATION_ERROR") {
          EXPECT_EQ(errors[0]["isAfterDownloading"], true);
        }
      }
      if (!emit_statuses) {
        EXPECT_TRUE(statuses_with(false).empty());
      }
      auto failures = stage_failures();
      if (row.failure_prefix.empty()) {
        EXPECT_TRUE(failures.empty());
      } else {
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_THAT(failures[0], StartsWith(row.failure_prefix));
      }
      auto try_force = reports_of("downloader-try-force-download-error");
      EXPECT_EQ(try_force.size(), row.try_force_download_report ? 1u : 0u);
      if (!try_force.empty()) {
        EXPECT_TRUE((*try_force[0].payload)["duration_millis"].is_number());
      }
      std::vector<K> kinds;
      auto all = event_kinds();
      kinds.assign(all.begin() + static_cast<std::ptrdiff_t>(events_before), all.end());
      EXPECT_THAT(kinds, ElementsAreArray(row.events));
      // Every stage leaves the busy flag as it found it.
      const bool held_by_row = row.name.starts_with("downloader held");
      EXPECT_EQ(f.downloader->try_take_in_progress(), !held_by_row);
      f.downloader->release_in_progress();
    }
  }
}

TEST_F(ToolStagesTest, AToolInvalidAfterTheDownloadIsReportedWithEveryResult) {
  serve_tool("tool");
  install_tools();
  break_executable();
  EXPECT_EQ(run_step(f.bootstrapper, Step::kValidateAfter, false), "Failed");
  auto errors = statuses_with(true);
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_EQ(errors[0]["statuses"].size(), 1u);
  EXPECT_EQ(errors[0]["statuses"]["tool"]["type"], "ERROR");
  auto failures = reports_of("bootstrapper-initialise-error");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ((*failures[0].payload)["results"], errors[0]["statuses"]);
}

TEST_F(ToolStagesTest, ProgressMapsAndStageEventsOfAFirstInstall) {
  serve_tool("tool");
  // The validation's clock moves 700 ms at each reading; the download's wall clock goes back.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  auto base = std::chrono::steady_clock::now();
  auto wall = std::make_shared<std::atomic<int>>(0);
  auto wall_base = std::chrono::system_clock::now();
  Bootstrapper b(
      f.app, f.downloader, f.store,
      {.monotonic_clock = [=] { return base + std::chrono::milliseconds(700) * (*ticks)++; },
       .wall_clock = [=] { return wall_base - std::chrono::seconds(5) * (*wall)++; },
       .status_hold = std::chrono::milliseconds(1)});

  auto before = run_step(b, Step::kValidateBefore, true);
  EXPECT_THAT(before, StartsWith(R"(NeedsDownload {"tool":{"details":)"));
  EXPECT_THAT(before, ::testing::HasSubstr("deps-provider-validation-executable-not-found"));
  auto validating = f.statuses_sent();
  ASSERT_FALSE(validating.empty());
  for (const auto& s : validating) {
    EXPECT_EQ(s["type"], "DEPS_VALIDATION");
    EXPECT_EQ(s["isAfterDownloading"], false);
  }
  EXPECT_THAT(event_kinds(), ElementsAre(K::kDependenciesValidationStart));

  f.app->clear_emitted();
  EXPECT_EQ(run_step(b, Step::kDownload, true), "Downloaded");
  auto downloading = f.statuses_sent();
  ASSERT_FALSE(downloading.empty());
  for (const auto& s : downloading)
    EXPECT_EQ(s["type"], "DEPS_DOWNLOADING");
  EXPECT_EQ(downloading.back(),
            (Json{{"statuses", {{"tool", {{"type", "SUCCESS"}}}}}, {"type", "DEPS_DOWNLOADING"}}));
  ASSERT_EQ(events_of<analytics::DependenciesDownloadSuccess>().size(), 1u);
  EXPECT_EQ(static_cast<std::int64_t>(
                events_of<analytics::DependenciesDownloadSuccess>()[0].duration_millis),
            0);

  f.app->clear_emitted();
  EXPECT_EQ(run_step(b, Step::kValidateAfter, true), "AllValid");
  ASSERT_FALSE(f.statuses_sent().empty());
  EXPECT_EQ(f.statuses_sent().back()["isAfterDownloading"], true);
  ASSERT_EQ(events_of<analytics::DependenciesValidationSuccess>().size(), 1u);
  EXPECT_EQ(static_cast<std::int64_t>(
                events_of<analytics::DependenciesValidationSuccess>()[0].duration_millis),
            700);
  EXPECT_THAT(event_kinds(),
              ElementsAre(K::kDependenciesValidationStart, K::kDependenciesDownloadStart,
                          K::kDependenciesDownloadSuccess, K::kDependenciesValidationStart,
                          K::kDependenciesValidationSuccess));
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(ToolStagesTest, AnEmptyToolListIsAllValid) {
  f.store_tools(deps::testing::platform_tools(""));
  EXPECT_EQ(run_step(f.bootstrapper, Step::kValidateBefore, true), "AllValid");
  EXPECT_THAT(event_kinds(),
              ElementsAre(K::kDependenciesValidationStart, K::kDependenciesValidationSuccess));
}

TEST_F(ToolStagesTest, HiddenProgressHoldsEachSnapshotAndSoSlowsTheSenders) {
  serve_tool("tool");
  install_tools();
  const auto hold = std::chrono::milliseconds(150);
  Bootstrapper b(f.app, f.downloader, f.store, {.status_hold = hold});
  // Three maps: the forwarder holds the first while the second fills the slot, so the last send
  // waits for the hold to pass.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_step(b, Step::kValidateBefore, false), "AllValid");
  EXPECT_GE(std::chrono::steady_clock::now() - started, hold);
  EXPECT_TRUE(f.statuses_sent().empty());
}

}  // namespace
}  // namespace delegate_deps_test
}  // namespace tw::features::bootstrap
