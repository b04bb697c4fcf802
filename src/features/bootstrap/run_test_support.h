// Test support for the run, the reconcile and the command: a bootstrapper registered in a running
// headless application whose front-end calls reach the program's command table, its stages
// scripted around the program's own, a tool served by a loopback content server, and the
// recording report and analytics sinks.
//
//   RunFixture t;
//   t.serve_tool("ffmpeg");
//   auto stored = t.call("feature_bootstrap_initialise");
//   ASSERT_TRUE(t.wait_idle());
#pragma once

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/media_events.h"
#include "features/analytics/report.h"
#include "features/bootstrap/delegate_critical.h"
#include "features/bootstrap/run.h"
#include "features/bootstrap/stages.h"
#include "features/bootstrap/test_support.h"
#include "features/deps/download_metadata.h"
#include "features/deps/force_download.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "platform/shell/shell_testing.h"
#include "support/content_server.h"
#include "support/signing_key.h"
#include "support/wait_until.h"
#include "support/zip_writer.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::features::bootstrap::testing {

// Closed, it holds every stage that waits on it until it is opened.
class Gate {
 public:
  void close() { open_->store(false); }
  void open() { open_->store(true); }
  boost::asio::awaitable<void> pass() const {
    auto open = open_;
    while (!open->load()) {
      boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor,
                                     std::chrono::milliseconds(5));
      co_await tick.async_wait(boost::asio::use_awaitable);
    }
  }

 private:
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
};

// One call of a stage, with the bootstrapper's flags as the stage found them.
struct StageCall {
  std::string stage;  // "critical", "validate", "download"
  bool emit_statuses = false;
  bool is_after_download = false;
  bool running = false;
  bool reconciling = false;
  // The `type` of the bootstrapper's last status when the stage began; empty for none.
  std::string last_status_type;
};

// A node of the program's graph that answers without doing anything.
class AnsweringNode final : public FeatureInitialiser {
 public:
  AnsweringNode(InitFeature id, std::vector<InitFeature> dependencies, bool fails)
      : id_(id), dependencies_(std::move(dependencies)), fails_(fails) {}
  InitFeature id() const override { return id_; }
  std::vector<InitFeature> dependencies() const override { return dependencies_; }
  boost::asio::awaitable<Result<bool>> init(std::shared_ptr<platform::shell::App>) override {
    if (fails_) co_return fail("node-failed");
    co_return true;
  }

 private:
  InitFeature id_;
  std::vector<InitFeature> dependencies_;
  bool fails_;
};

// The program's tool stages, recorded, behind gates and with injected throws; the critical stage
// runs the program's graph of nine nodes, each answering true unless it is `failing`, or running
// for real when `real` holds services for it.
class ScriptedStages final : public BootstrapStages {
 public:
  boost::asio::awaitable<BootstrapResultMap> critical(Bootstrapper b) const override {
    record(b, {"critical", false, false});
    co_await critical_gate.pass();
    FeatureInitialisers nodes;
    for (auto& node : critical_feature_initialisers(real_services())) {
      if (real_ids().contains(node->id())) {
        nodes.push_back(std::move(node));
        continue;
      }
      nodes.push_back(std::make_unique<AnsweringNode>(node->id(), node->dependencies(),
                                                      failing() == node->id()));
    }
    co_return co_await delegate_critical_run(b.app().lock(), std::move(nodes));
  }
  boost::asio::awaitable<DepsValidationOutcome> validate(Bootstrapper b, bool emit_statuses,
                                                         bool is_after_download) const override {
    record(b, {"validate", emit_statuses, is_after_download});
    co_await validate_gate.pass();
    if (throws_left->fetch_sub(1) > 0) throw std::runtime_error("stage thrown");
    co_return co_await BootstrapStages::validate(std::move(b), emit_statuses, is_after_download);
  }
  boost::asio::awaitable<DepsDownloadOutcome> download(Bootstrapper b,
                                                       deps::ValidationStatusMap statuses,
                                                       bool emit_statuses) const override {
    record(b, {"download", emit_statuses, false});
    co_return co_await BootstrapStages::download(std::move(b), std::move(statuses), emit_statuses);
  }

  void set_failing(std::optional<InitFeature> id) {
    std::lock_guard lock(mutex_);
    failing_ = id;
  }
  // Nodes 0 and 1 run for real over these services.
  void set_real(CriticalServices services) {
    std::lock_guard lock(mutex_);
    real_ = std::move(services);
  }
  // Drops the real services, whose stores hold the database pool: they must go before the run
  // time their timers belong to.
  void clear_real() {
    std::lock_guard lock(mutex_);
    real_.reset();
  }
  void throw_in_next_validations(int n) { throws_left->store(n); }
  std::vector<StageCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count(const std::string& stage) const {
    std::size_t n = 0;
    for (const auto& c : calls())
      if (c.stage == stage) ++n;
    return n;
  }

  Gate critical_gate;
  Gate validate_gate;

 private:
  void record(const Bootstrapper& b, StageCall call) const {
    call.running = b.is_running();
    call.reconciling = b.is_reconciling();
    if (auto last = b.last_status()) call.last_status_type = to_json_value(*last).at("type");
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::optional<InitFeature> failing() const {
    std::lock_guard lock(mutex_);
    return failing_;
  }
  CriticalServices real_services() const {
    std::lock_guard lock(mutex_);
    return real_ ? *real_ : CriticalServices{};
  }
  std::set<InitFeature> real_ids() const {
    std::lock_guard lock(mutex_);
    if (!real_) return {};
    return {InitFeature::feature_remote_config_manifest,
            InitFeature::feature_dependencies_metadata};
  }

  mutable std::mutex mutex_;
  mutable std::vector<StageCall> calls_;
  std::optional<InitFeature> failing_;
  std::optional<CriticalServices> real_;
  std::shared_ptr<std::atomic<int>> throws_left = std::make_shared<std::atomic<int>>(0);
};

inline constexpr char kToolScript[] = "#!/bin/sh\necho 'tool version 1'\n";

// A configuration whose manifest refresh fetches "/manifest.json" from `server`, once, and checks
// it against `key`.
inline zodovud::config::TarnwhistleConfig manifest_source_config(
    const tw::testing::ContentServer& server, const tw::testing::SigningKey& key) {
  zodovud::config::TarnwhistleConfig config;
  auto& rc = config.remote_config_manifest;
  rc.manifest_url = server.url("/manifest.json");
  rc.manifest_signature_url = server.url("/manifest.json.signature");
  rc.manifest_fallback_url = server.url("/fallback.json");
  rc.manifest_fallback_signature_url = server.url("/fallback.json.signature");
  rc.fetch_attempts = 1;
  config.remote_configs_signing_public_key = key.public_pem();
  return config;
}

// Serves a manifest whose tool section is `dependencies_sideloaded`, signed by `key`, with a
// signature ETag of its own.
inline void publish_manifest(tw::testing::ContentServer& server, const tw::testing::SigningKey& key,
                             const std::string& dependencies_sideloaded,
                             const std::string& signature_etag) {
  const std::string document = remote_config_manifest::testing::manifest_text(
      {{"dependencies_sideloaded", dependencies_sideloaded}});
  server.serve("/manifest.json", {.body = document, .etag = "\"doc\""});
  server.serve("/manifest.json.signature",
               {.body = key.sign_base64(document) + "\n", .etag = signature_etag});
}

class RunFixture {
 public:
  RunFixture()
      : f(BootstrapOptions{.status_hold = std::chrono::milliseconds(1), .stages = stages},
          commands::make_command_dispatcher(commands::build_command_registry(), binding)) {
    platform::shell::set_async_runtime(f.rt);
    binding->bind(f.app);
    running.emplace(f.app);
    if (!f.app->create_window({.label = "main"})) throw std::runtime_error("no main window");
    f.app->manage(registered);
    deps::testing::DepsFixture::check(f.run(deps::deps_metadata_store_init_table(f.metadata)));
    const auto probe = f.xdg.root() / "probe";
    std::ofstream(probe, std::ios::binary) << kToolScript;
    sha = *f.run(deps::deps_file_sha256(f.rt, probe.string()));
    server.serve("/tool.zip", {.body = tw::testing::zip_archive(
                                   {{.name = "bin/tool", .data = kToolScript},
                                    {.name = "LICENSES-ALL.md", .data = "Licence text\n"}})});
  }
  ~RunFixture() {
    wait_idle();
    running.reset();
    platform::shell::reset_async_runtime_for_tests();
  }

  // The JSON5 record of a tool fetched from `primary`, else `fallback`, on the content server.
  std::string tool_json5(const std::string& name, const std::string& primary = "/tool.zip",
                         const std::string& fallback = "/tool.zip") const {
    const auto quoted = [](const std::string& s) { return deps::testing::quoted(s); };
    return "{name: " + quoted(name) +
           ", description: \"A tool\", download_url: " + quoted(server.url(primary)) +
           ", download_fallback_url: " + quoted(server.url(fallback)) +
           ", download_sha256: " + quoted(sha) +
           ", archive_path: \"bin/tool\", healthcheck: {args: [\"-version\"], exit_code: 0, "
           "combined_output_regex: \"tool version\"}}";
  }
  // This platform's list with the one tool.
  void serve_tool(const std::string& name, const std::string& primary = "/tool.zip",
                  const std::string& fallback = "/tool.zip") {
    f.store_tools(deps::testing::platform_tools(tool_json5(name, primary, fallback)));
  }
  // Installs every listed tool, as an earlier run would have.
  void install_tools() {
    auto tools = f.run(deps::deps_provider_get_dependencies(f.provider));
    if (!tools) throw std::runtime_error(tools.error().full_text());
    auto [tx, rx] = deps::deps_download_status_channel();
    { auto gone = std::move(rx); }  // nobody listens: every send fails at once
    auto done =
        f.run(deps::deps_downloader_force_download(*f.downloader, *tools, {}, std::move(tx)));
    if (!done) throw std::runtime_error(done.error().full_text());
  }
  std::filesystem::path executable(const std::string& name) const {
    return std::filesystem::path(f.data_dir()) / "dependencies_executable" / name / "bin/tool";
  }

  Result<nlohmann::json> call(const std::string& command,
                              nlohmann::json args = nlohmann::json::object()) {
    auto answer = f.app->invoke("main", command, std::move(args));
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      throw std::runtime_error(command + " did not answer");
    return answer.get();
  }
  std::future<Result<nlohmann::json>> call_async(const std::string& command) {
    return f.app->invoke("main", command, nlohmann::json::object());
  }
  bool wait_idle() {
    return tw::testing::wait_until(
        [&] { return !f.bootstrapper.is_running() && !f.bootstrapper.is_reconciling(); });
  }
  // The stored result; none without a row.
  std::optional<bool> stored() {
    auto text =
        f.run(service::kv_store::kv_store_get_text(f.store.table(), kValidationResultCachedKey));
    if (!text) throw std::runtime_error(text.error().full_text());
    if (!*text) return std::nullopt;
    return **text == "true";
  }
  void set_stored(bool value) {
    deps::testing::DepsFixture::check(f.run(bootstrap_store_init_table(f.store)));
    deps::testing::DepsFixture::check(f.run(service::kv_store::kv_store_set_text(
        f.store.table(), kValidationResultCachedKey, value ? "true" : "false")));
  }
  // The `type` of every status sent, oldest first.
  std::vector<std::string> status_types() const {
    std::vector<std::string> out;
    for (const auto& s : f.statuses_sent())
      out.push_back(s.at("type"));
    return out;
  }
  std::vector<analytics::AnalyticsEventKind> event_kinds() const {
    std::vector<analytics::AnalyticsEventKind> out;
    for (const auto& e : events.events())
      out.push_back(analytics::analytics_event_kind(e));
    return out;
  }
  template <class E>
  std::vector<E> events_of() const {
    std::vector<E> out;
    for (const auto& e : events.events())
      if (auto* found = std::get_if<E>(&e)) out.push_back(*found);
    return out;
  }
  std::vector<analytics::NonFatalReport> reports_of(const std::string& key) const {
    std::vector<analytics::NonFatalReport> out;
    for (const auto& r : reports.reports())
      if (r.key == key) out.push_back(r);
    return out;
  }

  analytics::ScopedRecordingReports reports;
  analytics::ScopedRecordingEvents events;
  tw::testing::ContentServer server;
  std::shared_ptr<ScriptedStages> stages = std::make_shared<ScriptedStages>();
  std::shared_ptr<commands::AppBinding> binding = std::make_shared<commands::AppBinding>();
  BootstrapFixture f;
  // What the command looks up; a test may point it at another bootstrapper.
  std::shared_ptr<Bootstrapper> registered = std::make_shared<Bootstrapper>(f.bootstrapper);
  std::optional<platform::shell::RunningApp> running;
  std::string sha;
};

}  // namespace tw::features::bootstrap::testing
