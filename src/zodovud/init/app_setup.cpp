#include "zodovud/init/app_setup.h"

#include "features/about/storage.h"
#include "features/analytics/cases/media_presets/media_presets.h"
#include "features/analytics/client.h"
#include "features/analytics/client_background.h"
#include "features/analytics/client_tasks.h"
#include "features/analytics/locale_identity.h"
#include "features/analytics/main_window_status.h"
#include "features/analytics/media_presets_case.h"
#include "features/analytics/report.h"
#include "features/analytics/storage.h"
#include "features/analytics/tracker.h"
#include "features/appiconprogress/handler.h"
#include "features/bootstrap/bootstrapper.h"
#include "features/bootstrap/storage.h"
#include "features/clipboard/handler.h"
#include "features/deeplinks/actions.h"
#include "features/deeplinks/handler.h"
#include "features/deps/downloader.h"
#include "features/deps/metadata_storage.h"
#include "features/deps/provider.h"
#include "features/deps/storage.h"
#include "features/dockicon/runtime_state.h"
#include "features/ext/engine/engine_access.h"
#include "features/ext/engine/engine_context.h"
#include "features/ext/engine/engine_settings.h"
#include "features/ext/engine/job_steps.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/engine/notifier.h"
#include "features/ext/engine/repl_job_table.h"
#include "features/ext/engine/run_leftovers.h"
#include "features/ext/jsbridge/repl.h"
#include "features/ext/sql/database.h"
#include "features/ext/sql/trace_database.h"
#include "features/ext/storage/storage.h"
#include "features/ext/storage_js/storage.h"
#include "features/ext/storage_publishers/storage.h"
#include "features/ext/storage_variables/storage.h"
#include "features/ffmpegremote/executor.h"
#include "features/filemeta/handler.h"
#include "features/frontend_events/rust_error_event.h"
#include "features/frontend_events/state.h"
#include "features/fscontextmenu/handler.h"
#include "features/fsproxy/runtime_state.h"
#include "features/l10n/localiser.h"
#include "features/l10n/steps.h"
#include "features/mediaclipboard/handler.h"
#include "features/medianotifications/handler.h"
#include "features/mediapresets/preset_editor_commands.h"
#include "features/mediapresets/storage.h"
#include "features/mf/handler.h"
#include "features/mf/handler_media_files.h"
#include "features/mf/output_file/provider.h"
#include "features/popover/windows/manager.h"
#include "features/predefinedpresets/storage.h"
#include "features/relaunch/handler.h"
#include "features/remote_config_manifest/storage.h"
#include "features/shareddata/writer.h"
#include "features/software_update/handler.h"
#include "features/software_update/runtime_state.h"
#include "features/software_update/storage.h"
#include "features/terminateveto/handler.h"
#include "features/usersettings/service.h"
#include "features/usersettings/shortcut_states.h"
#include "features/usersettings/storage.h"
#include "features/watchdirectories/handler.h"
#include "features/watchdirectories/storage.h"
#include "features/webserver/manager.h"
#include "lib/runtime/spawn_reported.h"
#include "lib/startup_checkpoints.h"
#include "platform/credentials/file_credential_store.h"
#include "platform/dragdrop/desktop.h"
#include "platform/shell/path_resolver.h"
#include "service/http/curl_http_client.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/database_encryption_key.h"
#include "zodovud/config/models.h"
#include "zodovud/config_change/config_change.h"
#include "zodovud/init/setup_tasks.h"
#include "zodovud/js/runtime.h"
#include "zodovud/path/fs.h"

#include <spdlog/spdlog.h>

#ifndef TW_VERSION
#define TW_VERSION "0.0.0"
#endif
#ifndef TW_CONFIG_TEST_DOCUMENT
#define TW_CONFIG_TEST_DOCUMENT 0
#endif

namespace tw::zodovud::init {
namespace shell = platform::shell;
namespace kv = service::kv_store;
namespace manifest = features::remote_config_manifest;
namespace analytics = features::analytics;
namespace about = features::about;
namespace usersettings = features::usersettings;
namespace deps = features::deps;
namespace predefinedpresets = features::predefinedpresets;
namespace shareddata = features::shareddata;
namespace mediapresets = features::mediapresets;
namespace watchdirectories = features::watchdirectories;
namespace ext = features::ext;
namespace bootstrap = features::bootstrap;
namespace software_update = features::software_update;
using zodovud::config::TarnwhistleConfig;

namespace {

constexpr char kDatabasesDirectory[] = "databases_sqlite";
constexpr bool kAllowLoopbackHttp = TW_CONFIG_TEST_DOCUMENT;

// A credential store whose folder could not be resolved: every use fails with that reason, so
// that the key step fails where it runs instead of the hook.
class UnavailableCredentialStore final : public platform::credentials::CredentialStore {
 public:
  explicit UnavailableCredentialStore(Error reason) : reason_(std::move(reason)) {}
  boost::asio::awaitable<Result<std::optional<std::string>>> secure_store_read(
      std::string) override {
    co_return fail(reason_);
  }
  boost::asio::awaitable<Result<void>> secure_store_write(std::string, std::string) override {
    co_return fail(reason_);
  }
  boost::asio::awaitable<Result<void>> secure_store_delete(std::string) override {
    co_return fail(reason_);
  }

 private:
  Error reason_;
};

std::shared_ptr<platform::credentials::CredentialStore> default_credential_store(
    const shell::App& app, boost::asio::any_io_executor blocking) {
  auto dir = shell::resolve_path_to_string(app, "credentials", shell::BaseDirectory::kAppLocalData);
  if (!dir) {
    return std::make_shared<UnavailableCredentialStore>(
        std::move(dir).error().context("credential-store-resolve-path"));
  }
  return std::make_shared<platform::credentials::FileCredentialStore>(*dir, std::move(blocking));
}

// "databases_sqlite/{name}.db" under the local application data directory, each failure under
// the step's own key.
Result<std::string> database_path(const shell::App& app, const std::string& file_name,
                                  const char* join_key, const char* resolve_key) {
  auto relative = zodovud::path::fs_join_path_to_string({kDatabasesDirectory, file_name + ".db"});
  if (!relative) return fail(std::move(relative).error().context(join_key));
  auto absolute =
      shell::resolve_path_to_string(app, std::move(*relative), shell::BaseDirectory::kAppLocalData);
  if (!absolute) return fail(std::move(absolute).error().context(resolve_key));
  return absolute;
}

// The shared HTTP client of the services built here. Plain http is fetched only from loopback,
// and only in a build whose configuration points every remote address there.
std::shared_ptr<service::http::HttpClient> new_http_client(boost::asio::any_io_executor blocking) {
  return std::make_shared<service::http::CurlHttpClient>(
      std::move(blocking),
      service::http::CurlHttpClientOptions{.allow_loopback_http = kAllowLoopbackHttp});
}

// The platform's client when it makes one, the program's own otherwise.
std::shared_ptr<service::http::HttpClient> platform_http_client(
    const SetupPlatform& env, boost::asio::any_io_executor blocking) {
  return env.http ? env.http(std::move(blocking)) : new_http_client(std::move(blocking));
}

// Runs one of the tasks of `tasks`, a member coroutine: the object lives as long as the task.
boost::asio::awaitable<void> client_task(
    [[maybe_unused]] std::shared_ptr<analytics::client::ClientTasks> tasks,
    boost::asio::awaitable<void> task) {
  co_await std::move(task);
}

// A table handle for a store built from its table alone, under the step's key.
Result<kv::KvTable> step_table(const kv::KvDatabase& db, const std::string& name, const char* key) {
  auto table = kv::kv_store_table_new(db, name);
  if (!table) return fail(std::move(table).error().context(key));
  return table;
}

// The feature stores, the software update, the main window's status, the analytics client with
// its two tasks and the media-presets analytics case, in their order: each store takes copies of
// the ones registered before it, which share their handles with them.
Result<void> register_feature_stores(shell::App& app, const TarnwhistleConfig& config,
                                     const boost::asio::any_io_executor& blocking,
                                     const SetupPlatform& env) {
  const auto& store = config.store;
  const auto db = app.state<kv::KvDatabase>();
  const auto mediator = app.state<zodovud::config_change::Mediator>();

  app.manage(std::make_shared<manifest::storage::Storage>(
      TW_TRY(manifest::storage::remote_config_manifest_store_new(
          *db, store.remote_config_manifest_table_name, *mediator,
          platform_http_client(env, blocking)))));
  const auto manifest_store = *app.state<manifest::storage::Storage>();

  app.manage(std::make_shared<analytics::storage::Storage>(TW_TRY(
      analytics::storage::analytics_store_new(*db, store.analytics_table_name, manifest_store))));

  app.manage(std::make_shared<about::storage::Storage>(
      TW_TRY(about::storage::about_store_new(app, *db, store.about_table_name, manifest_store))));

  app.manage(std::make_shared<usersettings::storage::Storage>(
      TW_TRY(usersettings::storage::user_settings_store_new(*db, store.user_settings_table_name,
                                                            manifest_store))));

  app.manage(std::make_shared<deps::Storage>(manifest_store));

  app.manage(std::make_shared<deps::MetadataStorage>(
      TW_TRY(deps::deps_metadata_store_new(*db, store.dependencies_metadata_table_name))));

  app.manage(std::make_shared<predefinedpresets::storage::Storage>(manifest_store));

  app.manage(std::make_shared<shareddata::Writer>(TW_TRY(shareddata::shared_data_writer_new(app))));

  {
    auto rows = mediapresets::PresetRows(
        TW_TRY(step_table(*db, store.media_presets_table_name, "media-presets-store-init")),
        config.media_presets.output_file_custom_name_default_pattern);
    auto predefined = *app.state<predefinedpresets::storage::Storage>();
    auto writer = std::make_shared<shareddata::Writer>(*app.state<shareddata::Writer>());
    app.manage(std::make_shared<mediapresets::Storage>(std::move(rows), std::move(predefined),
                                                       std::move(writer)));
  }

  app.manage(std::make_shared<mediapresets::PresetsOptionsStorage>(manifest_store));

  app.manage(std::make_shared<watchdirectories::storage::Storage>(
      TW_TRY(watchdirectories::storage::watch_directories_store_new(
          *db, store.watch_directories_settings_table_name, *app.state<mediapresets::Storage>()))));

  app.manage(std::make_shared<ext::storage_publishers::Storage>(TW_TRY(step_table(
      *db, store.extensions_publishers_table_name, "store-init-cli-extensions-publishers-error"))));

  app.manage(std::make_shared<ext::storage_variables::Storage>(TW_TRY(step_table(
      *db, store.extensions_variables_table_name, "store-init-cli-extensions-variables-error"))));

  app.manage(std::make_shared<ext::storage_js::Storage>(manifest_store));

  {
    auto extensions =
        TW_TRY(step_table(*db, store.extensions_table_name, "store-init-cli-extensions-error"));
    auto remote_state = TW_TRY(step_table(*db, store.extensions_remote_state_table_name,
                                          "store-init-cli-extensions-predefined-checksums-error"));
    app.manage(std::make_shared<ext::storage::Storage>(
        std::move(extensions), std::move(remote_state),
        *app.state<ext::storage_publishers::Storage>(),
        *app.state<ext::storage_variables::Storage>(), *app.state<usersettings::storage::Storage>(),
        *app.state<ext::storage_js::Storage>()));
  }

  app.manage(std::make_shared<bootstrap::Storage>(
      TW_TRY(bootstrap::bootstrap_store_new(*db, store.bootstrapper_table_name))));

  app.manage(std::make_shared<software_update::storage::Storage>(
      TW_TRY(software_update::storage::software_update_store_new(
          app, *db, store.software_update_table_name))));
  app.manage(std::make_shared<software_update::runtime_state::RuntimeState>());
  app.manage(std::make_shared<software_update::handler::Handler>(
      app.weak_from_this(), *app.state<software_update::storage::Storage>(),
      *app.state<software_update::runtime_state::RuntimeState>()));

  app.manage(std::make_shared<analytics::MainWindowStatus>());

  {
    auto http = env.analytics_http
                    ? env.analytics_http()
                    : Result<std::shared_ptr<service::http::HttpClient>>(new_http_client(blocking));
    auto client = TW_TRY(analytics::client::analytics_client_new(
        app, config.analytics, *app.state<analytics::storage::Storage>(),
        *app.state<usersettings::storage::Storage>(), std::move(http), TW_VERSION));
    // The tasks may run before the client is registered; each has its own copy.
    auto tasks = env.analytics_tasks ? env.analytics_tasks
                                     : std::make_shared<analytics::client::ClientTasks>();
    const auto executor = shell::async_runtime().executor();
    auto identify = tasks->analytics_identify_with_retry(client);
    runtime::spawn_reported(executor, client_task(tasks, std::move(identify)),
                            "analytics-identify-with-retry-task");
    auto pending = tasks->analytics_send_pending_events(client);
    runtime::spawn_reported(executor, client_task(tasks, std::move(pending)),
                            "analytics-send-pending-events-task");
    app.manage(std::make_shared<analytics::client::AnalyticsClient>(std::move(client)));
    analytics::install_analytics_tracker(app);
    app.manage(std::shared_ptr<analytics::LocaleChangeIdentity>(
        std::make_shared<analytics::client::ClientLocaleChangeIdentity>(app.weak_from_this())));
  }

  app.manage(std::shared_ptr<analytics::MediaPresetsAnalyticsCase>(
      std::make_shared<analytics::MediaPresetsCase>(app.weak_from_this(),
                                                    *app.state<usersettings::storage::Storage>(),
                                                    *app.state<mediapresets::Storage>())));
  return {};
}

// The engine's context over the registered stores and its job steps over the media-file handler,
// built once, and the REPL commands' view of the engine: its trace database and the table where
// the live script instances are registered. The application's registry owns it; the handler
// reaches the steps weakly (they hold the handler), and a job holds them while it runs. None of
// its parts holds the application strongly, so all of it goes with the application.
class EngineBinding final : public ext::jsbridge::JobReplAccess {
 public:
  EngineBinding(shell::App& app, const std::shared_ptr<const features::mf::Handler>& handler)
      : settings_(handler->user_settings_storage.table()),
        tools_(*app.state<deps::Provider>()),
        frontend_events_(app.shared_from_this(), *app.state<features::frontend_events::State>()),
        repl_(app.weak_from_this()),
        context_{.engine = handler->engine_state,
                 .runtime = shell::async_runtime(),
                 .resolver = app.path_resolver(),
                 .settings = settings_,
                 .variables = *app.state<ext::storage_variables::Storage>(),
                 .extensions = *app.state<ext::storage::Storage>(),
                 .manifest = handler->manifest_storage,
                 .script_storage = *app.state<ext::storage_js::Storage>(),
                 .tools = tools_,
                 .frontend_events = frontend_events_,
                 .repl = repl_,
                 .runtime_reserve = std::make_shared<zodovud::js::RuntimeReserve>(
                     shell::async_runtime().executor())},
        media_files_(handler),
        steps_(context_, media_files_) {}
  EngineBinding(const EngineBinding&) = delete;
  EngineBinding& operator=(const EngineBinding&) = delete;

  // The steps, sharing the binding's ownership.
  static std::shared_ptr<ext::engine::EngineJobSteps> steps(
      const std::shared_ptr<EngineBinding>& binding) {
    return {binding, &binding->steps_};
  }
  const ext::engine::ReplTable& repl_table() const override { return repl_; }
  ext::engine::TraceDatabase trace_database() const override { return context_.engine.database; }

 private:
  ext::engine::KvEngineSettings settings_;
  deps::Provider tools_;
  features::frontend_events::ShellFrontendEvents frontend_events_;
  ext::engine::EngineReplTable repl_;
  ext::engine::EngineContext context_;
  features::mf::HandlerMediaFiles media_files_;
  ext::engine::EngineJobSteps steps_;
};

// The media-file handler over a new engine whose traces go to the extensions database, with the
// services its commands and the engine's callers look up beside it, and the engine's job steps
// bound over it.
void register_media_files_handler(shell::App& app) {
  namespace mf = features::mf;
  // No job has run yet in this process: whatever the run folders hold was left by one that was
  // killed.
  ext::engine::engine_remove_run_folders(app.path_resolver());
  auto notices = ext::engine::engine_notifier_channel();
  const auto& database = *app.state<features::ext::sql::Database>();
  // The database's one group-commit writer: without it every insert is a transaction of its own
  // that its caller waits for, and a drop of thousands of files waits for thousands of commits.
  // The pool stays weak, and the application is left to the writer, which holds it weakly: the
  // database and the application live in the registry the handler lives in.
  ext::engine::TraceDatabase traces = ext::sql::ext_sql_trace_database(database);
  traces.get_pool = ext::sql::ext_sql_pool_accessor_weak(database);
  traces.app = nullptr;
  auto handler = mf::media_files_handler_new(mf::HandlerServices{
      .app = app.shared_from_this(),
      .engine_state = ext::engine::engine_new(std::move(notices.notifier), std::move(traces)),
      .media_presets_storage = *app.state<mediapresets::Storage>(),
      .manifest_storage = *app.state<manifest::storage::Storage>(),
      .user_settings_storage = *app.state<usersettings::storage::Storage>(),
      .output_file_provider = *app.state<mf::output_file::Provider>(),
      .ffmpeg = *app.state<service::ffmpeg::Ffmpeg>(),
      .runtime = shell::async_runtime(),
      .executor_events = std::move(notices.receiver)});
  // The commands that run extension code outside a job reach the engine through it.
  app.manage(std::shared_ptr<ext::engine::EngineAccess>(handler));
  auto binding = std::make_shared<EngineBinding>(app, handler);
  app.manage(std::shared_ptr<ext::jsbridge::JobReplAccess>(binding));
  mf::media_files_handler_bind_engine_steps(*handler, EngineBinding::steps(binding));
}

// The handlers and background services, in their order; several are built from states registered
// a few steps before them. The tasks started here work on copies of their state and may start
// before it is registered. Only the token matcher's failure ends the sequence.
Result<void> register_handlers(shell::App& app, const TarnwhistleConfig& config, SetupTasks& tasks,
                               const SetupPlatform& env) {
  const auto weak = app.weak_from_this();
  const auto executor = shell::async_runtime().executor();

  // The file proxy's endpoint, then its secret: made anew at every start, never logged.
  app.manage(std::make_shared<features::fsproxy::RuntimeState>(
      features::fsproxy::fsproxy_runtime_state_new()));
  // Both launches send to it from now on; its consumer starts once the media-file handler exists.
  app.manage(std::make_shared<features::fscontextmenu::Handler>(
      features::fscontextmenu::fs_context_menu_handler_new(weak)));
  app.manage(std::make_shared<features::deeplinks::Handler>(features::deeplinks::Handler{
      .app = weak, .handle_url = &features::deeplinks::deeplinks_handle_url}));
  app.manage(std::make_shared<features::relaunch::Handler>(features::relaunch::Handler{weak}));
  app.manage(std::make_shared<features::webserver::manager::Manager>(weak));
  app.manage(std::make_shared<features::dockicon::RuntimeState>());

  // The shortcut states come before the service, which looks them up.
  app.manage(
      std::make_shared<usersettings::toggle_main_window_always_on_top_shortcut::RuntimeState>());
  app.manage(std::make_shared<usersettings::show_popover_shortcut::RuntimeState>());
  app.manage(std::make_shared<usersettings::show_main_window_shortcut::RuntimeState>());
  app.manage(std::make_shared<usersettings::service::Service>(
      usersettings::service::usersettings_service_new(
          app.shared_from_this(),
          env.power ? env.power : platform::power::power_requests_for_system(),
          [&](usersettings::prevent_app_sleep::PreventAppSleepRuntime runtime) {
            tasks.prevent_app_sleep(app, std::move(runtime));
          })));

  app.manage(std::make_shared<features::clipboard::Handler>(
      features::clipboard::Handler{.clipboard = app.clipboard()}));
  // The desktop that drags from other programs happen on, with the shell's windows on its screen.
  {
    auto desktop = std::make_shared<platform::dragdrop::Desktop>(
        std::make_shared<platform::msgloop::MessageSystem>(app.clipboard()));
    desktop->attach_shell(app.shared_from_this());
    app.manage(std::move(desktop));
  }

  const auto settings = *app.state<usersettings::storage::Storage>();
  app.manage(std::make_shared<deps::Provider>(
      weak, *app.state<deps::Storage>(), *app.state<deps::MetadataStorage>(), config.dependencies));
  const auto provider = *app.state<deps::Provider>();
  app.manage(std::make_shared<deps::Downloader>(
      weak, provider, platform_http_client(env, shell::async_runtime().blocking_executor())));
  app.manage(std::make_shared<service::ffmpeg::Ffmpeg>(
      std::make_shared<usersettings::storage::Storage>(settings),
      std::make_shared<deps::Provider>(provider)));
  app.manage(std::make_shared<features::ffmpegremote::Executor>(
      weak, *app.state<service::ffmpeg::Ffmpeg>(), executor));

  {
    auto output_files = features::mf::output_file::Provider::create(
        config.media_presets.output_file_custom_name_default_pattern, settings,
        std::make_shared<features::mf::output_file::SystemClock>(), tasks.output_file_tokens());
    if (!output_files) return fail(std::move(output_files).error());
    app.manage(std::make_shared<features::mf::output_file::Provider>(std::move(*output_files)));
  }

  {
    // The listener works on its own copy and may hear a notice before the registration.
    bootstrap::Bootstrapper bootstrapper(weak, app.state<deps::Downloader>(),
                                         *app.state<bootstrap::Storage>());
    tasks.bootstrap_listener(app, bootstrapper, *app.state<zodovud::config_change::Mediator>());
    app.manage(std::make_shared<bootstrap::Bootstrapper>(std::move(bootstrapper)));
  }

  {
    auto popover = std::make_shared<features::popover::windows::manager::Manager>(
        weak, settings, app.state<const TarnwhistleConfig>()->app_windows);
    app.manage(popover);
    // The media-file list reaches it through its interface.
    app.manage(std::shared_ptr<features::popover::Manager>(popover));
  }

  app.manage(
      std::make_shared<features::filemeta::Handler>(features::filemeta::Handler{weak, settings}));

  register_media_files_handler(app);
  const auto media_files = app.state<features::mf::Handler>();

  {
    auto [sender, receiver] = make_unbounded_channel<platform::fswatch::WatchEvent>();
    auto handler = watchdirectories::watch_directories_handler_new(
        weak, settings, std::move(sender), media_files,
        *app.state<watchdirectories::storage::Storage>());
    tasks.watch_directories(app, handler, std::move(receiver));
    app.manage(std::make_shared<features::watchdirectories::Handler>(std::move(handler)));
  }

  {
    namespace veto = features::terminateveto;
    auto [sender, receiver] = make_channel<veto::ExitRequest>(veto::kExitRequestCapacity);
    auto handler = tasks.terminate_veto_handler(weak, sender);
    // The loop's copy holds its own sending end; the first one is not kept.
    sender = {};
    if (handler) {
      tasks.terminate_veto(app, *handler, std::move(receiver));
      app.manage(std::make_shared<veto::Handler>(std::move(*handler)));
    } else {
      analytics::report_non_fatal_error(veto::kInitErrorKey, handler.error());
    }
  }

  // A handler registered before this hook may have no receiver left: then nothing starts.
  features::fscontextmenu::fs_context_menu_start(
      *app.state<features::fscontextmenu::Handler>(),
      [&](Receiver<features::fscontextmenu::FsContextMenuEvent> events) {
        tasks.fs_context_menu(app, std::move(events));
      });

  {
    const std::string label = config.app_windows.main.label();
    tasks.app_icon_progress(app, label);
    app.manage(std::make_shared<features::appiconprogress::Handler>(
        features::appiconprogress::Handler{weak, label}));
  }

  {
    features::mediaclipboard::Handler handler{
        .app = weak,
        .auto_compression = {.app = weak,
                             .messages =
                                 app.state<platform::dragdrop::Desktop>()->shared_messages(),
                             .clipboard = app.clipboard(),
                             .hand_over = features::mf::handler_intake(media_files)},
        .media_files = media_files,
        .settings = settings,
        .clipboard = app.state<features::clipboard::Handler>()};
    tasks.media_clipboard(app, handler);
    app.manage(std::make_shared<features::mediaclipboard::Handler>(std::move(handler)));
  }

  {
    features::medianotifications::Handler handler{.app = weak, .settings = settings};
    tasks.media_notifications(app, handler);
    app.manage(std::make_shared<features::medianotifications::Handler>(std::move(handler)));
  }
  return {};
}

// The registration sequence, in its fixed order. Every step that can fail ends it at once.
Result<void> register_services(shell::App& app, const TarnwhistleConfig& working,
                               const SetupPlatform& env) {
  const auto blocking = env.blocking ? *env.blocking : shell::async_runtime().blocking_executor();
  // The configuration.
  app.manage(std::make_shared<const TarnwhistleConfig>(working));
  const auto config = app.state<const TarnwhistleConfig>();

  // The front-end events state, and the error event shown over it from here on.
  app.manage(std::make_shared<features::frontend_events::State>());
  features::frontend_events::install_rust_error_event_sink(
      features::frontend_events::shell_rust_error_event_sink());

  // The database key: read or created on first use, not here.
  auto credentials = env.credentials ? env.credentials : default_credential_store(app, blocking);
  app.manage(std::make_shared<service::sql::DatabaseEncryptionKey>(std::move(credentials)));

  const bool log_statements = log_statements_for_level(config->logging.level);

  // The key-value database.
  const auto kv_path =
      TW_TRY(database_path(app, config->database.stores_file_name, "kv-database-resolve-join-path",
                           "kv-database-resolve-path"));
  app.manage(std::make_shared<service::kv_store::KvDatabase>(
      kv_path, *app.state<service::sql::DatabaseEncryptionKey>(), log_statements, blocking));

  // The extensions database with its migration records.
  const std::string ext_name = config->database.extensions_file_name;
  auto ext_path =
      database_path(app, ext_name, "database-resolve-join-path", "database-resolve-path");
  if (!ext_path) return fail(std::move(ext_path).error().context("ext-new-database"));
  app.manage(std::make_shared<features::ext::sql::Database>(
      ext_name, *ext_path, features::ext::sql::extensions_database_migrations(),
      *app.state<service::sql::DatabaseEncryptionKey>(), log_statements, blocking,
      app.weak_from_this()));

  // The configuration-change mediator.
  app.manage(std::make_shared<zodovud::config_change::Mediator>(shell::async_runtime().executor()));

  TW_TRY(register_feature_stores(app, *config, blocking, env));

  // The localiser, empty until the initialisation task fills it; its steps are the localisation's
  // own unless a test registered others.
  auto l10n_storage = TW_TRY(features::l10n::l10n_storage_new(
      *app.state<service::kv_store::KvDatabase>(), config->store.l10n_table_name));
  app.manage(std::make_shared<features::l10n::Localiser>(
      app.weak_from_this(), std::move(l10n_storage),
      app.try_state<features::usersettings::storage::Storage>(),
      *app.state<zodovud::config_change::Mediator>(), app.try_state<features::l10n::L10nSteps>(),
      app.state<manifest::storage::Storage>()->http_client()));

  DefaultSetupTasks default_tasks;
  SetupTasks& tasks = env.tasks ? *env.tasks : default_tasks;
  TW_TRY(register_handlers(app, *config, tasks, env));
  return {};
}

}  // namespace

bool log_statements_for_level(std::string_view level) {
  return service::kv_store::log_statements_for_level(level);
}

Result<void> app_setup(shell::App& app, const TarnwhistleConfig& config, const SetupPlatform& env) {
  lib::record_startup_checkpoint("app-setup-before-service-locator");
  auto working = std::make_unique<TarnwhistleConfig>(config);
  auto registered = register_services(app, *working, env);
  working.reset();
  if (!registered) {
    features::analytics::report_non_fatal_error("init-app-error-service-locator",
                                                registered.error());
    return registered;
  }
  lib::record_startup_checkpoint("app-setup-after-service-locator");
  if (env.start_initialise) {
    auto task = app_initialise(app.shared_from_this(), env.init_steps);
    app.spawn(std::move(task));
  }
  return {};
}

lib::AppSetup app_setup_hook(SetupPlatform env) {
  if (!env.analytics_tasks)
    env.analytics_tasks = std::make_shared<analytics::client::PosthogClientTasks>();
  return [env = std::move(env)](shell::App& app,
                                std::shared_ptr<const lib::StartConfig> start) -> Result<void> {
    if (!start || !start->app_config) return fail("app-setup-missing-configuration");
    // The start's own view (the window hooks read its main-window label).
    app.manage(start);
    return app_setup(app, *start->app_config, env);
  };
}

}  // namespace tw::zodovud::init
