// Test support for starting media-file jobs: the handler fixture's real handler over an engine
// whose traces and job history go to a real extensions database, the engine's context over the
// same key-value database (user settings, extension variables, the extension store) and the
// stored manifest (predefined presets and the scripts' platform tools), and the engine's real job
// steps bound over the handler. Extensions are installed into the store from module code.
//
//   StartFixture f;
//   f.install(extension_record("video-a", MediaType::video, code));
//   f.track("file_1", f.input("a.mp4"));
//   auto r = f.trigger();
//   f.wait_jobs_settled();
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "features/ext/engine/context_test_support.h"
#include "features/ext/engine/debug_traces_writer.h"
#include "features/ext/engine/engine_context.h"
#include "features/ext/engine/job_steps.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/engine/repl_job_table.h"
#include "features/ext/sql/debug_traces_table.h"
#include "features/ext/sql/jobs_history_table.h"
#include "features/ext/storage/storage.h"
#include "features/ext/storage_publishers/storage.h"
#include "features/ext/storage_variables/storage.h"
#include "features/frontend_events/frontend_events_testing.h"
#include "features/mf/handler_media_files.h"
#include "features/mf/handler_test_support.h"
#include "features/mf/trigger/trigger.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "features/usersettings/storage.h"
#include "service/sql/pool.h"
#include "utils/wire/writer.h"
#include "zodovud/js/js_test_support.h"

namespace tw::features::mf::testing {

// The extensions database with the tables a job writes, opened before the handler is built.
class TraceDatabaseHolder {
 public:
  TraceDatabaseHolder() {
    service::sql::ConnectOptions o;
    o.path = (dir_.path() / "extensions.db").string();
    o.create_if_missing = true;
    o.key = std::string(64, 'k');
    auto pool = runtime::block_on(callers_.get_executor(),
                                  service::sql::Pool::connect(o, {}, blocking_.get_executor()));
    if (!pool) throw std::runtime_error(pool.error().full_text());
    pool_ = *pool;
    auto created = runtime::block_on(
        callers_.get_executor(), pool_->run<void>([](service::sql::Connection& c) -> Result<void> {
          TW_TRY(c.execute_batch(std::string(ext::sql::kCreateDebugTracesTable)));
          return c.execute_batch(std::string(ext::sql::kCreateJobsHistoryTable));
        }));
    if (!created) throw std::runtime_error(created.error().full_text());
  }
  ~TraceDatabaseHolder() { runtime::block_on(callers_.get_executor(), pool_->close()); }

  // `writer`: traces go through a group-commit writer, whose commits are counted; otherwise each
  // insert is its own awaited transaction.
  engine::TraceDatabase trace_database(bool writer = false) {
    engine::TraceDatabase database;
    database.get_pool = [pool = pool_]() -> Result<std::shared_ptr<service::sql::Pool>> {
      return pool;
    };
    if (writer) {
      engine::TraceWriterOptions options;
      options.on_batch = [commits = trace_commits_](std::size_t, bool committed) {
        if (committed) ++*commits;
      };
      database.writer = engine::TraceWriter::start(database.get_pool, {}, blocking_.get_executor(),
                                                   std::move(options));
    }
    return database;
  }
  const std::shared_ptr<service::sql::Pool>& pool() const { return pool_; }
  std::size_t trace_commits() const { return trace_commits_->load(); }
  template <class T>
  T await_db(boost::asio::awaitable<T> task) {
    return runtime::block_on(callers_.get_executor(), std::move(task));
  }

  struct TraceRow {
    std::optional<std::string> extension_name;
    nlohmann::json event;
  };
  // The job's traces in written order.
  std::vector<TraceRow> trace_rows(const std::string& job_id) {
    auto rows = runtime::block_on(
        callers_.get_executor(),
        pool_->fetch_all(service::sql::Query("SELECT extension_name, event FROM debug_traces "
                                             "WHERE job_id = ? ORDER BY rowid")
                             .bind(job_id)));
    if (!rows) throw std::runtime_error(rows.error().full_text());
    std::vector<TraceRow> out;
    for (const auto& row : *rows) {
      TraceRow r;
      if (const auto* name = std::get_if<std::string>(&row.at(0))) r.extension_name = *name;
      if (const auto* text = std::get_if<std::string>(&row.at(1)))
        r.event = nlohmann::json::parse(*text);
      out.push_back(std::move(r));
    }
    return out;
  }
  std::vector<std::string> trace_types(const std::string& job_id) {
    std::vector<std::string> out;
    for (const TraceRow& r : trace_rows(job_id))
      out.push_back(r.event.value("type", ""));
    return out;
  }
  // The traces of one type.
  std::vector<TraceRow> traces_of(const std::string& job_id, std::string_view type) {
    std::vector<TraceRow> out;
    for (TraceRow& r : trace_rows(job_id))
      if (r.event.value("type", "") == type) out.push_back(std::move(r));
    return out;
  }

 private:
  service::sql::testing::TempDir dir_{"mf-start"};
  boost::asio::thread_pool callers_{1};
  boost::asio::thread_pool blocking_{2};
  std::shared_ptr<service::sql::Pool> pool_;
  std::shared_ptr<std::atomic<std::size_t>> trace_commits_ =
      std::make_shared<std::atomic<std::size_t>>(0);
};

// A module with the hooks a job calls: it supports the input extensions it is given, refuses to
// answer for inputs whose name contains "boom", and fails its stages (so that a started job ends
// at once) unless `stages` is given.
inline std::string test_extension_code(std::string name, std::string media_type,
                                       std::vector<std::string> extensions,
                                       std::string variables = "{}") {
  std::string list;
  for (const auto& e : extensions)
    list += (list.empty() ? "\"" : ", \"") + e + "\"";
  return "export default {\n"
         "  extensionMetadata() { return {name: \"" +
         name + "\", version: 1, description: \"test\", supportedMediaType: \"" + media_type +
         "\"}; },\n"
         "  extensionVariables() { return " +
         variables +
         "; },\n"
         "  checkExtensionSupportsFile(c) {\n"
         "    if (c.filesParams.inputFilePath.includes(\"boom\")) throw new Error(\"check "
         "failed\");\n"
         "    return [" +
         list +
         "].includes(c.filesParams.inputFileExtension.toLowerCase());\n"
         "  },\n"
         "  prepareExecutables() { return {}; },\n"
         "  prepareStages() { throw new Error(\"test extension runs no stage\"); },\n"
         "};\n";
}

inline engine::Extension extension_record(std::string name, MediaType type, std::string code,
                                          ext::jsbridge::VariableSpecs variables = {}) {
  engine::Extension e;
  e.kind = ext::storage::ExtensionKind::external;
  e.supported_media_type = type;
  e.version = 1;
  e.name = std::move(name);
  e.description = "test";
  e.code_js = std::move(code);
  e.variables = std::move(variables);
  return e;
}

class StartFixture : public TraceDatabaseHolder, public HandlerFixture {
 public:
  explicit StartFixture(bool trace_writer = false) : HandlerFixture(trace_database(trace_writer)) {
    manifest_text_ = {
        {"predefined_presets", mediapresets::testing::kPredefinedV1},
        {"js_platform", wire::write_json(zodovud::js::testing::test_platform_tools())}};
    store_manifest();
    for (const auto& table : {settings_, variables_, extensions_, remote_state_, publishers_})
      StoreFixture::check(run(service::kv_store::kv_store_create_table(table)));
    extension_store_.emplace(
        extensions_, remote_state_, ext::storage_publishers::Storage(publishers_), variables_store_,
        handler_->user_settings_storage, ext::storage_js::Storage(f_.manifest));
    context_.emplace(
        engine::EngineContext{.engine = handler_->executor,
                              .runtime = f_.rt,
                              .resolver = f_.app->path_resolver(),
                              .settings = settings_reader_,
                              .variables = variables_store_,
                              .extensions = *extension_store_,
                              .manifest = f_.manifest,
                              .script_storage = ext::storage_js::Storage(f_.manifest),
                              .tools = tools_,
                              .frontend_events = front_end_,
                              .repl = repl_,
                              .os_version = [] { return std::optional<std::string>("6.1.0"); }});
    media_files_ = std::make_shared<HandlerMediaFiles>(handler_);
    media_files_handler_bind_engine_steps(
        *handler_, std::make_shared<engine::EngineJobSteps>(*context_, *media_files_));
  }
  ~StartFixture() {
    wait_jobs_settled();
    media_files_handler_bind_engine_steps(*handler_, nullptr);
  }

  // The stored manifest with `members` (JSON5 texts) over the fixture's own.
  void store_manifest(const std::map<std::string, std::string>& members = {}) {
    auto all = members;
    all.insert(manifest_text_.begin(), manifest_text_.end());
    auto m = remote_config_manifest::remote_config_manifest_from_json5(
        remote_config_manifest::testing::manifest_text(all));
    if (!m) throw std::runtime_error(m.error().full_text());
    StoreFixture::check(run(service::kv_store::kv_store_set_text(
        f_.manifest.table(), remote_config_manifest::kManifestKey, wire::write_json(*m))));
  }
  void install(engine::Extension extension) {
    StoreFixture::check(
        run(ext::storage::ext_store_upsert_extension(*extension_store_, extension)));
  }
  void setting(const std::string& key, const std::string& json) {
    StoreFixture::check(run(service::kv_store::kv_store_set_text(settings_, key, json)));
  }
  void concurrency(MediaType type, std::uint64_t jobs) {
    setting(usersettings::concurrent_jobs_key(type), std::to_string(jobs));
  }
  std::uint64_t counter() {
    return run(usersettings::storage::usersettings_get_output_file_counter(
        handler_->user_settings_storage));
  }

  // A file of `bytes` bytes under the test's input folder.
  std::string input(const std::string& name, std::size_t bytes = 4) {
    const fs::path dir = f_.xdg.data() / "inputs";
    fs::create_directories(dir);
    const fs::path path = dir / name;
    std::ofstream(path) << std::string(bytes, 'x');
    return path.string();
  }
  void track(std::string id, std::string path, MediaType type = MediaType::video,
             common::MediaFileSource from = source::AppMenu{}) {
    MediaFile f = file(std::move(id), std::move(path), std::move(from));
    f.media_type = type;
    insert(std::move(f));
  }

  Result<void> trigger(bool forward_failure = false) {
    return run(media_files_handler_trigger(
        *handler_, common::trigger_source::WebBottomBarCompressButton{}, forward_failure));
  }
  Result<void> schedule(bool force) { return run(media_files_trigger_execution(*handler_, force)); }

  std::optional<engine::Job> job(const std::string& id) {
    return engine::engine_jobs_get(handler_->executor, id);
  }
  template <class S>
  bool job_is(const std::string& id) {
    const auto j = job(id);
    return j && std::holds_alternative<S>(static_cast<const engine::Job::variant&>(*j));
  }
  // The job's error text; empty when it is not in Error.
  std::string job_error(const std::string& id) {
    const auto j = job(id);
    if (!j) return "";
    const auto* e = std::get_if<engine::JobError>(&static_cast<const engine::Job::variant&>(*j));
    return e ? e->error : "";
  }
  std::optional<engine::JobErrorKind> job_error_kind(const std::string& id) {
    const auto j = job(id);
    if (!j) return std::nullopt;
    const auto* e = std::get_if<engine::JobError>(&static_cast<const engine::Job::variant&>(*j));
    return e ? e->error_kind : std::nullopt;
  }

  // Waits until no job is Pending or Running and every script forwarder has ended.
  void wait_jobs_settled() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (engine::engine_jobs_count_busy(handler_->executor) == 0 &&
          engine::js_extension_forwarders_running() == 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run(engine::debug_trace_flush(handler_->executor.database));
  }

  std::map<std::string, std::string> manifest_text_;
  engine::testing::FakeTools tools_;
  frontend_events::FakeFrontendEvents front_end_;
  engine::EngineReplTable repl_;
  service::kv_store::KvTable settings_ =
      *service::kv_store::kv_store_table_new(f_.db, "user_settings");
  service::kv_store::KvTable variables_ =
      *service::kv_store::kv_store_table_new(f_.db, "cli_extensions_variables");
  service::kv_store::KvTable extensions_ =
      *service::kv_store::kv_store_table_new(f_.db, "extensions");
  service::kv_store::KvTable remote_state_ =
      *service::kv_store::kv_store_table_new(f_.db, "extensions_remote_state");
  service::kv_store::KvTable publishers_ =
      *service::kv_store::kv_store_table_new(f_.db, "extensions_publishers");
  ext::storage_variables::Storage variables_store_{variables_};
  engine::KvEngineSettings settings_reader_{settings_};
  std::optional<ext::storage::Storage> extension_store_;
  std::optional<engine::EngineContext> context_;
  std::shared_ptr<HandlerMediaFiles> media_files_;
};

}  // namespace tw::features::mf::testing
