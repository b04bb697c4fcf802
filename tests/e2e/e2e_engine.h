// The whole engine over real stores in a temporary folder, for jobs run end to end: the
// extensions database with its debug_traces and jobs_history tables, the engine over it, the
// key-value tables of user settings and extension variables, a stored test manifest, the
// engine's context over them, and the real job steps over a stand-in for the media-file handler.
// Usable from tests and benchmarks alike (nothing in it asserts).
//
//   auto harness = TW_TRY(EngineHarness::create(dir));
//   TW_TRY(harness->store_variable(kFfmpegExtensionName, kFfmpegPathVariable, ffmpeg));
//   auto job = video_job_params("file_1", clip, out_dir, "clip-small", video_presets("medium"));
//   harness->run_job(job, extension);
//   std::optional<Job> state = harness->job_state("file_1");
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/job_records.h"
#include "features/ext/engine/job_run.h"
#include "features/ext/engine/media_files.h"
#include "utils/error.h"

namespace tw::testing::e2e {

// Stands in for the media-file handler: no settings of the file's own, a selected preset that
// keeps the input, and file parameters of the input (its size read now) with the output in the
// job's own output directory under the job's own output file name, as `video_job_params` set
// them.
class StandInMediaFiles final : public features::ext::engine::MediaFiles {
 public:
  explicit StandInMediaFiles(const features::ext::engine::JobParams& job);

  boost::asio::awaitable<Result<std::optional<features::common::CurrentFileParams>>>
  per_file_params(std::string job_id) override;
  boost::asio::awaitable<Result<features::common::CurrentFileParams>> selected_processing_settings()
      override;
  boost::asio::awaitable<Result<nlohmann::json>> selected_reusable_preset(
      features::common::MediaType media_type) override;
  boost::asio::awaitable<Result<features::ext::jsbridge::FilesParams>> resolve_job_files_params(
      std::optional<features::common::CurrentFileParams> own, std::string input_file_path,
      nlohmann::json effective_presets) override;

 private:
  std::string output_directory_;
  std::string output_file_name_;
};

struct HistoryRow {
  std::string status;
  std::optional<std::string> presets_override;
  std::optional<std::string> output_file_path;
  std::optional<std::int64_t> output_file_size;
};

class EngineHarness {
 public:
  // `trace_writer` false: every trace is its own awaited transaction, as without a writer.
  static Result<std::unique_ptr<EngineHarness>> create(std::filesystem::path dir,
                                                       bool trace_writer = true);
  ~EngineHarness();
  EngineHarness(const EngineHarness&) = delete;
  EngineHarness& operator=(const EngineHarness&) = delete;

  // The stored value of one external variable of an extension.
  Result<void> store_variable(std::string_view extension_name, std::string_view variable,
                              std::string_view value);
  // The executable the tools provider answers for an embedded tool; set before a job runs.
  void set_tool_path(std::string name, std::string path);
  // One user setting, its value a JSON text.
  Result<void> store_setting(std::string_view key, std::string_view json);
  // The test manifest (platform tools the test extensions can load) with `members` replacing
  // its values (JSON5 texts).
  Result<void> store_manifest(const std::map<std::string, std::string>& members = {});

  // Queues the job and runs its task to its end through the real job steps over
  // `StandInMediaFiles(job)`, then waits until the job's instance has written everything it
  // forwards.
  Result<void> run_job(const features::ext::engine::JobParams& job,
                       const features::ext::engine::Extension& extension);

  std::optional<features::ext::engine::Job> job_state(const std::string& job_id);
  // The job's traces in written order.
  Result<std::vector<features::ext::engine::DebugTrace>> traces(const std::string& job_id);
  Result<std::vector<features::ext::engine::InnerEvent>> events(const std::string& job_id);
  Result<std::vector<HistoryRow>> history(const std::string& job_id);
  // How many traces of the job the table held when its history row was written.
  Result<std::int64_t> traces_at_history(const std::string& job_id);
  // The transactions that the trace writer has committed so far.
  std::size_t trace_commits() const;

 private:
  struct State;
  explicit EngineHarness(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The determinate percentages of the job's `JobUpdated` traces, in written order.
std::vector<double> job_progress_series(
    const std::vector<features::ext::engine::InnerEvent>& events);

}  // namespace tw::testing::e2e
