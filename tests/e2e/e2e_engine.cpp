/*
 * Drives the real engine from a test's own thread: one fixture holds the app, the handler, the
 * stores and the SQL database, and the harness's methods work on that shared state. Settings,
 * variables and the extension go into the stores first, since begin_job then tracks a file and
 * triggers processing at once. From there the job runs on its own and the waiting methods poll the
 * job table until it ends. What the job did is read back afterwards from the trace and history
 * tables, which needs a flush of the pending traces first. Failures come back as a Result whose
 * text mostly starts with an "e2e-" code.
 */
#include "e2e/e2e_engine.h"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "e2e/e2e_fixtures.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/sql/debug_traces_table.h"
#include "features/mf/cancel/cancel.h"
#include "features/mf/intake/intake.h"
#include "features/mf/observer/observer.h"
#include "features/mf/trigger/trigger.h"
#include "features/mf/trigger/trigger_test_support.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/block_on.h"
#include "utils/wire/writer.h"
#include "zodovud/js/runtime.h"

namespace tw::testing::e2e {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace engine = features::ext::engine;
namespace mf = features::mf;
namespace common = features::common;

// The settings belong to this one file, so its folder and name do not come from the selected
// preset. The name is a specific one, not a pattern, and the input is kept. The presets land in
// presets_global; presets_override stays unset, so begin_job stores no override for such a file.
TrackedFile own_output(std::string id, const fs::path& input, const fs::path& output_directory,
                       std::string output_file_name, nlohmann::json presets) {
  return TrackedFile{
      .id = std::move(id),
      .input = input,
      .settings =
          common::CurrentFileParams{
              common::OutputFileDirectoryParams::Custom{output_directory.string()},
              common::OutputFileNameParams::SpecificName{std::move(output_file_name)},
              common::InputFileBehaviourParams::Keep{}, false},
      .presets_global = std::move(presets)};
}

EngineHarness::EngineHarness(std::unique_ptr<mf::testing::StartFixture> start)
    : start_(std::move(start)) {}

EngineHarness::~EngineHarness() = default;

// The fixture's constructor reports trouble by throwing, which is turned into a failed Result here
// so that callers have one way to check. Everything written below must be in place before the
// harness is handed out, because a job may be started right after.
Result<std::unique_ptr<EngineHarness>> EngineHarness::create(fs::path, bool trace_writer,
                                                             std::string preview_ffmpeg,
                                                             AppConfigure configure) {
  std::unique_ptr<mf::testing::StartFixture> start;
  try {
    start = std::make_unique<mf::testing::StartFixture>(
        trace_writer, nullptr, std::move(preview_ffmpeg), nullptr, std::move(configure));
  } catch (const std::exception& e) {
    return fail(std::string("e2e-harness-create ") + e.what());
  }
  mf::testing::StartFixture& s = *start;
  // The selected preset writes beside the input under the default pattern and keeps it.
  s.f_.put(mf::testing::StoreFixture::key("a", "output_directory"), R"({"type":"sameAsInput"})");
  s.f_.put(mf::testing::StoreFixture::key("a", "output_file_name"),
           R"({"type":"buildFromPattern","pattern":""})");
  s.f_.put(mf::testing::StoreFixture::key("a", "input_file_behaviour"), R"({"type":"keep"})");
  s.f_.put(mf::testing::StoreFixture::key("a", "enable_copy_fs_metadata"), "false");
  // One video at a time, so a second one waits for the first. A test that needs two side by side
  // stores a higher number under the concurrent-jobs key afterwards.
  s.concurrency(common::MediaType::video, 1);
  // The trigger counts at the moment of the insert, so traces flushed later do not change the
  // stored number. traces_at_history reads it back.
  auto made = s.await_db(s.pool()->run<void>([](service::sql::Connection& c) {
    // What the table held of the job when its history row arrived.
    return c.execute_batch(
        "CREATE TABLE traces_at_history (job_id TEXT, traces INTEGER);"
        "CREATE TRIGGER count_traces AFTER INSERT ON jobs_history BEGIN "
        "INSERT INTO traces_at_history SELECT NEW.id, count(*) FROM debug_traces "
        "WHERE job_id = NEW.id; END;");
  }));
  if (!made) return fail(std::move(made).error());
  return std::unique_ptr<EngineHarness>(new EngineHarness(std::move(start)));
}

// The key is built from both names: variable "path" of extension "demo" is stored under
// "value-demo-path". The value is wrapped in an entity that repeats the two names, so both must
// agree with the extension that reads it.
Result<void> EngineHarness::store_variable(std::string_view extension_name,
                                           std::string_view variable, std::string_view value) {
  return start_->run(service::kv_store::kv_store_set_text(
      start_->variables_, fmt::format("value-{}-{}", extension_name, variable),
      stored_variable_entity(extension_name, variable, value)));
}

void EngineHarness::set_tool_path(std::string name, std::string path) {
  start_->tools_.paths[std::move(name)] = std::move(path);
}

// The text is stored as given and has to be JSON already: 2 is passed as "2", while a string needs
// its own quotes, which is why install_preferred runs the extension's name through write_json.
Result<void> EngineHarness::store_setting(std::string_view key, std::string_view json) {
  return start_->run(
      service::kv_store::kv_store_set_text(start_->settings_, std::string(key), std::string(json)));
}

Result<void> EngineHarness::store_manifest(const std::map<std::string, std::string>& members) {
  try {
    start_->store_manifest(members);
  } catch (const std::exception& e) {
    return fail(std::string("e2e-store-manifest ") + e.what());
  }
  return {};
}

namespace {

// The lock is held in a local of the coroutine, so it covers the whole trigger and is released
// only when that has finished. The handler is taken by reference and must outlive the coroutine;
// begin_job ensures this by waiting for the result.
asio::awaitable<Result<void>> start_processing(const mf::Handler& handler) {
  auto turn = co_await handler.processing_lock->lock();
  co_return co_await mf::media_files_handler_trigger(
      handler, common::trigger_source::WebBottomBarCompressButton{}, false);
}

// How often a run's end is looked for. The benchmarks time a job up to the end this sees, beside
// its tools' bare run timed to the exit: at 2 ms for the state and 5 ms for the history row the
// looks added 3-4 ms to an image job of 60 ms.
constexpr std::chrono::microseconds kEndPoll{250};

// A job that is absent from the table counts as ended, which lets run_job finish when the entry is
// already gone. A caller for whom absent means "not there yet" has to test for that first, as
// start_job does.
bool has_ended(const std::optional<engine::Job>& job) {
  if (!job) return true;
  const engine::Job::variant& state = *job;
  return std::holds_alternative<engine::JobCompleted>(state) ||
         std::holds_alternative<engine::JobError>(state);
}

}  // namespace

// Overwrites the folder and name pattern that create gave preset "a". The two are separate writes:
// if the second throws, the new folder is already stored.
Result<void> EngineHarness::select_output(const fs::path& directory, std::string_view pattern) {
  mf::testing::StartFixture& s = *start_;
  try {
    s.f_.put(mf::testing::StoreFixture::key("a", "output_directory"),
             wire::write_json(common::OutputFileDirectoryParams(
                 common::OutputFileDirectoryParams::Custom{directory.string()})));
    s.f_.put(mf::testing::StoreFixture::key("a", "output_file_name"),
             wire::write_json(common::OutputFileNameParams(
                 common::OutputFileNameParams::BuildFromPattern{std::string(pattern)})));
  } catch (const std::exception& e) {
    return fail(std::string("e2e-select-output ") + e.what());
  }
  return {};
}

// Two writes make an extension the one in use: its record under its own name, then that name as
// the preference for its media type. The record goes first, so a failed write never leaves the
// preference naming an extension that was not stored.
Result<void> EngineHarness::install_preferred(const features::ext::storage::Extension& extension) {
  mf::testing::StartFixture& s = *start_;
  // The record alone, as the catalogue stores it: the store's upsert would also reset the
  // extension's variables, whose values the test stored beforehand.
  auto installed = s.run(service::kv_store::kv_store_set(s.extensions_, extension.name, extension));
  if (!installed) return fail(std::move(installed).error());
  return store_setting(
      features::usersettings::preferred_extension_key(extension.supported_media_type),
      wire::write_json(extension.name));
}

void EngineHarness::use_runtime_reserve() {
  start_->context_->runtime_reserve =
      std::make_shared<zodovud::js::RuntimeReserve>(start_->f_.rt.executor());
}

void EngineHarness::drop_runtime_reserve() {
  start_->context_->runtime_reserve.reset();
}

// The receiving end of the notices is moved out of the fixture, so this can be done once per
// harness.
void EngineHarness::observe_jobs() {
  mf::observe_executor_events_spawn(start_->handler_, std::move(start_->notices_.receiver));
}

// Takes files through the intake, unlike begin_job, which puts its file straight into the
// handler's state and skips the intake's checks.
Result<std::map<std::string, mf::FileAddStatus>> EngineHarness::hand_in(
    std::vector<mf::InputFile> files, mf::MediaFileSource source, mf::NewFilesMode mode) {
  return start_->run(
      mf::handle_new_files(*start_->handler_, std::move(files), std::move(source), mode));
}

void EngineHarness::listen(std::string event, std::function<void(const nlohmann::json&)> listener) {
  start_->f_.app->listen(std::move(event), std::move(listener));
}

// The condition is called again and again on the caller's thread, every 5 ms for up to two
// minutes, so it should be cheap and free of side effects. It must hold in the same pass in which
// no forwarder is running. A condition that is just true therefore waits for the forwarders alone,
// as a test's teardown may want. The flush comes after both, so the traces can be read once this
// returns; a timeout returns without it.
Result<void> EngineHarness::wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done() || engine::js_extension_forwarders_running() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return fail("e2e-wait-timed-out");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  start_->run(engine::debug_trace_flush(start_->handler_->engine_state.database));
  return {};
}

fs::path EngineHarness::cache_dir() {
  return start_->cache_dir();
}

// The earlier run is destroyed before the new one is built, so the same app is not run by two at
// once.
void EngineHarness::rerun_app(
    std::function<void(platform::shell::App&, platform::shell::RunEvent&)> callback) {
  auto& running = start_->f_.running;
  running.reset();
  running.emplace(start_->f_.app, std::move(callback));
}

std::variant<int, std::string> EngineHarness::wait_app() {
  return start_->f_.running->wait();
}

fs::path EngineHarness::extensions_database_path() const {
  return start_->database_path();
}

std::shared_ptr<platform::shell::App> EngineHarness::app() {
  return start_->f_.app;
}

runtime::Runtime& EngineHarness::runtime() {
  return start_->f_.rt;
}

const features::usersettings::storage::Storage& EngineHarness::user_settings() {
  return start_->handler_->user_settings_storage;
}

std::shared_ptr<const mf::Handler> EngineHarness::media_files() {
  return start_->handler_;
}

const service::kv_store::KvDatabase& EngineHarness::database() {
  return start_->f_.db;
}

const features::mediapresets::Storage& EngineHarness::media_presets() {
  return *start_->f_.store;
}

// Returns once processing has been triggered, not when the job is done. The file's settings and
// presets are stored under its id before the trigger, since a job started earlier could miss them.
Result<void> EngineHarness::begin_job(const TrackedFile& file,
                                      const features::ext::storage::Extension& extension,
                                      Install install) {
  mf::testing::StartFixture& s = *start_;
  // With any other value the caller must have called install_preferred itself, which saves the two
  // writes when many jobs use one extension.
  if (install == Install::kEach) TW_TRY(install_preferred(extension));

  std::error_code ec;
  const auto size = fs::file_size(file.input, ec);
  // A missing or unreadable input gets size 0 instead of failing here, so a test can hand one over
  // and see what the engine makes of it. The check of ec matters: on an error file_size returns
  // the largest value of its type.
  mf::MediaFile tracked{.id = file.id,
                        .input_path = file.input.string(),
                        .input_file_size = ec ? 0 : static_cast<std::uint64_t>(size),
                        .media_type = extension.supported_media_type,
                        .source = common::source::AppMenu{}};
  if (!file.presets_global.is_null()) tracked.presets_global = file.presets_global;
  // The insert refuses a file that is already tracked. run_job removes its file at the end, so the
  // same one can be run again; after start_job it stays tracked.
  if (!mf::media_files_handler_insert_file(*s.handler_, tracked))
    return fail("e2e-file-already-tracked " + file.id);
  if (file.settings)
    mf::media_files_settings_params_set(*s.handler_->per_file_params, file.id, *file.settings);
  if (!file.presets_override.is_null())
    mf::media_presets_override_set(*s.handler_->presets_override, file.id, file.presets_override);

  return s.run(start_processing(*s.handler_));
}

// Meant for jobs that last: it has to see the job running, looking every 2 ms for up to 30
// seconds. A job that runs and ends between two looks is reported as ended before running.
Result<void> EngineHarness::start_job(const TrackedFile& file,
                                      const features::ext::storage::Extension& extension) {
  TW_TRY(begin_job(file, extension));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::optional<engine::Job> job = start_->job(file.id);
    if (job &&
        std::holds_alternative<engine::JobRunning>(static_cast<const engine::Job::variant&>(*job)))
      return {};
    // An absent job is not a failure here, as it may not have reached the table yet. Without the
    // first test has_ended would call it ended.
    if (job && has_ended(job)) return fail("e2e-job-ended-before-running job=" + file.id);
    if (std::chrono::steady_clock::now() > deadline)
      return fail("e2e-job-not-running job=" + file.id);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Result<void> EngineHarness::cancel_all_files(bool force) {
  return start_->run(mf::media_files_handler_cancel_all_files(
      *start_->handler_, engine::cancel_job_reason_new("e2e-cancel-all"), force, false));
}

// Runs one job from start to finish and leaves the harness ready for the next. It waits for the
// final state, then the history row, then the forwarders, and last forgets the file. Success means
// only that the job ended: one that ended in error also returns success, so the caller looks at
// the history or the events. If a wait fails, the file stays tracked.
Result<void> EngineHarness::run_job(const TrackedFile& file,
                                    const features::ext::storage::Extension& extension,
                                    Install install,
                                    std::chrono::steady_clock::time_point* ended_at) {
  mf::testing::StartFixture& s = *start_;
  TW_TRY(begin_job(file, extension, install));
  const std::string input_path = file.input.string();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool ended = false;
  for (;;) {
    // The end is noted once, at the first look that sees it, before the waits for forwarders and
    // history. The time given to the caller is thus late by about one poll, not by the closing
    // work.
    if (!ended && has_ended(s.job(file.id))) {
      ended = true;
      if (ended_at) *ended_at = std::chrono::steady_clock::now();
    }
    if (ended && engine::js_extension_forwarders_running() == 0) break;
    if (std::chrono::steady_clock::now() > deadline)
      return fail("e2e-job-still-running job=" + file.id);
    std::this_thread::sleep_for(kEndPoll);
  }
  // The task writes its closing traces and then the history row after the job's final state:
  // the row is its last step (a run error writes none, hence the bound).
  const auto closed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    s.run(engine::debug_trace_flush(s.handler_->engine_state.database));
    auto rows = history(file.id);
    // Running out of time is no failure, the loop just ends. A job that wrote no row therefore
    // costs the full 30 seconds, and history then returns an empty list for it.
    if ((rows && !rows->empty()) || std::chrono::steady_clock::now() > closed) break;
    std::this_thread::sleep_for(kEndPoll);
  }
  // Looked at again because the task was still at work while the loop above waited for its row.
  // The deadline is the one set at the start, not a fresh two minutes.
  while (engine::js_extension_forwarders_running() != 0) {
    if (std::chrono::steady_clock::now() > deadline)
      return fail("e2e-forwarders-still-running job=" + file.id);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  s.run(engine::debug_trace_flush(s.handler_->engine_state.database));
  // Drop the notices so that a long run does not pile them up.
  while (s.notices_.receiver.try_receive().status == ReceiveStatus::kValue) {
  }
  // Both maps are changed in one step, so no path is left pointing to an id that has no file. The
  // path is the same text begin_job stored, which the lookup by path depends on.
  s.handler_->state->with([&](mf::MediaFilesState& state) {
    state.ids_by_input_path.erase(input_path);
    state.files.erase(file.id);
  });
  return {};
}

std::optional<engine::Job> EngineHarness::job_state(const std::string& job_id) {
  return start_->job(job_id);
}

std::vector<std::string> EngineHarness::predicted_outputs() {
  return engine::engine_jobs_output_files_predicted(start_->handler_->engine_state);
}

std::uint64_t EngineHarness::output_file_counter() {
  return start_->counter();
}

Result<std::vector<engine::DebugTrace>> EngineHarness::traces(const std::string& job_id) {
  // By row id: rows written within one millisecond would sort by their random ids otherwise.
  static constexpr std::string_view kInWrittenOrder = R"(WITH
  input(job_id, type_filters, level_filters, after_timestamp, after_id) AS (VALUES (?, ?, ?, ?, ?))
SELECT dt.* FROM input AS i CROSS JOIN debug_traces AS dt WHERE dt.job_id = i.job_id
ORDER BY dt.rowid)";
  features::ext::sql::DebugTracesForJobQuery query;
  query.job_id = job_id;
  // The query is captured by reference, which works because await_db waits for the result while
  // the local still exists. The statement takes five values, though only the job id selects rows,
  // so its placeholders must stay as many as the query binds.
  return start_->await_db(
      start_->pool()->run<std::vector<engine::DebugTrace>>([&query](service::sql::Connection& c) {
        return features::ext::sql::debug_traces_select_for_job(c, query, kInWrittenOrder);
      }));
}

// The events keep the order in which their traces were written. One trace that cannot be decoded
// fails the whole call, so a list that comes back has no gaps.
Result<std::vector<engine::InnerEvent>> EngineHarness::events(const std::string& job_id) {
  auto traces = this->traces(job_id);
  if (!traces) return fail(std::move(traces).error());
  std::vector<engine::InnerEvent> out;
  for (const engine::DebugTrace& t : *traces) {
    auto e = engine::deserialize_inner_event(t.event);
    if (!e) return fail(std::move(e).error());
    out.push_back(std::move(*e));
  }
  return out;
}

// A job without a row gives an empty list and not an error, which is what the waiting loops test
// for. The columns are read by position, so the SELECT and the indexes below must change together.
Result<std::vector<HistoryRow>> EngineHarness::history(const std::string& job_id) {
  auto rows = start_->await_db(start_->pool()->fetch_all(
      service::sql::Query("SELECT status, media_presets_override, output_file_path, "
                          "output_file_size_bytes FROM jobs_history WHERE id = ?")
          .bind(job_id)));
  if (!rows) return fail(std::move(rows).error());
  // Anything but text, a NULL included, becomes an empty optional. The override and the path keep
  // that difference, while a missing status turns into an empty string.
  auto text = [](const service::sql::Value& v) -> std::optional<std::string> {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
  };
  std::vector<HistoryRow> out;
  for (const service::sql::Row& row : *rows) {
    HistoryRow r;
    r.status = text(row.at(0)).value_or("");
    r.presets_override = text(row.at(1));
    r.output_file_path = text(row.at(2));
    if (const auto* n = std::get_if<std::int64_t>(&row.at(3))) r.output_file_size = *n;
    out.push_back(std::move(r));
  }
  return out;
}

// Flushes first, so traces still pending are counted too. There is one entry per trace, not per
// job: two matching traces of job "a" and one of "b" can give a, a, b, in written order.
Result<std::vector<std::string>> EngineHarness::trace_job_ids(std::string_view type) {
  start_->run(engine::debug_trace_flush(start_->handler_->engine_state.database));
  auto rows = start_->await_db(start_->pool()->fetch_all(
      service::sql::Query("SELECT job_id FROM debug_traces WHERE json_extract(event, '$.type') = ? "
                          "ORDER BY rowid")
          .bind(std::string(type))));
  if (!rows) return fail(std::move(rows).error());
  std::vector<std::string> ids;
  for (const auto& row : *rows) {
    const auto* id = std::get_if<std::string>(&row.at(0));
    if (!id) return fail("e2e-trace-job-id-not-a-text");
    ids.push_back(*id);
  }
  return ids;
}

// Comparing this with the size of traces shows whether some came late: 12 here and 14 there means
// that two were written after the history row.
Result<std::int64_t> EngineHarness::traces_at_history(const std::string& job_id) {
  auto row = start_->await_db(start_->pool()->fetch_one(
      service::sql::Query("SELECT traces FROM traces_at_history WHERE job_id = ?").bind(job_id)));
  if (!row) return fail(std::move(row).error());
  if (const auto* n = std::get_if<std::int64_t>(&row->at(0))) return *n;
  return fail("e2e-traces-at-history-not-a-number");
}

std::size_t EngineHarness::trace_commits() const {
  return start_->trace_commits();
}

// Values stay in event order, with repeats and drops kept, so a test can check that progress never
// goes back. Updates without a percentage are skipped. With 10 in stage "a", one without a
// percentage and 60 in stage "b", the result is 10, 60; asked for "b" alone it is 60.
std::vector<double> job_progress_series(const std::vector<engine::InnerEvent>& events,
                                        std::optional<std::string_view> stage_id) {
  std::vector<double> out;
  for (const engine::InnerEvent& e : events) {
    const auto* updated =
        std::get_if<engine::event::JobUpdated>(&static_cast<const engine::InnerEvent::variant&>(e));
    if (!updated) continue;
    const auto* running =
        std::get_if<engine::JobRunning>(&static_cast<const engine::Job::variant&>(updated->job));
    if (!running || (stage_id && running->stage.id != *stage_id)) continue;
    if (const auto* p = std::get_if<engine::JobProgressDeterminate>(&running->progress))
      out.push_back(p->percentage);
  }
  return out;
}

}  // namespace tw::testing::e2e
