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
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "features/ext/engine/context_test_support.h"
#include "features/ext/engine/debug_traces_writer.h"
#include "features/ext/engine/engine_context.h"
#include "features/ext/engine/job_steps.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/engine/repl_job_table.h"
#include "features/ext/storage/storage.h"
#include "features/ext/storage_publishers/storage.h"
#include "features/ext/storage_variables/storage.h"
#include "features/frontend_events/frontend_events_testing.h"
#include "features/mf/handler_media_files.h"
#include "features/mf/handler_test_support.h"
#include "features/mf/trace_database_test_support.h"
#include "features/mf/trigger/trigger.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "features/usersettings/storage.h"
#include "utils/wire/writer.h"
#include "zodovud/js/js_test_support.h"

namespace tw::features::mf::testing {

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

// The reasons of a `JobCancelled` trace's chain, outermost first (the first cause of each).
inline std::vector<std::string> cancel_reason_chain(const nlohmann::json& reason) {
  std::vector<std::string> out;
  const nlohmann::json* r = &reason;
  for (;;) {
    out.push_back(r->at("reason").get<std::string>());
    if (!r->contains("causes") || r->at("causes").empty()) return out;
    r = &r->at("causes").at(0);
  }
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
  explicit StartFixture(bool trace_writer = false, platform::shell::InvokeHandler invoke = nullptr,
                        std::string ffmpeg = "/usr/bin/ffmpeg", PopoverFactory popover = nullptr,
                        StoreFixture::AppConfigure configure = nullptr)
      : HandlerFixture(trace_database(trace_writer), std::move(invoke), std::move(ffmpeg),
                       std::move(popover), std::move(configure)) {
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
        engine::EngineContext{.engine = handler_->engine_state,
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
    steps_ = std::make_shared<engine::EngineJobSteps>(*context_, *media_files_);
    media_files_handler_bind_engine_steps(*handler_, steps_);
  }
  ~StartFixture() {
    wait_jobs_settled();
    media_files_handler_bind_engine_steps(*handler_, nullptr);
    // A job task holds the steps to its last statement, which can come after its job reads as
    // settled (a test may write a job's end itself): the tables it still writes are members here.
    (void)wait_until([&] { return steps_.use_count() == 1; }, std::chrono::seconds(60));
    wait_emission_built(*handler_);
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
    return engine::engine_jobs_get(handler_->engine_state, id);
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
      if (engine::engine_jobs_count_busy(handler_->engine_state) == 0 &&
          engine::js_extension_forwarders_running() == 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run(engine::debug_trace_flush(handler_->engine_state.database));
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
  // The handler reaches them weakly; a job holds them while it runs.
  std::shared_ptr<engine::EngineJobSteps> steps_;
};

}  // namespace tw::features::mf::testing

namespace tw::features::mf::testing::trigger_test {

// Two installed extensions, one for videos and one for images.
inline const std::string kVideoA = test_extension_code("video-a", "video", {"mp4"});
inline const std::string kImageA = test_extension_code("image-a", "image", {"png"});

// The start fixture with the two extensions installed and the selected saved preset writing into
// a folder of its own, with what the tests read of the jobs' traces.
class TriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = (f.f_.xdg.data() / "out").string();
    f.f_.put(StoreFixture::key("a", "output_directory"),
             nlohmann::json{{"type", "custom"}, {"directory", out_}}.dump());
    f.install(extension_record("video-a", MediaType::video, kVideoA));
    f.install(extension_record("image-a", MediaType::image, kImageA));
  }

  // Whether the job's task ran: its JobStarted trace was written.
  bool started(const std::string& id) { return !f.traces_of(id, "JobStarted").empty(); }
  std::optional<std::string> started_extension(const std::string& id) {
    auto rows = f.traces_of(id, "JobStarted");
    return rows.empty() ? std::nullopt : rows.front().extension_name;
  }
  nlohmann::json started_params(const std::string& id) {
    auto rows = f.traces_of(id, "JobStarted");
    return rows.empty() ? nlohmann::json() : rows.front().event.at("params");
  }
  std::vector<std::string> reports() { return f.f_.reports.keys(); }
  // The run failed preparing the extensions, and the accepted file's job went with its reason.
  void expect_run_failed_preparing(const std::string& id, const Result<void>& r) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "getting-extensions-mapped");
    EXPECT_FALSE(f.job(id).has_value());
    const auto cancelled = f.traces_of(id, "JobCancelled");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].event["reason"]["reason"], kEnqueueJobsErrorReason);
    EXPECT_EQ(cancelled[0].event["reason"]["error"], r.error().debug_text());
  }

  // Twenty queued videos with no place, more than a run checks itself whatever they passed
  // between runs, so that the files tracked after them are checked between runs.
  void track_videos_that_wait() {
    f.concurrency(MediaType::video, 0);
    for (int i = 0; i < 20; ++i)
      f.track(fmt::format("file_a{:02}", i), f.input(fmt::format("{:02}.mp4", i)));
  }
  // A run, and the checks of the files it left queued.
  bool run_and_checks_after() {
    return f.schedule(false) &&
           wait_until([&] { return media_files_trigger_checks_ahead_done(*f.handler_); });
  }

  StartFixture f;
  std::string out_;
};

}  // namespace tw::features::mf::testing::trigger_test
