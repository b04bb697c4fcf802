#include "e2e/e2e_engine.h"

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "e2e/e2e_fixtures.h"
#include "features/ext/engine/debug_traces_writer.h"
#include "features/ext/engine/engine_context.h"
#include "features/ext/engine/job_steps.h"
#include "features/ext/engine/job_task.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/engine/notifier.h"
#include "features/ext/sql/debug_traces_table.h"
#include "features/ext/sql/jobs_history_table.h"
#include "features/frontend_events/frontend_events_testing.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/shell/path_resolver.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/pool.h"
#include "utils/wire/writer.h"
#include "zodovud/config_change/config_change.h"
#include "zodovud/js/js_test_support.h"

namespace tw::testing::e2e {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace engine = features::ext::engine;
namespace rcm = features::remote_config_manifest;
using service::kv_store::KvTable;

StandInMediaFiles::StandInMediaFiles(const engine::JobParams& job)
    : output_directory_(job.files_params.output_directory),
      output_file_name_(job.files_params.output_file_name) {}

asio::awaitable<Result<std::optional<features::common::CurrentFileParams>>>
StandInMediaFiles::per_file_params(std::string) {
  co_return std::optional<features::common::CurrentFileParams>();
}

asio::awaitable<Result<features::common::CurrentFileParams>>
StandInMediaFiles::selected_processing_settings() {
  co_return features::common::CurrentFileParams{};
}

// The stand-in has no saved presets: an empty settings object.
asio::awaitable<Result<nlohmann::json>> StandInMediaFiles::selected_reusable_preset(
    features::common::MediaType) {
  co_return nlohmann::json::object();
}

asio::awaitable<Result<features::ext::jsbridge::FilesParams>>
StandInMediaFiles::resolve_job_files_params(std::optional<features::common::CurrentFileParams>,
                                            std::string input, nlohmann::json) {
  std::error_code ec;
  const auto size = fs::file_size(input, ec);
  const fs::path path(input);
  features::ext::jsbridge::FilesParams params{
      input, path.extension().string().substr(path.has_extension() ? 1 : 0),
      ec ? 0 : static_cast<std::uint64_t>(size), output_directory_, output_file_name_};
  co_return params;
}

namespace {

// The tools a test names with `set_tool_path`; none by default (the test extensions embed none).
class ToolPaths final : public features::deps::ExecutablePathLookup {
 public:
  std::map<std::string, std::string, std::less<>> paths;
  asio::awaitable<Result<std::optional<std::string>>> deps_provider_get_executable_path(
      std::string_view name) override {
    const auto it = paths.find(name);
    if (it == paths.end()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(it->second);
  }
};

}  // namespace

struct EngineHarness::State {
  explicit State(fs::path d)
      : dir(std::move(d)),
        kv((dir / "kv.db").string(),
           service::sql::DatabaseEncryptionKey(
               std::make_shared<platform::credentials::MemoryCredentialStore>()),
           false, kv_blocking.get_executor()) {}

  template <class T>
  T await(asio::awaitable<T> task) {
    return runtime::block_on(callers.get_executor(), std::move(task));
  }

  fs::path dir;
  runtime::Runtime runtime{runtime::RuntimeOptions{2, 2}};
  asio::thread_pool callers{2};
  asio::thread_pool blocking{2};
  asio::thread_pool kv_blocking{1};
  service::kv_store::KvDatabase kv;
  std::optional<KvTable> settings;
  std::optional<KvTable> variables;
  std::shared_ptr<service::sql::Pool> pool;
  std::shared_ptr<rcm::StoredTextManifestStore> manifest =
      std::make_shared<rcm::StoredTextManifestStore>();
  std::optional<engine::KvEngineSettings> settings_reader;
  ToolPaths tools;
  features::frontend_events::FakeFrontendEvents frontend_events;
  engine::EngineReplTable repl;
  engine::Engine engine;
  engine::ExecutorEventReceiver notices;
  // After the manifest store: their copies of the stores go first.
  std::optional<features::ext::storage_variables::Storage> variables_store;
  std::optional<features::ext::storage::Storage> extension_store;
  std::optional<engine::EngineContext> context;
  std::atomic<std::size_t> trace_commits{0};
};

EngineHarness::EngineHarness(std::unique_ptr<State> state) : state_(std::move(state)) {}

EngineHarness::~EngineHarness() {
  if (state_->pool) state_->await(state_->pool->close());
}

Result<std::unique_ptr<EngineHarness>> EngineHarness::create(fs::path dir, bool trace_writer) {
  fs::create_directories(dir);
  auto state = std::make_unique<State>(dir);
  State& s = *state;

  service::sql::ConnectOptions o;
  o.path = (dir / "extensions.db").string();
  o.create_if_missing = true;
  o.key = std::string(64, 'k');
  // As the application opens its extensions database: WAL with NORMAL syncs.
  o.synchronous = "NORMAL";
  auto pool = s.await(service::sql::Pool::connect(o, {}, s.blocking.get_executor()));
  if (!pool) return fail(std::move(pool).error());
  s.pool = *pool;
  auto created = s.await(s.pool->run<void>([](service::sql::Connection& c) -> Result<void> {
    TW_TRY(c.execute_batch(std::string(features::ext::sql::kCreateDebugTracesTable)));
    TW_TRY(c.execute_batch(std::string(features::ext::sql::kCreateJobsHistoryTable)));
    // What the table held of the job when its history row arrived.
    return c.execute_batch(
        "CREATE TABLE traces_at_history (job_id TEXT, traces INTEGER);"
        "CREATE TRIGGER count_traces AFTER INSERT ON jobs_history BEGIN "
        "INSERT INTO traces_at_history SELECT NEW.id, count(*) FROM debug_traces "
        "WHERE job_id = NEW.id; END;");
  }));
  if (!created) return fail(std::move(created).error());

  auto settings = service::kv_store::kv_store_table_new(s.kv, "user_settings");
  if (!settings) return fail(std::move(settings).error());
  auto variables = service::kv_store::kv_store_table_new(s.kv, "cli_extensions_variables");
  if (!variables) return fail(std::move(variables).error());
  auto extensions = service::kv_store::kv_store_table_new(s.kv, "extensions");
  if (!extensions) return fail(std::move(extensions).error());
  auto remote_state = service::kv_store::kv_store_table_new(s.kv, "extensions_remote_state");
  if (!remote_state) return fail(std::move(remote_state).error());
  auto publishers = service::kv_store::kv_store_table_new(s.kv, "extensions_publishers");
  if (!publishers) return fail(std::move(publishers).error());
  auto manifest_store = rcm::storage::remote_config_manifest_store_new(
      s.kv, "remote_config_manifest", zodovud::config_change::Mediator(s.runtime.executor()),
      nullptr);
  if (!manifest_store) return fail(std::move(manifest_store).error());
  auto user_settings = features::usersettings::storage::user_settings_store_new(
      s.kv, "user_settings", *manifest_store);
  if (!user_settings) return fail(std::move(user_settings).error());
  s.settings = *settings;
  s.variables = *variables;
  s.variables_store.emplace(*variables);
  s.extension_store.emplace(
      *extensions, *remote_state, features::ext::storage_publishers::Storage(*publishers),
      *s.variables_store, *user_settings, features::ext::storage_js::Storage(*s.manifest));
  for (const KvTable& table : {*settings, *variables, *extensions, *remote_state, *publishers}) {
    auto made = s.await(service::kv_store::kv_store_create_table(table));
    if (!made) return fail(std::move(made).error());
  }

  engine::TraceDatabase database;
  database.get_pool = [pool = s.pool]() -> Result<std::shared_ptr<service::sql::Pool>> {
    return pool;
  };
  if (trace_writer) {
    engine::TraceWriterOptions options;
    options.on_batch = [&s](std::size_t, bool committed) {
      if (committed) ++s.trace_commits;
    };
    database.writer = engine::TraceWriter::start(database.get_pool, {}, s.blocking.get_executor(),
                                                 std::move(options));
  }
  auto channel = engine::engine_notifier_channel();
  s.notices = std::move(channel.receiver);
  s.engine = engine::engine_new(std::move(channel.notifier), std::move(database));
  s.settings_reader.emplace(*s.settings);
  platform::shell::PathResolverRoots roots;
  roots.identifier = "com.tarnwhistle";
  roots.data_home = dir / "data";
  s.context.emplace(
      engine::EngineContext{.engine = s.engine,
                            .runtime = s.runtime,
                            .resolver = platform::shell::PathResolver(roots),
                            .settings = *s.settings_reader,
                            .variables = *s.variables_store,
                            .extensions = *s.extension_store,
                            .manifest = *s.manifest,
                            .script_storage = features::ext::storage_js::Storage(*s.manifest),
                            .tools = s.tools,
                            .frontend_events = s.frontend_events,
                            .repl = s.repl,
                            .os_version = [] { return std::optional<std::string>("6.1.0"); }});

  std::unique_ptr<EngineHarness> harness(new EngineHarness(std::move(state)));
  TW_TRY(harness->store_manifest());
  return harness;
}

Result<void> EngineHarness::store_variable(std::string_view extension_name,
                                           std::string_view variable, std::string_view value) {
  return state_->await(service::kv_store::kv_store_set_text(
      *state_->variables, fmt::format("value-{}-{}", extension_name, variable),
      stored_variable_entity(extension_name, variable, value)));
}

void EngineHarness::set_tool_path(std::string name, std::string path) {
  state_->tools.paths[std::move(name)] = std::move(path);
}

Result<void> EngineHarness::store_setting(std::string_view key, std::string_view json) {
  return state_->await(
      service::kv_store::kv_store_set_text(*state_->settings, std::string(key), std::string(json)));
}

Result<void> EngineHarness::store_manifest(const std::map<std::string, std::string>& members) {
  std::map<std::string, std::string> all = members;
  all.emplace("js_platform", wire::write_json(zodovud::js::testing::test_platform_tools()));
  auto manifest = rcm::remote_config_manifest_from_json5(rcm::testing::manifest_text(all));
  if (!manifest) return fail(std::move(manifest).error());
  state_->manifest->set_text(wire::write_json(*manifest));
  return {};
}

Result<void> EngineHarness::run_job(const engine::JobParams& job,
                                    const engine::Extension& extension) {
  engine::engine_jobs_insert(state_->engine, job.id,
                             engine::JobPending{job.id, job.input_file_path});
  StandInMediaFiles media_files(job);
  engine::EngineJobSteps steps(*state_->context, media_files);
  runtime::block_on(state_->runtime.executor(),
                    engine::media_file_job_task(steps.job_run(), job, extension));
  // Drop the notices so that a long run does not pile them up.
  while (state_->notices.try_receive().status == ReceiveStatus::kValue) {
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (engine::js_extension_forwarders_running() != 0) {
    if (std::chrono::steady_clock::now() > deadline)
      return fail("e2e-forwarders-still-running job=" + job.id);
    std::this_thread::yield();
  }
  state_->await(engine::debug_trace_flush(state_->engine.database));
  return {};
}

std::optional<engine::Job> EngineHarness::job_state(const std::string& job_id) {
  return engine::engine_jobs_get(state_->engine, job_id);
}

Result<std::vector<engine::DebugTrace>> EngineHarness::traces(const std::string& job_id) {
  // By row id: rows written within one millisecond would sort by their random ids otherwise.
  static constexpr std::string_view kInWrittenOrder = R"(WITH
  input(job_id, type_filters, level_filters, after_timestamp, after_id) AS (VALUES (?, ?, ?, ?, ?))
SELECT dt.* FROM input AS i CROSS JOIN debug_traces AS dt WHERE dt.job_id = i.job_id
ORDER BY dt.rowid)";
  features::ext::sql::DebugTracesForJobQuery query;
  query.job_id = job_id;
  return state_->await(
      state_->pool->run<std::vector<engine::DebugTrace>>([&query](service::sql::Connection& c) {
        return features::ext::sql::debug_traces_select_for_job(c, query, kInWrittenOrder);
      }));
}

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

Result<std::vector<HistoryRow>> EngineHarness::history(const std::string& job_id) {
  auto rows = state_->await(state_->pool->fetch_all(
      service::sql::Query("SELECT status, media_presets_override, output_file_path, "
                          "output_file_size_bytes FROM jobs_history WHERE id = ?")
          .bind(job_id)));
  if (!rows) return fail(std::move(rows).error());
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

Result<std::int64_t> EngineHarness::traces_at_history(const std::string& job_id) {
  auto row = state_->await(state_->pool->fetch_one(
      service::sql::Query("SELECT traces FROM traces_at_history WHERE job_id = ?").bind(job_id)));
  if (!row) return fail(std::move(row).error());
  if (const auto* n = std::get_if<std::int64_t>(&row->at(0))) return *n;
  return fail("e2e-traces-at-history-not-a-number");
}

std::size_t EngineHarness::trace_commits() const {
  return state_->trace_commits.load();
}

std::vector<double> job_progress_series(const std::vector<engine::InnerEvent>& events) {
  std::vector<double> out;
  for (const engine::InnerEvent& e : events) {
    const auto* updated =
        std::get_if<engine::event::JobUpdated>(&static_cast<const engine::InnerEvent::variant&>(e));
    if (!updated) continue;
    const auto* running =
        std::get_if<engine::JobRunning>(&static_cast<const engine::Job::variant&>(updated->job));
    if (!running) continue;
    if (const auto* p = std::get_if<engine::JobProgressDeterminate>(&running->progress))
      out.push_back(p->percentage);
  }
  return out;
}

}  // namespace tw::testing::e2e
