// The whole engine behind the media-file handler, for jobs run end to end: the handler over real
// stores in a temporary data root (saved presets, user settings, extension variables, the
// extension store, a stored test manifest), the engine with its extensions database (debug_traces
// and jobs_history), and the engine's real job steps bound over the handler. A job runs the way
// the program runs one: its file is tracked, processing is started as the compress button starts
// it, and the trigger chooses the extension and spawns the job's task. Usable from tests and
// benchmarks alike (nothing in it asserts).
//
//   auto harness = TW_TRY(EngineHarness::create(dir));
//   TW_TRY(harness->store_variable(kFfmpegExtensionName, kFfmpegPathVariable, ffmpeg));
//   TW_TRY(harness->run_job(own_output("file_1", clip, out_dir, "clip-small",
//                                      video_presets("medium")), extension));
//   std::optional<Job> state = harness->job_state("file_1");
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/common/current_file_params.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/job_records.h"
#include "features/ext/storage/extension.h"
#include "features/mf/input_file.h"
#include "features/mf/media_file_records.h"
#include "features/mf/media_file_source_rules.h"
#include "utils/error.h"

namespace tw::features::mf::testing {
class StartFixture;
}
namespace tw::features::usersettings::storage {
class Storage;
}
namespace tw::features::mediapresets {
class Storage;
}
namespace tw::features::mf {
class Handler;
}
namespace tw::service::kv_store {
class KvDatabase;
}
namespace tw::platform::shell {
class App;
class Builder;
struct GeneratedContext;
struct RunEvent;
}  // namespace tw::platform::shell
namespace tw::runtime {
class Runtime;
}

namespace tw::testing::e2e {

// A video file as a source hands it to the handler.
struct TrackedFile {
  std::string id;
  std::filesystem::path input;
  // The file's own settings; none: the selected saved preset's.
  std::optional<features::common::CurrentFileParams> settings;
  // Presets of its own instead of the saved preset's (null: none).
  nlohmann::json presets_global;
  // The file's presets override (null: none).
  nlohmann::json presets_override;
};

// A file whose own settings put its output into `output_directory` as `output_file_name` (plus
// the extension's suffix) and keep the input, running on `presets`.
TrackedFile own_output(std::string id, const std::filesystem::path& input,
                       const std::filesystem::path& output_directory, std::string output_file_name,
                       nlohmann::json presets);

struct HistoryRow {
  std::string status;
  std::optional<std::string> presets_override;
  std::optional<std::string> output_file_path;
  std::optional<std::int64_t> output_file_size;
};

class EngineHarness {
 public:
  // `trace_writer` false: every trace is its own awaited transaction, as without a writer. The
  // selected saved preset writes beside the input under the default pattern and keeps it.
  // `preview_ffmpeg`: the executable the previews run.
  // `configure` sees the application's builder and context before it is built.
  using AppConfigure =
      std::function<void(platform::shell::Builder&, platform::shell::GeneratedContext&)>;
  static Result<std::unique_ptr<EngineHarness>> create(
      std::filesystem::path dir, bool trace_writer = true,
      std::string preview_ffmpeg = "/usr/bin/ffmpeg", AppConfigure configure = nullptr);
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

  // The selected saved preset writes into `directory` under `pattern` and keeps the input.
  Result<void> select_output(const std::filesystem::path& directory, std::string_view pattern);
  // Puts `extension` into the extension store as the preferred one of its media type.
  Result<void> install_preferred(const features::ext::storage::Extension& extension);
  // Starts the executor-event observer, which starts the queued files as jobs end.
  void observe_jobs();
  // Gives the engine the reserve of script runtimes made ahead that the program's start gives it,
  // before any job starts. The benchmarks take it; the tests leave it out, since a spare still
  // being made when the harness goes would run on past their teardown.
  void use_runtime_reserve();
  // Drops the reserve and its spares, as the program's end does before the engine shuts down; a
  // spare still being made ends once made.
  void drop_runtime_reserve();
  // Hands the files in as `source` does, with the handler's intake.
  Result<std::map<std::string, features::mf::FileAddStatus>> hand_in(
      std::vector<features::mf::InputFile> files, features::mf::MediaFileSource source,
      features::mf::NewFilesMode mode);
  // Hears every emission of `event` on the emitting thread.
  void listen(std::string event, std::function<void(const nlohmann::json&)> listener);
  // Waits until `done` holds and everything the jobs' instances forward is written.
  Result<void> wait_for(const std::function<bool()>& done);

  // Whether a job's start installs its extension first or finds it installed already (a
  // benchmark installs it once, outside the time it measures).
  enum class Install : bool { kEach, kAlready };
  // Installs `extension` as the preferred one of its media type, tracks the file, starts
  // processing and waits until its job has ended and everything its instance forwards is
  // written. A file whose job has ended is forgotten by the handler (its job stays in the table),
  // so that a later start does not run it again. `ended_at`, when given, gets the time the job
  // was first seen in its final state, which is when its user sees it done: what the task and
  // the trace writer do after that is waited for here but is not the job's time.
  Result<void> run_job(const TrackedFile& file, const features::ext::storage::Extension& extension,
                       Install install = Install::kEach,
                       std::chrono::steady_clock::time_point* ended_at = nullptr);
  // The same start, returning once the job is Running (an end before that is an error). The
  // file stays tracked.
  Result<void> start_job(const TrackedFile& file,
                         const features::ext::storage::Extension& extension);
  // What the user's cancel-all does, under the processing lock.
  Result<void> cancel_all_files(bool force);
  // The application's cache directory, which holds the runs' temporary and intermediate folders.
  std::filesystem::path cache_dir();
  // The extensions database's file, which `TraceDatabaseHolder::database_key` opens.
  std::filesystem::path extensions_database_path() const;
  // The application the handler is registered in, the run time it works on and its user settings
  // store (in the harness's encrypted database): what a server of the HTTP API is built over.
  std::shared_ptr<platform::shell::App> app();
  // Runs the application's event loop anew with `callback` as its run-event callback (the
  // harness's own loop has none), for tests of the exit protocol; `wait_app` waits for its end and
  // gives its exit code, or the text of what failed.
  void rerun_app(std::function<void(platform::shell::App&, platform::shell::RunEvent&)> callback);
  std::variant<int, std::string> wait_app();
  runtime::Runtime& runtime();
  const features::usersettings::storage::Storage& user_settings();
  // The media-file handler, its encrypted key-value database and saved presets: what the
  // features that hand files to it (the watch folders) are built over.
  std::shared_ptr<const features::mf::Handler> media_files();
  const service::kv_store::KvDatabase& database();
  const features::mediapresets::Storage& media_presets();

  std::optional<features::ext::engine::Job> job_state(const std::string& job_id);
  // The output paths the engine predicted for the current jobs.
  std::vector<std::string> predicted_outputs();
  std::uint64_t output_file_counter();
  // The job's traces in written order.
  Result<std::vector<features::ext::engine::DebugTrace>> traces(const std::string& job_id);
  Result<std::vector<features::ext::engine::InnerEvent>> events(const std::string& job_id);
  Result<std::vector<HistoryRow>> history(const std::string& job_id);
  // The job ids of every trace of one event type ("FileAdded"), in written order.
  Result<std::vector<std::string>> trace_job_ids(std::string_view type);
  // How many traces of the job the table held when its history row was written.
  Result<std::int64_t> traces_at_history(const std::string& job_id);
  // The transactions that the trace writer has committed so far.
  std::size_t trace_commits() const;

 private:
  explicit EngineHarness(std::unique_ptr<features::mf::testing::StartFixture> start);
  // Installs and prefers the extension, tracks the file and starts processing.
  Result<void> begin_job(const TrackedFile& file,
                         const features::ext::storage::Extension& extension,
                         Install install = Install::kEach);
  std::unique_ptr<features::mf::testing::StartFixture> start_;
};

// The determinate percentages of the job's `JobUpdated` traces, in written order; of the stage
// with the id `stage_id` only, when one is given (each stage counts from 0 to 100).
std::vector<double> job_progress_series(
    const std::vector<features::ext::engine::InnerEvent>& events,
    std::optional<std::string_view> stage_id = std::nullopt);

}  // namespace tw::testing::e2e
