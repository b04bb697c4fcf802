/*
 * Pins the registry that build_command_registry returns to a fixed list of names, then drives its
 * commands end to end through a running test app. The first two tests read the registry as plain
 * data; the fixture's tests build an app whose invoke handler is the dispatcher, send JSON
 * arguments from the window "main" and compare the JSON or error text that comes back. The
 * dispatcher is made before the app exists, so the two meet through an AppBinding that has to be
 * bound before a command is invoked. Bodies look up their services in state managed on the app,
 * which register_stand_ins fills for the tests that need it. The install test follows the other
 * route, where the binding is done by the setup hook of the start options.
 */
#include "commands/command_table.h"

#include "commands/command_types.h"
#include "commands/handler.h"
#include "commands/install.h"
#include "features/analytics/report.h"
#include "features/ext/engine/repl_table.h"
#include "features/ext/jsbridge/repl.h"
#include "features/fsproxy/runtime_state.h"
#include "features/mediapresets/storage.h"
#include "features/popover/windows/manager.h"
#include "features/remote_config_manifest/storage.h"
#include "features/webserver/manager.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "zodovud/config/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string_view>

namespace tw::commands {
namespace {

// The vocabulary the front end relies on, in registry order.
constexpr std::string_view kNames[] = {
    "feature_about_get_config",
    "feature_about_get_licences_markdown",
    "feature_about_save_licences_markdown",
    "feature_l10n_get_locale",
    "feature_l10n_get_state",
    "feature_l10n_get_frontend_bootstrap",
    "feature_l10n_set_locale",
    "feature_sharedstate_get_shared_state",
    "feature_frontend_events_get_pending_ack_required_events",
    "feature_frontend_events_acknowledge_event",
    "feature_bootstrap_initialise",
    "feature_bootstrap_open_terminal",
    "feature_deps_get_dependencies",
    "feature_deps_get_dependency_licences_markdown",
    "feature_deps_reinstall_dependencies",
    "feature_settings_show_settings_window",
    "feature_settings_remove_all_data_and_quit",
    "feature_popover_hide_window",
    "feature_software_update_get_state",
    "feature_software_update_set_automatic_checks_enabled",
    "feature_software_update_set_check_interval_seconds",
    "feature_software_update_check_now",
    "feature_software_update_install_pending_update",
    "feature_usersettings_reset_output_file_counter",
    "feature_usersettings_get_hardware_acceleration_enabled",
    "feature_usersettings_set_hardware_acceleration_enabled",
    "feature_usersettings_get_retry_larger_outputs_enabled",
    "feature_usersettings_set_retry_larger_outputs_enabled",
    "feature_usersettings_get_concurrent_jobs",
    "feature_usersettings_set_concurrent_jobs",
    "feature_usersettings_get_jobs_debug_mode",
    "feature_usersettings_set_jobs_debug_mode",
    "feature_usersettings_get_analytics_enabled",
    "feature_usersettings_set_analytics_enabled",
    "feature_usersettings_get_launch_on_login_enabled",
    "feature_usersettings_set_launch_on_login_enabled",
    "feature_usersettings_get_prevent_app_sleep_enabled",
    "feature_usersettings_set_prevent_app_sleep_enabled",
    "feature_usersettings_get_notifications_suggestion_dismissed",
    "feature_usersettings_set_notifications_suggestion_dismissed",
    "feature_usersettings_get_closed_banner_ids",
    "feature_usersettings_set_banner_closed",
    "feature_usersettings_get_clipboard_auto_compression_enabled",
    "feature_usersettings_get_clipboard_auto_compression_media_types",
    "feature_usersettings_set_clipboard_auto_compression_media_types",
    "feature_usersettings_set_clipboard_auto_compression_enabled",
    "feature_usersettings_get_clipboard_auto_compression_show_popover_enabled",
    "feature_usersettings_set_clipboard_auto_compression_show_popover_enabled",
    "feature_usersettings_get_deeplink_compression_show_popover_enabled",
    "feature_usersettings_set_deeplink_compression_show_popover_enabled",
    "feature_usersettings_get_show_main_window_on_startup_enabled",
    "feature_usersettings_set_show_main_window_on_startup_enabled",
    "feature_usersettings_get_main_window_file_drop_behaviour",
    "feature_usersettings_set_main_window_file_drop_behaviour",
    "feature_usersettings_get_main_window_always_on_top_enabled",
    "feature_usersettings_set_main_window_always_on_top_enabled",
    "feature_usersettings_get_show_main_window_shortcut",
    "feature_usersettings_set_show_main_window_shortcut",
    "feature_usersettings_get_popover_auto_show_enabled",
    "feature_usersettings_set_popover_auto_show_enabled",
    "feature_usersettings_get_show_popover_shortcut",
    "feature_usersettings_set_show_popover_shortcut",
    "feature_usersettings_get_require_option_to_show_dropzone",
    "feature_usersettings_set_require_option_to_show_dropzone",
    "feature_usersettings_get_enable_drop_directories",
    "feature_usersettings_set_enable_drop_directories",
    "feature_usersettings_get_drop_directories_depth",
    "feature_usersettings_set_drop_directories_depth",
    "feature_usersettings_get_drop_directories_media_types",
    "feature_usersettings_set_drop_directories_media_types",
    "feature_usersettings_get_enable_watch_directories",
    "feature_usersettings_set_enable_watch_directories",
    "feature_usersettings_get_watch_directories",
    "feature_usersettings_set_watch_directories",
    "feature_usersettings_get_watch_directories_show_popover_enabled",
    "feature_usersettings_set_watch_directories_show_popover_enabled",
    "feature_usersettings_get_toggle_main_window_always_on_top_shortcut",
    "feature_usersettings_set_toggle_main_window_always_on_top_shortcut",
    "feature_usersettings_get_enable_popover_auto_hide",
    "feature_usersettings_set_enable_popover_auto_hide",
    "feature_usersettings_get_popover_auto_hide_timeout_ms",
    "feature_usersettings_set_popover_auto_hide_timeout_ms",
    "feature_usersettings_get_embedded_webserver_http_api_enabled",
    "feature_usersettings_set_embedded_webserver_http_api_enabled",
    "feature_usersettings_get_embedded_webserver_mcp_enabled",
    "feature_usersettings_set_embedded_webserver_mcp_enabled",
    "feature_usersettings_get_embedded_webserver_http_api_show_popover_enabled",
    "feature_usersettings_set_embedded_webserver_http_api_show_popover_enabled",
    "feature_usersettings_get_embedded_webserver_mcp_show_popover_enabled",
    "feature_usersettings_set_embedded_webserver_mcp_show_popover_enabled",
    "feature_usersettings_get_embedded_webserver_port",
    "feature_usersettings_get_embedded_webserver_api_secret",
    "feature_usersettings_set_embedded_webserver_port",
    "feature_usersettings_set_embedded_webserver_api_secret",
    "feature_usersettings_get_js_settings",
    "feature_usersettings_set_js_settings",
    "feature_mediaclipboard_get_enabled",
    "feature_mediaclipboard_set_enabled",
    "feature_mediaclipboard_get_clipboard_source_output_files_to_clipboard_on_complete_enabled",
    "feature_mediaclipboard_set_clipboard_source_output_files_to_clipboard_on_complete_enabled",
    "feature_mediaclipboard_handle_paste",
    "feature_medianotifications_get_mode",
    "feature_medianotifications_set_mode",
    "feature_mediapresets_get_media_presets",
    "feature_mediapresets_set_media_presets",
    "feature_mediapresets_get_output_directory",
    "feature_mediapresets_set_output_directory",
    "feature_mediapresets_get_output_filename",
    "feature_mediapresets_set_output_filename",
    "feature_mediapresets_get_input_file_behaviour",
    "feature_mediapresets_set_input_file_behaviour",
    "feature_mediapresets_get_enable_copy_fs_metadata",
    "feature_mediapresets_set_enable_copy_fs_metadata",
    "feature_mediapresets_get_reusable_media_presets_state",
    "feature_mediapresets_get_popover_reusable_media_presets_id",
    "feature_mediapresets_set_popover_reusable_media_presets_id",
    "feature_mediapresets_create_reusable_media_presets",
    "feature_mediapresets_duplicate_reusable_media_presets",
    "feature_mediapresets_rename_reusable_media_presets",
    "feature_mediapresets_delete_reusable_media_presets",
    "feature_mediapresets_reset_reusable_media_presets",
    "feature_mediapresets_reorder_reusable_media_presets",
    "feature_mediapresets_select_reusable_media_presets",
    "feature_mediapresets_get_media_presets_options",
    "feature_mediapresets_get_output_file_name_preview",
    "feature_remote_config_manifest_get_result_size_explanation_banner_config",
    "feature_watchdirectories_get_media_presets",
    "feature_watchdirectories_set_media_presets",
    "feature_watchdirectories_get_output_directory",
    "feature_watchdirectories_set_output_directory",
    "feature_watchdirectories_get_output_filename",
    "feature_watchdirectories_set_output_filename",
    "feature_watchdirectories_get_input_file_behaviour",
    "feature_watchdirectories_set_input_file_behaviour",
    "feature_watchdirectories_get_enable_copy_fs_metadata",
    "feature_watchdirectories_set_enable_copy_fs_metadata",
    "feature_watchdirectories_has_directory_settings",
    "feature_watchdirectories_reset_directory_settings",
    "feature_ext_get_jobs_history",
    "feature_ext_get_jobs_history_extension_names",
    "feature_ext_get_debug_traces",
    "feature_ext_get_debug_traces_job_ids",
    "feature_ext_export_debug_traces",
    "feature_ext_get_repl_extension_job_ids",
    "feature_ext_get_extensions_list",
    "feature_ext_get_extension_variables_list",
    "feature_ext_get_memory_usage",
    "feature_ext_healthcheck_extension_executables",
    "feature_ext_healthcheck_all_extensions_executables",
    "feature_ext_apply_memory_settings",
    "feature_ext_show_debug_traces_window",
    "feature_ext_show_jobs_history_window",
    "feature_ext_import_extension",
    "feature_ext_delete_extension",
    "feature_ext_set_preferred_extension",
    "feature_ext_upsert_extension_variable_value",
    "feature_ext_js_repl_execute_command",
    "feature_mf_force_request_media_files_state",
    "feature_mf_handle_files",
    "feature_mf_trigger_processing",
    "feature_mf_cancel_single_file",
    "feature_mf_cancel_all_files",
    "feature_mf_set_media_presets_override",
    "feature_mf_get_file_media_presets",
    "feature_mf_set_file_media_presets",
    "feature_mf_get_file_output_directory",
    "feature_mf_set_file_output_directory",
    "feature_mf_get_file_output_filename",
    "feature_mf_set_file_output_filename",
    "feature_mf_get_file_input_file_behaviour",
    "feature_mf_set_file_input_file_behaviour",
    "feature_mf_get_file_enable_copy_fs_metadata",
    "feature_mf_set_file_enable_copy_fs_metadata",
    "feature_mf_has_file_processing_settings_override",
    "feature_mf_reset_file_processing_settings",
    "feature_filepreview_show_window",
    "feature_ffmpegremote_start",
    "feature_ffmpegremote_kill",
    "feature_ffmpegremote_get_video_duration",
    "feature_ffmpegremote_get_gif_frames_metadata",
    "feature_appearance_update_window_tint_color",
    "feature_appearance_update_windows_caption_overlay_region",
    "feature_dockicon_get_show_dock_icon",
    "feature_dockicon_set_show_dock_icon",
    "feature_storagecache_get_total_size_bytes",
    "feature_storagecache_clean",
    "feature_clipboard_write_text",
    "feature_dialog_pick_files_or_folders",
    "feature_dialog_open",
    "feature_dragndrop_sync_current_change_count",
    "analytics_record_startup_checkpoint",
    "analytics_report_startup",
    "analytics_track_event",
    "feature_webserver_generate_random_port",
    "feature_webserver_generate_random_secret",
    "zodovud_fs_mkdir",
    "zodovud_fs_remove",
    "zodovud_fs_read_dir",
};

// Adding, removing or moving a command in the table means making the same change in kNames. The
// front end's names are a contract, so a rename fails here too.
TEST(CommandTableTest, HoldsExactlyTheVocabularyInOrder) {
  const auto registry = build_command_registry();
  std::vector<std::string_view> names;
  for (const auto& e : registry)
    names.push_back(e.name);
  // Compares length, content and order at once, and prints the index of the first difference.
  EXPECT_THAT(names, ::testing::ElementsAreArray(kNames));
  // A set drops repeats, so its size falls below the registry's when two entries share a name.
  // That also catches a name entered twice in both the table and kNames, which the comparison
  // above would accept.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), registry.size());
  for (auto name : names) {
    // The bounds are the present extremes: "zodovud_fs_mkdir" has 16 characters, and the longest
    // name, the mediaclipboard setter that ends in "on_complete_enabled", has 89. A shorter or
    // longer newcomer has to move them.
    EXPECT_GE(name.size(), 16u) << name;
    EXPECT_LE(name.size(), 89u) << name;
    // Digits are allowed because of names such as "feature_l10n_get_locale"; capitals, hyphens and
    // dots are refused.
    EXPECT_TRUE(std::ranges::all_of(name, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    })) << name;
  }
}

// Lists the exceptions by name, so a command that takes on one of these two kinds, or loses it,
// fails here. Commands of another kind are not looked at.
TEST(CommandTableTest, ExecutionKinds) {
  std::vector<std::string_view> without_arguments;
  std::vector<std::string_view> calling_thread;
  for (const auto& e : build_command_registry()) {
    // For this kind the arguments are not decoded, which the open-terminal checks further down
    // show by sending it malformed ones.
    if (e.declaration.execution == CommandExecution::kTaskWithoutArguments)
      without_arguments.push_back(e.name);
    if (e.declaration.execution == CommandExecution::kCallingThread)
      calling_thread.push_back(e.name);
  }
  // ElementsAre is ordered, and the names were collected in registry order, so the bootstrap
  // command comes before the two webserver ones.
  EXPECT_THAT(without_arguments,
              ::testing::ElementsAre("feature_bootstrap_open_terminal",
                                     "feature_webserver_generate_random_port",
                                     "feature_webserver_generate_random_secret"));
  EXPECT_THAT(calling_thread, ::testing::ElementsAre("feature_mediaclipboard_handle_paste"));
}

// Answers the lookup with success and an empty optional, meaning "no such tool" and not "the
// lookup failed". The ffmpeg probes turn that into their own not-found error.
struct FakeDepsProvider : features::deps::ExecutablePathLookup {
  boost::asio::awaitable<Result<std::optional<std::string>>> deps_provider_get_executable_path(
      std::string_view) override {
    co_return std::nullopt;
  }
};

// Gives the ffmpeg service a fixed answer, so that it needs no stored user settings.
struct FakeSettingsReader : features::usersettings::UserSettingsReader {
  boost::asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled() override {
    co_return false;
  }
};

// Builds a fresh app for each test. State is not registered here: a test that reaches bodies with
// services calls register_stand_ins first, while the file-system, tint and REPL tests go without
// it.
class CommandTableDispatchTest : public ::testing::Test {
 protected:
  // The order matters: the runtime is installed before the app is built, the binding is filled
  // once the app exists, and the window is created on the running app.
  CommandTableDispatchTest() {
    shell::set_async_runtime(rt_);
    shell::Builder b;
    // binding_ is still empty at this point. The dispatcher shares the pointer, so the bind call
    // after the build is what gives it the app.
    b.invoke_handler(make_command_dispatcher(build_command_registry(), binding_));
    app_ = *b.build(shell::testing::test_context());
    binding_->bind(app_);
    running_.emplace(app_);
    // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor, so
    // a failure is recorded and construction goes on.
    EXPECT_TRUE(app_->create_window({.label = "main"}));
    std::random_device rd;
    // Two random numbers keep parallel runs apart. Just the path is made here; the directory
    // itself appears when a test creates something under it.
    dir_ = std::filesystem::temp_directory_path() /
           ("tw-cmd-table-" + std::to_string(rd()) + std::to_string(rd()));
  }
  // Undoes the constructor in reverse: the run loop ends first, then the fixture lets go of the
  // app, and the global runtime is reset last, while rt_ itself is still alive as a member.
  ~CommandTableDispatchTest() override {
    running_.reset();
    app_.reset();
    shell::reset_async_runtime_for_tests();
    std::error_code ec;
    // The error_code overload does not report a failed removal by throwing, which matters inside a
    // destructor. A path that was never created is no error and simply removes nothing.
    std::filesystem::remove_all(dir_, ec);
  }
  // Registers the services that command bodies ask the app for, keyed by their type. The stores
  // share the handle kv_ and differ by table name. JobReplAccess is left out, since the REPL test
  // needs to see the lookup both without and with it. Call it at most once per test and before the
  // first command that needs state.
  void register_stand_ins() {
    app_->manage(std::make_shared<features::about::storage::Storage>(
        *features::about::storage::about_store_new(
            *app_, kv_, "about",
            *features::remote_config_manifest::storage::remote_config_manifest_store_new(
                kv_, "remote_config_manifest", zodovud::config_change::Mediator(rt_.executor()),
                nullptr))));
    // Must stay ahead of the watch-directories storage below, which reads this entry back from the
    // app.
    app_->manage(std::make_shared<features::mediapresets::Storage>(
        features::mediapresets::PresetRows(
            *service::kv_store::kv_store_table_new(kv_, "media_presets"), "{input} {counter}"),
        features::predefinedpresets::storage::Storage(
            *features::remote_config_manifest::storage::remote_config_manifest_store_new(
                kv_, "remote_config_manifest", zodovud::config_change::Mediator(rt_.executor()),
                nullptr))));
    app_->manage(std::make_shared<features::mediapresets::PresetsOptionsStorage>(
        *features::remote_config_manifest::storage::remote_config_manifest_store_new(
            kv_, "remote_config_manifest", zodovud::config_change::Mediator(rt_.executor()),
            nullptr)));
    // Takes the media presets storage out of the app's state and dereferences it, so that entry
    // has to be managed already.
    app_->manage(std::make_shared<features::watchdirectories::storage::Storage>(
        *features::watchdirectories::storage::watch_directories_store_new(
            kv_, "watch_directories_settings", *app_->state<features::mediapresets::Storage>())));
    {
      // One settings store serves the two handlers, the popover manager and the settings entry, so
      // they work on the same table.
      auto settings = *features::usersettings::storage::user_settings_store_new(
          kv_, "user_settings",
          *features::remote_config_manifest::storage::remote_config_manifest_store_new(
              kv_, "remote_config_manifest", zodovud::config_change::Mediator(rt_.executor()),
              nullptr));
      app_->manage(std::make_shared<features::mediaclipboard::Handler>(
          features::mediaclipboard::Handler{.app = app_, .settings = settings}));
      app_->manage(std::make_shared<features::medianotifications::Handler>(
          features::medianotifications::Handler{.app = app_, .settings = settings}));
      app_->manage(std::make_shared<features::popover::windows::manager::Manager>(
          app_, settings, zodovud::config::AppWindowsConfig{}));
      app_->manage(std::make_shared<features::usersettings::storage::Storage>(settings));
    }
    app_->manage(std::make_shared<features::l10n::Localiser>());
    app_->manage(std::make_shared<features::analytics::MediaPresetsAnalyticsCase>());
    // Used twice below, for the managed provider and for the downloader, so that both describe the
    // same tools directory and metadata table.
    features::deps::Provider tools(
        app_,
        features::deps::Storage(
            *features::remote_config_manifest::storage::remote_config_manifest_store_new(
                kv_, "remote_config_manifest", zodovud::config_change::Mediator(rt_.executor()),
                nullptr)),
        *features::deps::deps_metadata_store_new(kv_, "dependencies_metadata"),
        {.directory_path = "dependencies_executable"});
    app_->manage(std::make_shared<features::deps::Provider>(tools));
    // The filename template is the same "{input} {counter}" that the preset rows were given above;
    // keep the two in step.
    app_->manage(std::make_shared<features::mf::output_file::Provider>(
        *features::mf::output_file::Provider::create(
            "{input} {counter}",
            *features::usersettings::storage::user_settings_store_new(
                kv_, "user_settings",
                *features::remote_config_manifest::storage::remote_config_manifest_store_new(
                    kv_, "remote_config_manifest", zodovud::config_change::Mediator(rt_.executor()),
                    nullptr)),
            std::make_shared<features::mf::output_file::SystemClock>())));
    // The app and the bootstrapper hold the same downloader object. The reinstall test depends on
    // that sharing: it takes the busy flag on the instance found in the app's state and expects
    // the command to see it.
    auto downloader = std::make_shared<features::deps::Downloader>(app_, tools);
    app_->manage(downloader);
    app_->manage(std::make_shared<features::bootstrap::Bootstrapper>(
        app_, downloader, *features::bootstrap::bootstrap_store_new(kv_, "bootstrapper")));
    app_->manage(std::make_shared<features::frontend_events::State>());
    app_->manage(std::make_shared<features::software_update::handler::Handler>(
        app_,
        *features::software_update::storage::software_update_store_new(*app_, kv_,
                                                                       "software_update"),
        features::software_update::runtime_state::RuntimeState()));
    // The database file lies in the temporary XDG data directory and its key in an in-memory
    // credential store, so neither the user's files nor the system keyring is involved.
    app_->manage(std::make_shared<features::ext::sql::Database>(
        "extensions", (xdg_.data() / "extensions.db").string(),
        features::ext::sql::extensions_database_migrations(),
        service::sql::DatabaseEncryptionKey(
            std::make_shared<platform::credentials::MemoryCredentialStore>()),
        false, rt_.blocking_executor(), app_));
    {
      namespace ext = features::ext;
      // Shortens the repeated table construction; each call names a different table on the shared
      // handle.
      auto table = [&](const char* name) {
        return *service::kv_store::kv_store_table_new(kv_, name);
      };
      auto manifest = *features::remote_config_manifest::storage::remote_config_manifest_store_new(
          kv_, "remote_config_manifest", zodovud::config_change::Mediator(rt_.executor()), nullptr);
      // Passed to the extension storage and also managed by itself further down, so commands
      // reaching the variables by either way find the same table.
      ext::storage_variables::Storage variables(table("extensions_variables"));
      app_->manage(std::make_shared<ext::storage::Storage>(
          table("extensions"), table("extensions_remote_state"),
          ext::storage_publishers::Storage(table("extensions_publishers")), variables,
          *features::usersettings::storage::user_settings_store_new(kv_, "user_settings", manifest),
          ext::storage_js::Storage(manifest)));
      app_->manage(std::make_shared<ext::storage_variables::Storage>(variables));
    }
    // Uses the two fakes and not the provider managed above. This is why the ffmpeg commands find
    // no executable, whatever is installed on the machine.
    app_->manage(std::make_shared<features::ffmpegremote::Executor>(
        app_, service::ffmpeg::Ffmpeg(settings_, deps_), rt_.executor()));
    // The web server's states, with no server running.
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>());
    app_->manage(std::make_shared<features::fsproxy::RuntimeState>(
        features::fsproxy::fsproxy_runtime_state_new()));
    app_->manage(std::make_shared<features::webserver::manager::Manager>(app_));
  }
  // Sends one command as the window "main" would and blocks until it answers. A refusal by the
  // dispatcher and a failure in the body both come back as the error of the Result, so callers
  // tell them apart by the message.
  Result<Json> call(std::string command, Json args) {
    auto f = app_->invoke("main", std::move(command), std::move(args));
    // Only a bound for a command that never answers: under the sanitizers on a loaded machine one
    // dispatch has taken over 10 s.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
  }

  // Declared first because kv_ takes its path from it. Members are destroyed in reverse, so the
  // directory also outlasts the database handle.
  shell::testing::TempXdg xdg_;
  std::shared_ptr<FakeDepsProvider> deps_ = std::make_shared<FakeDepsProvider>();
  std::shared_ptr<FakeSettingsReader> settings_ = std::make_shared<FakeSettingsReader>();
  // Has to come before kv_, which takes its executor from here, and it is destroyed after it for
  // the same reason.
  runtime::Runtime rt_{{.worker_threads = 4}};
  // Never opened: the stores built on it only need a handle.
  service::kv_store::KvDatabase kv_{
      (xdg_.data() / "kv.db").string(),
      service::sql::DatabaseEncryptionKey(
          std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, rt_.executor()};
  // Shared with the dispatcher, which was given this pointer before app_ had a value.
  std::shared_ptr<AppBinding> binding_ = std::make_shared<AppBinding>();
  std::shared_ptr<shell::App> app_;
  // An optional lets the destructor end the run loop at a chosen moment, before app_ is released,
  // instead of at member destruction.
  std::optional<shell::RunningApp> running_;
  std::filesystem::path dir_;
};

TEST_F(CommandTableDispatchTest, AnEmptyArgumentObjectNamesTheFirstRequiredKey) {
  register_stand_ins();
  // Counts the commands whose message was compared, so that the loop cannot pass by skipping
  // nearly everything.
  int checked = 0;
  for (const auto& e : build_command_registry()) {
    // Parameters of other kinds do not come from the caller's JSON object, and an optional one may
    // be absent, so neither can be the missing key that the dispatcher reports.
    auto first = std::ranges::find_if(e.declaration.parameters, [](const ParameterInfo& p) {
      return p.kind == ParameterInfo::Kind::kValue && p.required;
    });
    auto r = call(std::string(e.name), Json::object());
    // Success is a failure of the test only when a required key exists. For a command without one,
    // both outcomes pass and the loop moves on.
    ASSERT_FALSE(r && first != e.declaration.parameters.end()) << e.name;
    if (first == e.declaration.parameters.end()) continue;
    ++checked;
    // Key and command each appear twice in the text. With the key "recursive" and the command
    // "zodovud_fs_mkdir" it reads: invalid args `recursive` for command `zodovud_fs_mkdir`:
    // command zodovud_fs_mkdir missing required key recursive.
    EXPECT_EQ(
        r.error().message(),
        fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}",
                    first->key, e.name));
  }
  // If declarations lost their parameter lists, find_if would return end for them and the loop
  // would check nothing; this floor turns that into a failure.
  EXPECT_GT(checked, 100);
}

TEST_F(CommandTableDispatchTest, ArgumentsAreCheckedBeforeTheBodyAndOpenTerminalIgnoresThem) {
  auto r = call("analytics_track_event", {{"event", 5}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid args `event` for command `analytics_track_event`: invalid type: integer `5`, "
            "expected a string");
  // An empty object, an array that is no argument object at all, and an object with an unknown
  // key: the same answer to the three shows that the arguments are not read.
  for (Json args : {Json::object(), Json::array({1}), Json({{"x", 1}})}) {
    r = call("feature_bootstrap_open_terminal", args);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, false);
  }
}

// Works on real files under dir_. The steps build on one another: the directory made by the first
// accepted call is listed, then refused for removal, then removed.
TEST_F(CommandTableDispatchTest, FileSystemCommandsThroughTheDispatcher) {
  // Neither dir_ nor its child "a" exists yet, so creating this path takes a recursive mkdir.
  const std::string d = (dir_ / "a/b").string();
  auto r = call("zodovud_fs_mkdir", {{"path", d}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid args `recursive` for command `zodovud_fs_mkdir`: command zodovud_fs_mkdir "
            "missing required key recursive");
  // The refused call must leave no trace on disk.
  EXPECT_FALSE(std::filesystem::exists(d));
  // Both wrong: the path is reported.
  r = call("zodovud_fs_remove", {{"path", 1}, {"recursive", "yes"}});
  ASSERT_FALSE(r);
  // Arguments are decoded in declaration order and the first bad one ends the decoding, so
  // "recursive" is not mentioned although it is a string here.
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("invalid args `path`"));

  r = call("zodovud_fs_mkdir", {{"path", d}, {"recursive", true}});
  ASSERT_TRUE(r) << r.error().message();
  // A command without a result value answers JSON null, which dumps as the text "null".
  EXPECT_EQ(r->dump(), "null");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // directory is read.
  std::ofstream(dir_ / "a/b/f.jpg") << "x";
  r = call("zodovud_fs_read_dir", {{"path", d}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(
      *r, Json::parse(R"([{"name":"f.jpg","isFile":true,"isDirectory":false,"isSymlink":false}])"));
  // "a" still holds "b", so a removal without recursion has to fail with ENOTEMPTY and leave the
  // tree as it is for the next step.
  r = call("zodovud_fs_remove", {{"path", (dir_ / "a").string()}, {"recursive", false}});
  ASSERT_FALSE(r);
  // The error is a chain: the command's key on top, then the numbered causes, first the step with
  // its path and then the system's own text. Taking that text from Error::os keeps the check
  // independent of the platform's wording.
  EXPECT_EQ(r.error().message(),
            "zodovud-fs-remove-error\n\nCaused by:\n    0: zodovud-fs-remove-dir path=" +
                (dir_ / "a").string() + "\n    1: " + Error::os(ENOTEMPTY).message());
  // Removes "a" with its contents but leaves dir_, which the fixture's destructor clears.
  r = call("zodovud_fs_remove", {{"path", (dir_ / "a").string()}, {"recursive", true}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a"));
}

TEST_F(CommandTableDispatchTest, FfmpegRemoteCommandsThroughTheDispatcher) {
  register_stand_ins();
  // The tool provider knows no ffmpeg: start and kill still answer null, the probes fail.
  features::analytics::ScopedRecordingReports reports;
  // The arguments are a list, so "a b.mp4" stays one argument despite its space.
  auto r = call("feature_ffmpegremote_start",
                {{"taskId", "thumbnails-video"}, {"ffmpegArgs", {"-i", "a b.mp4"}}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->dump(), "null");
  r = call("feature_ffmpegremote_kill", Json::object());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->dump(), "null");
  // One command-line string is refused where the list is expected; it is not split at the spaces.
  r = call("feature_ffmpegremote_start", {{"taskId", "t"}, {"ffmpegArgs", "-i x"}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("invalid args `ffmpegArgs`"));
  // The two probes name their path parameter differently, so each command is paired with its own
  // key.
  for (auto [command, key] :
       {std::pair{"feature_ffmpegremote_get_video_duration", "videoPath"},
        std::pair{"feature_ffmpegremote_get_gif_frames_metadata", "gifPath"}}) {
    r = call(command, {{key, "/v/x"}});
    ASSERT_FALSE(r) << command;
    // "/v/x" need not exist: the error is about the missing tool, not about the file.
    EXPECT_EQ(r.error().message(), "ffmpeg-executable-not-found");
  }
}

// A REPL table without jobs and a trace store without a database.
struct EmptyReplAccess : features::ext::jsbridge::JobReplAccess {
  // Returns a reference to the member below, so the table is valid for as long as this object,
  // which the app keeps as managed state.
  const features::ext::engine::ReplTable& repl_table() const override { return table; }
  features::ext::engine::TraceDatabase trace_database() const override { return {}; }
  features::ext::engine::FakeReplTable table;
};

// Moves one obstacle at a time: a wrong argument with no handler, then a right argument with no
// handler, then both in place. register_stand_ins is not called, and it would not supply this
// handler anyway.
TEST_F(CommandTableDispatchTest, ReplCommandReadsItsCommandBeforeTheHandlerAndReachesTheBody) {
  constexpr std::string_view kCommand = "feature_ext_js_repl_execute_command";
  const Json code = {{"type", "ExecuteCode"}, {"code", "1 + 1"}};
  // Without a handler: the command, the earlier parameter, is the one reported when it is wrong.
  auto r = call(std::string(kCommand), {{"jobId", "j"}, {"command", {{"type", 7}}}});
  ASSERT_FALSE(r);
  // Two things are wrong here, the command's type and the missing handler. Reporting the argument
  // shows that parameters are resolved in declaration order.
  EXPECT_THAT(r.error().message(), ::testing::StartsWith(fmt::format(
                                       "invalid args `command` for command `{}`: ", kCommand)));
  r = call(std::string(kCommand), {{"jobId", "j"}, {"command", code}});
  ASSERT_FALSE(r);
  // With the argument now valid, the next obstacle is the missing service. The expected text comes
  // from the helper in detail, so its wording is not pinned here.
  EXPECT_EQ(r.error().message(), detail::missing_service_text("handler", kCommand));

  // The pointer is converted to the interface type first, because state is looked up by type and
  // an entry under EmptyReplAccess would not be found as JobReplAccess.
  app_->manage(
      std::shared_ptr<features::ext::jsbridge::JobReplAccess>(std::make_shared<EmptyReplAccess>()));
  r = call(std::string(kCommand), {{"jobId", "j"}, {"command", code}});
  ASSERT_FALSE(r);
  // The message carries the job id that was sent, so the body has run and searched the empty
  // table.
  EXPECT_EQ(r.error().message(), "ext-repl-js-extension-not-found j");
}

// Builds its own app instead of using the fixture, because the binding is what is under test. No
// bind call appears here: the app can reach the dispatcher only through options.setup.
TEST(InstallCommandDispatcherTest, BindsTheAppBeforeTheStartsOwnSetupAndDispatchesTheTable) {
  shell::testing::TempXdg xdg;
  runtime::Runtime rt({.worker_threads = 2});
  shell::set_async_runtime(rt);
  bool own_setup_ran = false;
  lib::StartOptions options;
  // Stands for the setup a start would already have. It has to be set before the install call,
  // which must keep it running alongside its own work.
  options.setup = [&](shell::App&, std::shared_ptr<const lib::StartConfig>) -> Result<void> {
    own_setup_ran = true;
    return {};
  };
  install_command_dispatcher(options);
  ASSERT_TRUE(options.dispatcher);
  shell::Builder b;
  b.invoke_handler(options.dispatcher);
  // The start configuration is passed as null, which the hook above allows because it ignores both
  // of its parameters.
  b.setup([&](shell::App& app) { return options.setup(app, nullptr); });
  auto app = *b.build(shell::testing::test_context());
  {
    // Declared before the running app, so it outlives the callback that refers to it. A promise
    // accepts one value, and a second set_value would throw, so this relies on kReady arriving
    // once.
    std::promise<void> ready;
    shell::RunningApp running(app, [&](shell::App&, shell::RunEvent& e) {
      if (e.kind == shell::RunEventKind::kReady) ready.set_value();
    });
    ready.get_future().wait();  // the setup hook runs before the loop is ready
    // The wait above orders this read after the hook's write, so a plain bool is enough.
    EXPECT_TRUE(own_setup_ran);
    ASSERT_TRUE(app->create_window({.label = "main"}));
    // The application handle reaches the file-system commands' context parameter.
    auto r = app->invoke("main", "zodovud_fs_remove",
                         {{"path", (xdg.root() / "missing").string()}, {"recursive", false}})
                 .get();
    // Removing a path that does not exist counts as success and answers null, so this call needs
    // no file set up beforehand.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->dump(), "null");
  }
  // The inner scope has already ended the run loop. The app goes next and the global runtime after
  // it, the same order as in the fixture's destructor.
  app.reset();
  shell::reset_async_runtime_for_tests();
}

}  // namespace
}  // namespace tw::commands

namespace tw::commands {
namespace deps_commands_dispatch_test {

// Covers the two refusals that happen before a reinstall begins, so nothing is downloaded. The
// absence of status events is checked after both.
TEST_F(CommandTableDispatchTest, TheReinstallAnswersThroughTheDispatcher) {
  register_stand_ins();
  auto downloader = app_->state<services::DepsDownloader>();
  // Recounts from the app's whole list of emitted events on each call, so the result is a running
  // total and not the number since the last look.
  auto reinstall_events = [&] {
    std::size_t n = 0;
    for (const auto& e : app_->emitted())
      if (e.event == "dependencies-reinstall-status") ++n;
    return n;
  };
  // Without an operation the dispatcher refuses the call before the body runs.
  auto refused = call("feature_deps_reinstall_dependencies", {{"dependencyName", "ffmpeg"}});
  ASSERT_FALSE(refused);
  // dependencyName was sent but operationId was not. The next call leaves dependencyName out and
  // still reaches the body, so that one is optional.
  EXPECT_THAT(refused.error().message(), ::testing::StartsWith("invalid args `operationId`"));
  EXPECT_EQ(reinstall_events(), 0u);
  // Plays the part of a reinstall already under way. The assertion also proves that the refused
  // call above did not leave the flag taken.
  ASSERT_TRUE(downloader->try_take_in_progress());
  // A busy flag rejects the call with the one key and no event.
  auto busy = call("feature_deps_reinstall_dependencies", {{"operationId", "op-1"}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), "deps-reinstall-already-in-progress");
  EXPECT_EQ(reinstall_events(), 0u);
  // The flag was taken by the test and not by the command, so the test gives it back.
  downloader->release_in_progress();
}

}  // namespace deps_commands_dispatch_test
}  // namespace tw::commands

namespace tw::commands {
namespace tint_command_dispatch_test {

// Runs the accepted and the refused colours against one window and compares its state at the end,
// so a change made by either group would show.
TEST_F(CommandTableDispatchTest, TheTintCommandDecodesTheColourAndChangesNoWindow) {
  // Taken before the first call. The comparison at the end uses the number of emitted events, so
  // earlier ones from the app's start do not matter.
  const auto before = app_->get_window("main")->snapshot();
  const auto emitted = app_->emitted().size();
  // The accepted spellings: hex with 3 or 8 digits, the leading # being optional, an array of
  // three or four channels, and an object whose alpha may be left out.
  for (const Json& color :
       {Json("#fff"), Json("fff"), Json("#0D0D0DCC"), Json::array({1, 2, 3}),
        Json::array({1, 2, 3, 4}), Json({{"red", 1}, {"green", 2}, {"blue", 3}})}) {
    auto r = call("feature_appearance_update_window_tint_color", {{"color", color}});
    ASSERT_TRUE(r) << color << ": " << r.error().message();
    EXPECT_EQ(r->dump(), "null") << color;
  }
  const std::string prefix =
      "invalid args `color` for command `feature_appearance_update_window_tint_color`: ";
  // One case per way to fail: two digits are a wrong length; "gg0000" has a valid length but bad
  // digits; 256 is above the 8-bit maximum of 255; the object has no green. The last two fit none
  // of the accepted shapes and so share one general message.
  const std::pair<Json, std::string> refused[] = {
      {"#ff",
       "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or "
       "#ffffffff"},
      {"#gg0000", "invalid digit found in string"},
      {Json::array({256, 0, 0}), "data did not match any variant of untagged enum InnerColor"},
      {Json({{"red", 1}, {"blue", 2}}),
       "data did not match any variant of untagged enum InnerColor"},
  };
  for (const auto& [color, message] : refused) {
    auto r = call("feature_appearance_update_window_tint_color", {{"color", color}});
    ASSERT_FALSE(r) << color;
    EXPECT_EQ(r.error().message(), prefix + message) << color;
  }
  EXPECT_EQ(app_->get_window("main")->snapshot(), before);
  EXPECT_EQ(app_->emitted().size(), emitted);
}

}  // namespace tint_command_dispatch_test
}  // namespace tw::commands
