// The feature stores' stretch of the setup hook: what it registers, what the copies share, how a
// refused table name ends it, and the analytics client with its two tasks.
#include "zodovud/init/app_setup.h"

#include "features/about/storage.h"
#include "features/analytics/client.h"
#include "features/analytics/client_tasks.h"
#include "features/analytics/main_window_status.h"
#include "features/analytics/media_presets_case.h"
#include "features/analytics/report.h"
#include "features/analytics/storage.h"
#include "features/bootstrap/storage.h"
#include "features/deps/metadata_storage.h"
#include "features/deps/storage.h"
#include "features/ext/storage/storage.h"
#include "features/ext/storage_js/storage.h"
#include "features/ext/storage_publishers/storage.h"
#include "features/ext/storage_variables/storage.h"
#include "features/l10n/localiser.h"
#include "features/mediapresets/preset_editor_commands.h"
#include "features/mediapresets/storage.h"
#include "features/predefinedpresets/storage.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "features/shareddata/writer.h"
#include "features/software_update/handler.h"
#include "features/software_update/runtime_state.h"
#include "features/software_update/storage.h"
#include "features/usersettings/storage.h"
#include "features/watchdirectories/storage.h"
#include "service/http/curl_http_client.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "support/log_capture.h"
#include "utils/wire/wire.h"
#include "zodovud/config/mappings.h"
#include "zodovud/init/app_setup_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace tw::zodovud::init {
namespace {

namespace analytics = features::analytics;
namespace kv = service::kv_store;
namespace manifest = features::remote_config_manifest;
using analytics::ScopedRecordingReports;
using testing::AppSetupTest;
using ::testing::HasSubstr;
using ::testing::Not;

using Probe = std::function<bool(const shell::App&)>;
template <class T>
Probe registered() {
  return [](const shell::App& app) { return app.try_state<T>() != nullptr; };
}

// The types of the feature steps, in the order the hook registers them.
std::vector<std::pair<const char*, Probe>> feature_step_probes() {
  return {
      {"remote-config manifest", registered<manifest::storage::Storage>()},
      {"analytics store", registered<analytics::storage::Storage>()},
      {"about store", registered<features::about::storage::Storage>()},
      {"user settings", registered<features::usersettings::storage::Storage>()},
      {"deps view", registered<features::deps::Storage>()},
      {"deps metadata", registered<features::deps::MetadataStorage>()},
      {"predefined presets", registered<features::predefinedpresets::storage::Storage>()},
      {"shared-data writer", registered<features::shareddata::Writer>()},
      {"media presets", registered<features::mediapresets::Storage>()},
      {"presets options", registered<features::mediapresets::PresetsOptionsStorage>()},
      {"watch directories", registered<features::watchdirectories::storage::Storage>()},
      {"ext publishers", registered<features::ext::storage_publishers::Storage>()},
      {"ext variables", registered<features::ext::storage_variables::Storage>()},
      {"ext scripts", registered<features::ext::storage_js::Storage>()},
      {"ext store", registered<features::ext::storage::Storage>()},
      {"bootstrapper store", registered<features::bootstrap::Storage>()},
      {"software-update store", registered<features::software_update::storage::Storage>()},
      {"software-update state",
       registered<features::software_update::runtime_state::RuntimeState>()},
      {"software-update handler", registered<features::software_update::handler::Handler>()},
      {"main-window status", registered<analytics::MainWindowStatus>()},
      {"analytics client", registered<analytics::client::AnalyticsClient>()},
      {"media-presets case", registered<analytics::MediaPresetsAnalyticsCase>()},
      {"localiser", registered<features::l10n::Localiser>()},
  };
}

template <class T>
T run(runtime::Runtime& rt, boost::asio::awaitable<T> task) {
  return runtime::block_on(rt.executor(), std::move(task));
}

TEST_F(AppSetupTest, EveryFeatureStepRegistersItsTypeAndCopiesShareTheDatabase) {
  ScopedRecordingReports reports;
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  for (const auto& [name, probe] : feature_step_probes())
    EXPECT_TRUE(probe(*app)) << name;
  EXPECT_EQ(app->state<analytics::MainWindowStatus>()->shown(), std::nullopt);

  // The database key, the key-value database and the user-settings table, as at start.
  initialise(app);
  ASSERT_TRUE(reports.keys().empty()) << reports.keys().front();

  namespace us = features::usersettings;
  const auto settings = *app->state<us::storage::Storage>();
  ASSERT_TRUE(run(rt_, us::storage::usersettings_set_output_file_counter(settings, 41)));
  const auto ext_store = *app->state<features::ext::storage::Storage>();
  EXPECT_EQ(run(rt_, us::storage::usersettings_get_output_file_counter(ext_store.user_settings())),
            41u);

  const auto manifest_store = *app->state<manifest::storage::Storage>();
  const auto deps = *app->state<features::deps::Storage>();
  const auto predefined = *app->state<features::predefinedpresets::storage::Storage>();
  const auto options = app->state<features::mediapresets::PresetsOptionsStorage>();
  const auto scripts = *app->state<features::ext::storage_js::Storage>();
  ASSERT_TRUE(run(rt_, kv::kv_store_create_table(manifest_store.table())));
  EXPECT_FALSE(run(rt_, features::deps::deps_storage_get_config(deps)));

  auto parsed = manifest::remote_config_manifest_from_json5(manifest::testing::manifest_text(
      {{"js_platform", R"({platform_tools_global_symbol: "platform", console_bridge_global_symbol:
          "__c", sleep_bridge_global_symbol: "__s", platform_tools_code: "export default 7;"})"}}));
  ASSERT_TRUE(parsed) << parsed.error().full_text();
  ASSERT_TRUE(run(rt_, kv::kv_store_set_text(manifest_store.table(), manifest::kManifestKey,
                                             wire::write_json(*parsed))));

  auto tools = run(rt_, features::deps::deps_storage_get_config(deps));
  ASSERT_TRUE(tools) << tools.error().full_text();
  ASSERT_EQ(tools->executables.size(), 1u);
  EXPECT_EQ(tools->executables[0].name, "ffmpeg");
  auto video = run(rt_, features::predefinedpresets::predefined_presets_get(
                            predefined, features::common::MediaType::video));
  ASSERT_TRUE(video) << video.error().full_text();
  EXPECT_EQ(*video, nlohmann::json::parse(R"({"quality":{"type":"low"}})"));
  auto presets_options =
      run(rt_, features::mediapresets::feature_mediapresets_get_media_presets_options(options));
  ASSERT_TRUE(presets_options) << presets_options.error().full_text();
  EXPECT_THAT(*presets_options, HasSubstr(R"("id":"quality")"));
  auto platform =
      run(rt_, features::ext::storage_js::js_storage_get_platform_tools_config(scripts));
  ASSERT_TRUE(platform) << platform.error().full_text();
  EXPECT_EQ(platform->platform_tools_code, "export default 7;");
}

// The built-in document with one [store] key given another value, read and mapped as at start.
// The fixture's configuration with `key` set to `value`.
Result<zodovud::config::TarnwhistleConfig> config_with(const std::string& origin,
                                                       const std::string& key,
                                                       const std::string& value) {
  std::string text = zodovud::config::testing::loopback_config_document(origin);
  const std::string prefix = "\n" + key + " = ";
  const auto at = text.find(prefix);
  if (at == std::string::npos) return fail("no key " + key);
  const auto end = text.find('\n', at + 1);
  text.replace(at, end - at, prefix + "'" + value + "'");
  auto raw = zodovud::config::read_config_document(text);
  if (!raw) return fail(std::move(raw).error());
  return zodovud::config::map_config_raw(std::move(*raw));
}

TEST_F(AppSetupTest, ARefusedTableNameEndsTheHookAtItsStepUnderTheStepsKey) {
  struct Row {
    const char* key;
    const char* failure;
    std::size_t step;  // index of the step's type in feature_step_probes()
  };
  const std::vector<Row> rows = {
      {"remote_config_manifest_table_name", "remote-config-manifest-store-init", 0},
      {"analytics_table_name", "analytics-store-init", 1},
      {"about_table_name", "about-store-init", 2},
      {"user_settings_table_name", "store-init-user-settings", 3},
      {"dependencies_metadata_table_name", "deps-metadata-store-init", 5},
      {"media_presets_table_name", "media-presets-store-init", 8},
      {"watch_directories_settings_table_name", "store-init-watch-directories-settings", 10},
      {"extensions_publishers_table_name", "store-init-cli-extensions-publishers-error", 11},
      {"extensions_variables_table_name", "store-init-cli-extensions-variables-error", 12},
      {"extensions_table_name", "store-init-cli-extensions-error", 14},
      {"extensions_remote_state_table_name", "store-init-cli-extensions-predefined-checksums-error",
       14},
      {"bootstrapper_table_name", "bootstrapper-store-init", 15},
      {"software_update_table_name", "software-update-store-init", 16},
  };
  const auto probes = feature_step_probes();
  for (const auto& row : rows) {
    for (const std::string name : {"1st", "_under", "Capital", "with-hyphen", ""}) {
      SCOPED_TRACE(std::string(row.key) + " = '" + name + "'");
      auto config = config_with(licences_server_.url(""), row.key, name);
      ASSERT_TRUE(config) << config.error().full_text();
      lib::reset_startup_checkpoint_registry_for_tests();
      lib::create_startup_checkpoint_registry();
      ScopedRecordingReports reports;
      auto app = build();

      auto r = app_setup(*app, *config);

      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain(),
                (std::vector<std::string>{row.failure, "kv-store-invalid-table-name " + name}));
      for (std::size_t i = 0; i < probes.size(); ++i)
        EXPECT_EQ(probes[i].second(*app), i < row.step) << probes[i].first;
      ASSERT_EQ(reports.keys(), (std::vector<std::string>{"init-app-error-service-locator"}));
      EXPECT_EQ(reports.reports()[0].causes, r.error().chain());
      EXPECT_TRUE(lib::startup_checkpoints()->contains("app-setup-before-service-locator"));
      EXPECT_FALSE(lib::startup_checkpoints()->contains("app-setup-after-service-locator"));
    }
  }
  // No initialisation task ran: it would have made the databases' folder.
  EXPECT_TRUE(fs::is_empty(xdg_.data()));
}

TEST_F(AppSetupTest, TheSharedDataFileLiesDirectlyInTheDataDirectoryAndIsNotCreated) {
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  const auto writer = app->state<features::shareddata::Writer>();
  EXPECT_EQ(writer->shared().path, (data_dir() / "tarnwhistle.json").string());
  // The presets store's sync is a copy of the registered writer: one shared record.
  auto& sync = app->state<features::mediapresets::Storage>()->shared_data();
  const auto* copy = dynamic_cast<features::shareddata::Writer*>(&sync);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(&copy->shared(), &writer->shared());
  // On a fresh data root the hook leaves everything as it was.
  EXPECT_TRUE(fs::is_empty(xdg_.data()));

  auto roots = shell::PathResolverRoots::from_environment("com.tarnwhistle.setup-test");
  roots.data_home.reset();
  auto unresolved = build(std::make_shared<shell::PathResolver>(roots));
  auto r = features::shareddata::shared_data_writer_new(*unresolved);
  ASSERT_FALSE(r);
  ASSERT_GE(r.error().chain().size(), 2u);
  EXPECT_EQ(r.error().chain()[0], "shared-data-file-path-resolve");
  EXPECT_EQ(r.error().chain()[1], "resolve-path-error path=\"tarnwhistle.json\"");
}

// Tasks that note, as the hook starts them, what the registry holds, and say when they ran.
class RecordingTasks final : public analytics::client::ClientTasks {
 public:
  explicit RecordingTasks(std::weak_ptr<shell::App> app) : app_(std::move(app)) {}

  boost::asio::awaitable<void> analytics_identify_with_retry(
      analytics::client::AnalyticsClient client) override {
    note("identify", client);
    return signal(identify_ran);
  }
  boost::asio::awaitable<void> analytics_send_pending_events(
      analytics::client::AnalyticsClient client) override {
    note("pending", client);
    return signal(pending_ran);
  }

  struct Start {
    std::string task;
    bool client_registered;
    bool status_registered;
    bool case_registered;
    const void* gate;
  };
  std::vector<Start> starts;
  std::promise<void> identify_ran;
  std::promise<void> pending_ran;

 private:
  void note(std::string task, const analytics::client::AnalyticsClient& client) {
    const auto app = app_.lock();
    starts.push_back({std::move(task),
                      app->try_state<analytics::client::AnalyticsClient>() != nullptr,
                      app->try_state<analytics::MainWindowStatus>() != nullptr,
                      app->try_state<analytics::MediaPresetsAnalyticsCase>() != nullptr,
                      &client.primary_direct_gate()});
  }
  static boost::asio::awaitable<void> signal(std::promise<void>& ran) {
    ran.set_value();
    co_return;
  }
  std::weak_ptr<shell::App> app_;
};

TEST_F(AppSetupTest, BothAnalyticsTasksStartBeforeTheClientIsRegisteredWithCopiesOfIt) {
  auto app = build();
  auto tasks = std::make_shared<RecordingTasks>(app);
  auto identify_ran = tasks->identify_ran.get_future();
  auto pending_ran = tasks->pending_ran.get_future();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false, .analytics_tasks = tasks}));
  EXPECT_EQ(identify_ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending_ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  const auto client = app->state<analytics::client::AnalyticsClient>();
  ASSERT_EQ(tasks->starts.size(), 2u);
  for (const auto& start : tasks->starts) {
    SCOPED_TRACE(start.task);
    EXPECT_FALSE(start.client_registered);
    EXPECT_TRUE(start.status_registered);
    EXPECT_FALSE(start.case_registered);
    EXPECT_EQ(start.gate, &client->primary_direct_gate());
  }
  EXPECT_EQ(tasks->starts[0].task, "identify");
  EXPECT_EQ(tasks->starts[1].task, "pending");

  EXPECT_EQ(client->settings().posthog_api_url, config_.analytics.posthog_api_url);
  EXPECT_EQ(client->settings().posthog_api_key, config_.analytics.posthog_api_key);
  EXPECT_EQ(client->settings().posthog_library_name, config_.analytics.posthog_library_name);
  EXPECT_EQ(client->app_version(), TW_EXPECTED_VERSION);
  // An HTTP client of its own, beside the one the manifest store was given; plain http to
  // loopback only in a build whose configuration points there.
  ASSERT_NE(client->http(), nullptr);
  auto& shared = app->state<manifest::storage::Storage>()->http();
  EXPECT_NE(client->http().get(), &shared);
  for (auto* http : {client->http().get(), &shared}) {
    const auto* curl = dynamic_cast<const service::http::CurlHttpClient*>(http);
    ASSERT_NE(curl, nullptr);
    EXPECT_EQ(curl->options().allow_loopback_http, bool(TW_CONFIG_TEST_DOCUMENT));
    EXPECT_TRUE(curl->options().ca_file.empty());
  }
}

TEST_F(AppSetupTest, TheAnalyticsKeyReachesNoLogAndNoErrorText) {
  const std::string key = "phc_TestOnlyKeyThatMustNotLeaveTheProcess0123456";
  config_.analytics.posthog_api_key = key;
  {
    tw::testing::LogCapture log;
    ScopedRecordingReports reports;
    auto app = build();
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
    initialise(app);
    EXPECT_EQ(app->state<analytics::client::AnalyticsClient>()->settings().posthog_api_key, key);
    EXPECT_THAT(log.text(), Not(HasSubstr(key)));
    for (const auto& report : reports.reports())
      for (const auto& cause : report.causes)
        EXPECT_THAT(cause, Not(HasSubstr(key)));
  }
  // The one way the client's construction fails here: its HTTP client cannot be made.
  tw::testing::LogCapture log;
  ScopedRecordingReports reports;
  auto app = build();
  auto r = app_setup(*app, config_,
                     {.start_initialise = false,
                      .analytics_http = []() -> Result<std::shared_ptr<service::http::HttpClient>> {
                        return fail("no TLS back end");
                      }});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            (std::vector<std::string>{"new-analytics-client", "no TLS back end"}));
  EXPECT_EQ(app->try_state<analytics::client::AnalyticsClient>(), nullptr);
  EXPECT_EQ(app->try_state<analytics::MediaPresetsAnalyticsCase>(), nullptr);
  EXPECT_NE(app->try_state<analytics::MainWindowStatus>(), nullptr);
  EXPECT_THAT(r.error().full_text(), Not(HasSubstr(key)));
  EXPECT_THAT(log.text(), Not(HasSubstr(key)));
  EXPECT_EQ(reports.keys(), (std::vector<std::string>{"init-app-error-service-locator"}));
}

}  // namespace
}  // namespace tw::zodovud::init
