/*
 * Builds the table that ties each front-end command name to the C++ function that serves it. A row
 * gives the name, the execution kind and the body, then one descriptor for each value, service or
 * context handle the body receives. The rows go into one vector in a fixed order; the dispatcher
 * later scans it from the front and hands the call to the first exact match. Names and argument
 * keys are the contract with the front end, so a change to one here needs the same change in its
 * callers. The descriptors stand in the order of the body's parameters.
 */
#include "commands/command_table.h"

#include "commands/command_types.h"
#include "commands/handler.h"
#include "features/about/commands.h"
#include "features/analytics/commands.h"
#include "features/appearance/caption_overlay_command.h"
#include "features/appearance/tint_command.h"
#include "features/bootstrap/commands.h"
#include "features/clipboard/commands.h"
#include "features/deps/commands.h"
#include "features/dialog/commands.h"
#include "features/dockicon/commands.h"
#include "features/dragndrop/commands.h"
#include "features/ext/commands/debug_trace_commands.h"
#include "features/ext/commands/extension_commands.h"
#include "features/ext/commands/healthcheck_commands.h"
#include "features/ext/commands/import_command.h"
#include "features/ext/commands/instance_commands.h"
#include "features/ext/commands/jobs_history_commands.h"
#include "features/ext/commands/window_commands.h"
#include "features/ext/engine/repl_command.h"
#include "features/ffmpegremote/commands.h"
#include "features/filepreview/commands.h"
#include "features/frontend_events/commands.h"
#include "features/l10n/commands.h"
#include "features/mediaclipboard/commands.h"
#include "features/medianotifications/handler.h"
#include "features/mediapresets/output_name_preview.h"
#include "features/mediapresets/preset_editor_commands.h"
#include "features/mediapresets/reusable_commands.h"
#include "features/mf/commands/commands.h"
#include "features/mf/commands/file_presets_commands.h"
#include "features/mf/commands/file_settings_commands.h"
#include "features/popover/commands.h"
#include "features/remote_config_manifest/banner.h"
#include "features/settings/remove_all_data.h"
#include "features/settings/settings_window.h"
#include "features/sharedstate/commands.h"
#include "features/software_update/commands.h"
#include "features/software_update/install.h"
#include "features/storagecache/storage_cache.h"
#include "features/usersettings/clipboard_settings.h"
#include "features/usersettings/commands.h"
#include "features/usersettings/embedded_webserver_commands.h"
#include "features/usersettings/global_shortcuts.h"
#include "features/usersettings/main_window_always_on_top.h"
#include "features/usersettings/popover_auto_show_settings.h"
#include "features/usersettings/stored_settings_commands.h"
#include "features/usersettings/system_settings.h"
#include "features/usersettings/watch_directories_settings.h"
#include "features/watchdirectories/commands.h"
#include "features/webserver/commands.h"
#include "zodovud/commands/fs_command_bodies.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::commands {
namespace {

using boost::asio::awaitable;
using E = CommandExecution;
namespace ffmpegremote = features::ffmpegremote;
namespace ext_commands = features::ext::commands;
namespace mediapresets = features::mediapresets;
namespace mf = features::mf;

// Answers every call with the success value false, so the front end gets an ordinary reply and not
// an error or a "not found". It touches no state, which is why its row can drop the rest of the
// request.
awaitable<Result<bool>> open_terminal() {
  co_return false;
}

}  // namespace

// One row per command, in registry order.
CommandRegistry build_command_registry() {
  // Order matters if two rows ever share a name: the lookup stops at the first match, so the later
  // row would never run.
  CommandRegistry r;
  // Equals the number of rows added below, so the vector is allocated once. A figure that no
  // longer matches costs at most a reallocation or some spare room, since push_back still grows
  // the vector when needed.
  r.reserve(198);
  // Refers to r by reference, so it is of use only inside this function. The entry is taken by
  // value and moved on, which spares a copy of its handler and its parameter list.
  auto add = [&r](CommandRegistryEntry e) { r.push_back(std::move(e)); };
  // about
  add(command<E::kTask>("feature_about_get_config", &features::about::feature_about_get_config,
                        service<services::AboutStore>("store")));
  // The key store appears with several service types in this table, so the key cannot tell them
  // apart; the template type does. The key shows up in messages: missing_service_text would say
  // that service `store` of this command is not registered as application state.
  add(command<E::kTask>("feature_about_get_licences_markdown",
                        &features::about::feature_about_get_licences_markdown,
                        service<services::AboutStore>("store")));
  // Both values are optional types, so the body can tell "not given" from an empty string. It also
  // receives the window that made the call, which rules out kTaskWithoutArguments: that kind
  // clears the window before the task starts.
  add(command<E::kTask>("feature_about_save_licences_markdown",
                        &features::about::feature_about_save_licences_markdown,
                        arg<std::optional<std::string>>("markdown"),
                        arg<std::optional<std::string>>("fileName"),
                        service<services::AboutStore>("store"), calling_window));
  // l10n
  add(command<E::kTask>("feature_l10n_get_locale", &features::l10n::feature_l10n_get_locale,
                        service<services::Localiser>("localiser")));
  // Declares no value, so the localiser service is the sole input of this read, as for the locale
  // read above.
  add(command<E::kTask>("feature_l10n_get_state", &features::l10n::feature_l10n_get_state,
                        service<services::Localiser>("localiser")));
  // A separate command from the state read above although both have the same inputs; the body
  // alone decides what differs in the result.
  add(command<E::kTask>("feature_l10n_get_frontend_bootstrap",
                        &features::l10n::feature_l10n_get_frontend_bootstrap,
                        service<services::Localiser>("localiser")));
  // The one localiser row that changes something, and the one that also gets the application
  // handle. If this call came with a bytes payload, payload_member would fail with: invalid args
  // `locale` for command `feature_l10n_set_locale`: command feature_l10n_set_locale expected a
  // value for key locale but the IPC call used a bytes payload.
  add(command<E::kTask>("feature_l10n_set_locale", &features::l10n::feature_l10n_set_locale,
                        arg<std::string>("locale"), service<services::Localiser>("localiser"),
                        app_handle));
  // sharedstate
  add(command<E::kTask>("feature_sharedstate_get_shared_state",
                        &features::sharedstate::feature_sharedstate_get_shared_state, app_handle));
  // frontend_events
  add(command<E::kTask>(
      "feature_frontend_events_get_pending_ack_required_events",
      &features::frontend_events::feature_frontend_events_get_pending_ack_required_events,
      service<services::FrontendEventsState>("state")));
  // Works from the application handle, unlike the row above, which is given FrontendEventsState
  // directly. The id is required, so one call acknowledges one event; there is no row that
  // acknowledges several at once.
  add(command<E::kTask>("feature_frontend_events_acknowledge_event",
                        &features::frontend_events::feature_frontend_events_acknowledge_event,
                        arg<std::string>("id"), app_handle));
  // bootstrap
  add(command<E::kTask>("feature_bootstrap_initialise",
                        &features::bootstrap::feature_bootstrap_initialise,
                        service<services::Bootstrapper>("bootstrapper")));
  // The body needs nothing from the call, so the payload, the window and the app handle are
  // released in the handler and only the resolver travels into the task. Giving open_terminal a
  // parameter would mean changing the execution kind too.
  add(command<E::kTaskWithoutArguments>("feature_bootstrap_open_terminal", &open_terminal));
  // deps
  add(command<E::kTask>("feature_deps_get_dependencies",
                        &features::deps::feature_deps_get_dependencies,
                        service<services::DepsProvider>("provider")));
  // The name is a plain string here and optional in the reinstall row below, so this command needs
  // one particular dependency while a reinstall can be asked for without naming one.
  add(command<E::kTask>("feature_deps_get_dependency_licences_markdown",
                        &features::deps::feature_deps_get_dependency_licences_markdown,
                        arg<std::string>("dependencyName"),
                        service<services::DepsProvider>("provider")));
  // Uses the downloader service where the two reads above use the provider. The operationId is
  // required and comes from the caller, so the front end knows the id before the answer arrives.
  // Both arguments have their own type, string and optional string, so they must stay in the
  // body's order.
  add(command<E::kTask>(
      "feature_deps_reinstall_dependencies", &features::deps::feature_deps_reinstall_dependencies,
      arg<std::string>("operationId"), arg<std::optional<std::string>>("dependencyName"),
      service<services::DepsDownloader>("downloader")));
  // settings
  add(command<E::kTask>("feature_settings_show_settings_window",
                        &features::settings::feature_settings_show_settings_window,
                        arg<std::optional<std::string>>("page"), app_handle));
  // Takes no value from the call, so nothing in the payload can limit or confirm the request; the
  // command name by itself is the whole instruction. Any question to the user has to come before
  // the call or from inside the body.
  add(command<E::kTask>("feature_settings_remove_all_data_and_quit",
                        &features::settings::feature_settings_remove_all_data_and_quit,
                        app_handle));
  // popover
  add(command<E::kTask>("feature_popover_hide_window",
                        &features::popover::feature_popover_hide_window, app_handle));
  // software_update
  add(command<E::kTask>("feature_software_update_get_state",
                        &features::software_update::feature_software_update_get_state,
                        service<services::SoftwareUpdateHandler>("handler")));
  // One command covers both directions through the bool, so there is no separate row for switching
  // the checks off.
  add(command<E::kTask>(
      "feature_software_update_set_automatic_checks_enabled",
      &features::software_update::feature_software_update_set_automatic_checks_enabled,
      arg<bool>("enabled"), service<services::SoftwareUpdateHandler>("handler")));
  // The unit is part of the contract: this interval is in seconds, whereas the popover timeout
  // further down is in milliseconds. The type is unsigned, so zero is representable but a negative
  // interval is not; a lower bound would have to come from the body.
  add(command<E::kTask>(
      "feature_software_update_set_check_interval_seconds",
      &features::software_update::feature_software_update_set_check_interval_seconds,
      arg<std::uint64_t>("seconds"), service<services::SoftwareUpdateHandler>("handler")));
  // As with the other task commands, the handler returns "handled" as soon as the task is spawned.
  // That tells the shell the command exists, not that the check has finished; the result goes
  // through the resolver.
  add(command<E::kTask>("feature_software_update_check_now",
                        &features::software_update::feature_software_update_check_now,
                        service<services::SoftwareUpdateHandler>("handler")));
  // Names no version or package, because the row has no value parameter: what counts as pending is
  // decided on the C++ side, by the handler service the body is given.
  add(command<E::kTask>("feature_software_update_install_pending_update",
                        &features::software_update::feature_software_update_install_pending_update,
                        service<services::SoftwareUpdateHandler>("handler")));
  // usersettings
  add(command<E::kTask>("feature_usersettings_reset_output_file_counter",
                        &features::usersettings::feature_usersettings_reset_output_file_counter,
                        service<services::UserSettingsStore>("store")));
  // Reader and writer of a setting name the same service. If one row of such a pair were moved to
  // another service, the reader could miss what the writer had stored.
  add(command<E::kTask>(
      "feature_usersettings_get_hardware_acceleration_enabled",
      &features::usersettings::feature_usersettings_get_hardware_acceleration_enabled,
      service<services::UserSettingsStore>("store")));
  // The key enabled is reused by many boolean setters in this table. That is harmless, since a key
  // is looked up only inside the payload of its own call.
  add(command<E::kTask>(
      "feature_usersettings_set_hardware_acceleration_enabled",
      &features::usersettings::feature_usersettings_set_hardware_acceleration_enabled,
      arg<bool>("enabled"), service<services::UserSettingsStore>("store")));
  // Another plain store setting; it shares no argument with the hardware acceleration pair above,
  // so the two can be changed independently.
  add(command<E::kTask>(
      "feature_usersettings_get_retry_larger_outputs_enabled",
      &features::usersettings::feature_usersettings_get_retry_larger_outputs_enabled,
      service<services::UserSettingsStore>("store")));
  // The bool is not optional, so a caller has to state the new value; there is no "toggle" form in
  // which the current value would be flipped.
  add(command<E::kTask>(
      "feature_usersettings_set_retry_larger_outputs_enabled",
      &features::usersettings::feature_usersettings_set_retry_larger_outputs_enabled,
      arg<bool>("enabled"), service<services::UserSettingsStore>("store")));
  // The limit is kept per media type, so even the reader needs an argument. For an absent key
  // missing_key_text gives: command feature_usersettings_get_concurrent_jobs missing required key
  // mediaType.
  add(command<E::kTask>("feature_usersettings_get_concurrent_jobs",
                        &features::usersettings::feature_usersettings_get_concurrent_jobs,
                        arg<args::MediaType>("mediaType"),
                        service<services::UserSettingsStore>("store")));
  // The same mediaType must be sent here and to the reader to see the stored value again. The
  // count is unsigned, which still admits zero, so a minimum of one would be the body's to
  // enforce, not the decoder's.
  add(command<E::kTask>("feature_usersettings_set_concurrent_jobs",
                        &features::usersettings::feature_usersettings_set_concurrent_jobs,
                        arg<args::MediaType>("mediaType"), arg<std::uint64_t>("concurrentJobs"),
                        service<services::UserSettingsStore>("store")));
  // From here the rows take UserSettingsService and not UserSettingsStore, and the key changes
  // with it from store to service. Look at the type in each row before copying one, because the
  // two alternate throughout this section.
  add(command<E::kTask>("feature_usersettings_get_jobs_debug_mode",
                        &features::usersettings::feature_usersettings_get_jobs_debug_mode,
                        service<services::UserSettingsService>("service")));
  // Belongs to the service group: the write goes through the same object as the read above.
  add(command<E::kTask>("feature_usersettings_set_jobs_debug_mode",
                        &features::usersettings::feature_usersettings_set_jobs_debug_mode,
                        arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // Concerns the stored preference. The commands that send analytics events are registered near
  // the end of the table and do not take this service.
  add(command<E::kTask>("feature_usersettings_get_analytics_enabled",
                        &features::usersettings::feature_usersettings_get_analytics_enabled,
                        service<services::UserSettingsService>("service")));
  // Only the flag travels from the front end; whatever has to follow from the change is up to the
  // body and the service it is handed.
  add(command<E::kTask>("feature_usersettings_set_analytics_enabled",
                        &features::usersettings::feature_usersettings_set_analytics_enabled,
                        arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // The two launch-on-login rows get the settings service and no application handle, so the bodies
  // have to reach anything else through that service.
  add(command<E::kTask>("feature_usersettings_get_launch_on_login_enabled",
                        &features::usersettings::feature_usersettings_get_launch_on_login_enabled,
                        service<services::UserSettingsService>("service")));
  add(command<E::kTask>("feature_usersettings_set_launch_on_login_enabled",
                        &features::usersettings::feature_usersettings_set_launch_on_login_enabled,
                        arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // Same shape as the pairs above: a read without arguments and, below it, a write with one bool,
  // both on UserSettingsService.
  add(command<E::kTask>("feature_usersettings_get_prevent_app_sleep_enabled",
                        &features::usersettings::feature_usersettings_get_prevent_app_sleep_enabled,
                        service<services::UserSettingsService>("service")));
  add(command<E::kTask>("feature_usersettings_set_prevent_app_sleep_enabled",
                        &features::usersettings::feature_usersettings_set_prevent_app_sleep_enabled,
                        arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // Back to UserSettingsStore for this pair, between two groups that use other arrangements.
  add(command<E::kTask>(
      "feature_usersettings_get_notifications_suggestion_dismissed",
      &features::usersettings::feature_usersettings_get_notifications_suggestion_dismissed,
      service<services::UserSettingsStore>("store")));
  // The key is dismissed, not enabled as in most boolean setters here, and true means that the
  // suggestion has been put away. Sending enabled would leave the required key absent.
  add(command<E::kTask>(
      "feature_usersettings_set_notifications_suggestion_dismissed",
      &features::usersettings::feature_usersettings_set_notifications_suggestion_dismissed,
      arg<bool>("dismissed"), service<services::UserSettingsStore>("store")));
  // Reads the closed banners as a group, while the setter below changes a single one, so the pair
  // is not symmetric.
  add(command<E::kTask>("feature_usersettings_get_closed_banner_ids",
                        &features::usersettings::feature_usersettings_get_closed_banner_ids,
                        service<services::UserSettingsStore>("store")));
  // Carries the banner's id together with its new state, so the one command can record a banner as
  // closed or as open again. Both keys are required.
  add(command<E::kTask>("feature_usersettings_set_banner_closed",
                        &features::usersettings::feature_usersettings_set_banner_closed,
                        arg<std::string>("id"), arg<bool>("closed"),
                        service<services::UserSettingsStore>("store")));
  // The switch for automatic clipboard compression lives behind UserSettingsService, while the
  // media types it applies to, in the next two rows, live behind UserSettingsStore. The four rows
  // are one feature on two services.
  add(command<E::kTask>(
      "feature_usersettings_get_clipboard_auto_compression_enabled",
      &features::usersettings::feature_usersettings_get_clipboard_auto_compression_enabled,
      service<services::UserSettingsService>("service")));
  // Reads from the store, not from the service that holds the switch above, so a change to one of
  // the two does not by itself reach the other row.
  add(command<E::kTask>(
      "feature_usersettings_get_clipboard_auto_compression_media_types",
      &features::usersettings::feature_usersettings_get_clipboard_auto_compression_media_types,
      service<services::UserSettingsStore>("store")));
  // The list arrives whole in one argument. There is no row to add or remove a single type, so the
  // front end has to send the full selection. An empty list is still a valid vector and differs
  // from an absent key.
  add(command<E::kTask>(
      "feature_usersettings_set_clipboard_auto_compression_media_types",
      &features::usersettings::feature_usersettings_set_clipboard_auto_compression_media_types,
      arg<std::vector<args::MediaType>>("mediaTypes"),
      service<services::UserSettingsStore>("store")));
  // Partner of the switch's reader, three rows up; the media-type pair stands between them. It
  // uses UserSettingsService like that reader.
  add(command<E::kTask>(
      "feature_usersettings_set_clipboard_auto_compression_enabled",
      &features::usersettings::feature_usersettings_set_clipboard_auto_compression_enabled,
      arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // A flag of its own, apart from the compression switch. The two names share a long beginning,
  // but the dispatcher compares lengths first and then all bytes, so a common prefix cannot lead
  // to the wrong row.
  add(command<E::kTask>(
      "feature_usersettings_get_clipboard_auto_compression_show_popover_enabled",
      &features::usersettings::
          feature_usersettings_get_clipboard_auto_compression_show_popover_enabled,
      service<services::UserSettingsService>("service")));
  // Four features have a show-popover flag of this form: clipboard, deep links, watched
  // directories and the embedded web server. Each has its own command names, so no argument is
  // needed to say which one is meant.
  add(command<E::kTask>(
      "feature_usersettings_set_clipboard_auto_compression_show_popover_enabled",
      &features::usersettings::
          feature_usersettings_set_clipboard_auto_compression_show_popover_enabled,
      arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // The deep-link counterpart of the clipboard popover flag. There is no matching compression
  // switch for deep links among these rows, only the popover choice.
  add(command<E::kTask>(
      "feature_usersettings_get_deeplink_compression_show_popover_enabled",
      &features::usersettings::feature_usersettings_get_deeplink_compression_show_popover_enabled,
      service<services::UserSettingsService>("service")));
  // Shares its key and its type with the clipboard setter above, so the command name is the one
  // thing that keeps the two settings apart in a call.
  add(command<E::kTask>(
      "feature_usersettings_set_deeplink_compression_show_popover_enabled",
      &features::usersettings::feature_usersettings_set_deeplink_compression_show_popover_enabled,
      arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // This start-up choice is read through UserSettingsStore, unlike the always-on-top setting of
  // the same window, which goes through UserSettingsService.
  add(command<E::kTask>(
      "feature_usersettings_get_show_main_window_on_startup_enabled",
      &features::usersettings::feature_usersettings_get_show_main_window_on_startup_enabled,
      service<services::UserSettingsStore>("store")));
  // Stores a choice about start-up and gets no application handle or window, so the row gives the
  // body nothing with which to show or hide a window directly.
  add(command<E::kTask>(
      "feature_usersettings_set_show_main_window_on_startup_enabled",
      &features::usersettings::feature_usersettings_set_show_main_window_on_startup_enabled,
      arg<bool>("enabled"), service<services::UserSettingsStore>("store")));
  // Its value is one of a set of behaviours and not a bool, so the command name ends without the
  // enabled suffix of its neighbours.
  add(command<E::kTask>(
      "feature_usersettings_get_main_window_file_drop_behaviour",
      &features::usersettings::feature_usersettings_get_main_window_file_drop_behaviour,
      service<services::UserSettingsStore>("store")));
  // The value is decoded into args::FileDropBehaviour before the body sees it, so the body works
  // with a typed value and not with the caller's text. The key uses the British spelling, and keys
  // are matched exactly.
  add(command<E::kTask>(
      "feature_usersettings_set_main_window_file_drop_behaviour",
      &features::usersettings::feature_usersettings_set_main_window_file_drop_behaviour,
      arg<args::FileDropBehaviour>("behaviour"), service<services::UserSettingsStore>("store")));
  // Through UserSettingsService, as is the shortcut that toggles the same setting, registered
  // further down.
  add(command<E::kTask>(
      "feature_usersettings_get_main_window_always_on_top_enabled",
      &features::usersettings::feature_usersettings_get_main_window_always_on_top_enabled,
      service<services::UserSettingsService>("service")));
  // Sets a definite state. The toggling by shortcut is configured by another command, so the two
  // are not alternatives for the same call.
  add(command<E::kTask>(
      "feature_usersettings_set_main_window_always_on_top_enabled",
      &features::usersettings::feature_usersettings_set_main_window_always_on_top_enabled,
      arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // Reads a shortcut that may be unset, as the optional type in the setter below shows.
  add(command<E::kTask>("feature_usersettings_get_show_main_window_shortcut",
                        &features::usersettings::feature_usersettings_get_show_main_window_shortcut,
                        service<services::UserSettingsService>("service")));
  // An optional string, so the front end can ask for "no shortcut" without inventing a special
  // text for it. An empty string is a value of its own and is not the same as none.
  add(command<E::kTask>("feature_usersettings_set_show_main_window_shortcut",
                        &features::usersettings::feature_usersettings_set_show_main_window_shortcut,
                        arg<std::optional<std::string>>("shortcut"),
                        service<services::UserSettingsService>("service")));
  // Showing the popover automatically goes through UserSettingsService, while hiding it
  // automatically, some rows below, goes through UserSettingsStore. The names are close, so check
  // which one is meant.
  add(command<E::kTask>("feature_usersettings_get_popover_auto_show_enabled",
                        &features::usersettings::feature_usersettings_get_popover_auto_show_enabled,
                        service<services::UserSettingsService>("service")));
  // Writes the automatic showing only; the automatic hiding and its timeout have setters of their
  // own and are not changed by this call.
  add(command<E::kTask>("feature_usersettings_set_popover_auto_show_enabled",
                        &features::usersettings::feature_usersettings_set_popover_auto_show_enabled,
                        arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // Third kind of setting for the popover, next to automatic showing and hiding; the shortcut is
  // independent of both flags in the table.
  add(command<E::kTask>("feature_usersettings_get_show_popover_shortcut",
                        &features::usersettings::feature_usersettings_get_show_popover_shortcut,
                        service<services::UserSettingsService>("service")));
  // Same key and same optional type as the main window's shortcut setter. The row has no access to
  // the other shortcuts except through the service, so a check for two equal shortcuts would have
  // to be made there.
  add(command<E::kTask>("feature_usersettings_set_show_popover_shortcut",
                        &features::usersettings::feature_usersettings_set_show_popover_shortcut,
                        arg<std::optional<std::string>>("shortcut"),
                        service<services::UserSettingsService>("service")));
  // Read through the store. The name speaks of requiring a key, so a true value restricts when the
  // drop zone appears and does not switch it on.
  add(command<E::kTask>(
      "feature_usersettings_get_require_option_to_show_dropzone",
      &features::usersettings::feature_usersettings_get_require_option_to_show_dropzone,
      service<services::UserSettingsStore>("store")));
  // The argument is still called enabled, but here it enables a requirement. Keep that sense in
  // mind when the value is passed on.
  add(command<E::kTask>(
      "feature_usersettings_set_require_option_to_show_dropzone",
      &features::usersettings::feature_usersettings_set_require_option_to_show_dropzone,
      arg<bool>("enabled"), service<services::UserSettingsStore>("store")));
  // First of six rows about dropped directories: whether they are accepted, how deep to go, and
  // which media types to take. All six use UserSettingsStore.
  add(command<E::kTask>("feature_usersettings_get_enable_drop_directories",
                        &features::usersettings::feature_usersettings_get_enable_drop_directories,
                        service<services::UserSettingsStore>("store")));
  // The word enable is part of the setting's name here and stands before it, unlike the many names
  // that end in enabled. Names must match byte for byte, so the order of the words counts.
  add(command<E::kTask>("feature_usersettings_set_enable_drop_directories",
                        &features::usersettings::feature_usersettings_set_enable_drop_directories,
                        arg<bool>("enabled"), service<services::UserSettingsStore>("store")));
  // Kept as its own setting, apart from the switch above, so the depth can be read whatever the
  // switch says.
  add(command<E::kTask>("feature_usersettings_get_drop_directories_depth",
                        &features::usersettings::feature_usersettings_get_drop_directories_depth,
                        service<services::UserSettingsStore>("store")));
  // Takes args::DropDirectoriesDepth and not a bare integer, so what counts as an acceptable depth
  // belongs to that type's decoding and does not have to be repeated here.
  add(command<E::kTask>("feature_usersettings_set_drop_directories_depth",
                        &features::usersettings::feature_usersettings_set_drop_directories_depth,
                        arg<args::DropDirectoriesDepth>("depth"),
                        service<services::UserSettingsStore>("store")));
  // Separate from the clipboard's media types, although both hold the same kind of list.
  add(command<E::kTask>(
      "feature_usersettings_get_drop_directories_media_types",
      &features::usersettings::feature_usersettings_get_drop_directories_media_types,
      service<services::UserSettingsStore>("store")));
  // Like the clipboard setter, it needs the complete list in each call, since no row changes a
  // single element.
  add(command<E::kTask>(
      "feature_usersettings_set_drop_directories_media_types",
      &features::usersettings::feature_usersettings_set_drop_directories_media_types,
      arg<std::vector<args::MediaType>>("mediaTypes"),
      service<services::UserSettingsStore>("store")));
  // Watched directories use UserSettingsService, in contrast to the dropped directories just
  // above. These rows hold the switch and the list; the settings of each single directory are in
  // the watchdirectories section.
  add(command<E::kTask>("feature_usersettings_get_enable_watch_directories",
                        &features::usersettings::feature_usersettings_get_enable_watch_directories,
                        service<services::UserSettingsService>("service")));
  // Switches the feature without naming a directory, so the list kept by the next pair is not part
  // of this call.
  add(command<E::kTask>("feature_usersettings_set_enable_watch_directories",
                        &features::usersettings::feature_usersettings_set_enable_watch_directories,
                        arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // Returns the list that the setter below takes, so a front end that wants to add one directory
  // reads it, extends it and sends it back.
  add(command<E::kTask>("feature_usersettings_get_watch_directories",
                        &features::usersettings::feature_usersettings_get_watch_directories,
                        service<services::UserSettingsService>("service")));
  // The paths come as plain strings in one vector, in the caller's order and with any duplicates,
  // because the descriptor asks for no more than a list of strings. Rules about duplicates or
  // absent directories have to live behind the service.
  add(command<E::kTask>("feature_usersettings_set_watch_directories",
                        &features::usersettings::feature_usersettings_set_watch_directories,
                        arg<std::vector<std::string>>("directories"),
                        service<services::UserSettingsService>("service")));
  // The popover flag for work that starts from a watched directory; it goes through the same
  // service as the list itself.
  add(command<E::kTask>(
      "feature_usersettings_get_watch_directories_show_popover_enabled",
      &features::usersettings::feature_usersettings_get_watch_directories_show_popover_enabled,
      service<services::UserSettingsService>("service")));
  // Changes only whether the popover appears, and needs no directory: the flag holds for the
  // feature as a whole and not for one path.
  add(command<E::kTask>(
      "feature_usersettings_set_watch_directories_show_popover_enabled",
      &features::usersettings::feature_usersettings_set_watch_directories_show_popover_enabled,
      arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // Concerns the shortcut and not the state it toggles; the state has its own pair of commands
  // earlier in this section.
  add(command<E::kTask>(
      "feature_usersettings_get_toggle_main_window_always_on_top_shortcut",
      &features::usersettings::feature_usersettings_get_toggle_main_window_always_on_top_shortcut,
      service<services::UserSettingsService>("service")));
  // The optional type again lets the caller clear the shortcut. Two long names differ here only in
  // get and set and so have equal length; the byte comparison is what separates them.
  add(command<E::kTask>(
      "feature_usersettings_set_toggle_main_window_always_on_top_shortcut",
      &features::usersettings::feature_usersettings_set_toggle_main_window_always_on_top_shortcut,
      arg<std::optional<std::string>>("shortcut"),
      service<services::UserSettingsService>("service")));
  // Auto-hide is split into a switch and a timeout, each with its own pair, and all four rows use
  // UserSettingsStore.
  add(command<E::kTask>("feature_usersettings_get_enable_popover_auto_hide",
                        &features::usersettings::feature_usersettings_get_enable_popover_auto_hide,
                        service<services::UserSettingsStore>("store")));
  // Leaves the timeout out of the call, so a caller can switch hiding off and on without having to
  // send the timeout again.
  add(command<E::kTask>("feature_usersettings_set_enable_popover_auto_hide",
                        &features::usersettings::feature_usersettings_set_enable_popover_auto_hide,
                        arg<bool>("enabled"), service<services::UserSettingsStore>("store")));
  // The unit is in the command's name and again in the setter's key, because the result is a bare
  // number.
  add(command<E::kTask>(
      "feature_usersettings_get_popover_auto_hide_timeout_ms",
      &features::usersettings::feature_usersettings_get_popover_auto_hide_timeout_ms,
      service<services::UserSettingsStore>("store")));
  // Milliseconds, so three seconds is sent as 3000. Zero fits the unsigned type and reaches the
  // body as an ordinary number; whether it means "at once" is not settled in this row.
  add(command<E::kTask>(
      "feature_usersettings_set_popover_auto_hide_timeout_ms",
      &features::usersettings::feature_usersettings_set_popover_auto_hide_timeout_ms,
      arg<std::uint64_t>("timeoutMs"), service<services::UserSettingsStore>("store")));
  // The embedded web server has two interfaces, HTTP API and MCP, each with an enabled flag and a
  // popover flag. That makes four pairs of rows, all on UserSettingsService.
  add(command<E::kTask>(
      "feature_usersettings_get_embedded_webserver_http_api_enabled",
      &features::usersettings::feature_usersettings_get_embedded_webserver_http_api_enabled,
      service<services::UserSettingsService>("service")));
  // Each interface has its own switch, and no row switches the server as a whole, so turning
  // everything off takes two calls.
  add(command<E::kTask>(
      "feature_usersettings_set_embedded_webserver_http_api_enabled",
      &features::usersettings::feature_usersettings_set_embedded_webserver_http_api_enabled,
      arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // Mirrors the HTTP API pair above; a change to the way one interface is switched probably
  // concerns both pairs.
  add(command<E::kTask>(
      "feature_usersettings_get_embedded_webserver_mcp_enabled",
      &features::usersettings::feature_usersettings_get_embedded_webserver_mcp_enabled,
      service<services::UserSettingsService>("service")));
  // Sends the flag alone; the port and the secret are set by separate commands and need not
  // accompany it.
  add(command<E::kTask>(
      "feature_usersettings_set_embedded_webserver_mcp_enabled",
      &features::usersettings::feature_usersettings_set_embedded_webserver_mcp_enabled,
      arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // The popover flag of the HTTP API is separate from its enabled flag, so it can be read and kept
  // while the interface is off.
  add(command<E::kTask>(
      "feature_usersettings_get_embedded_webserver_http_api_show_popover_enabled",
      &features::usersettings::
          feature_usersettings_get_embedded_webserver_http_api_show_popover_enabled,
      service<services::UserSettingsService>("service")));
  // The function name is split from its namespace only for line length; the string and the
  // function still have to be kept equal by hand, since nothing in the row derives one from the
  // other.
  add(command<E::kTask>(
      "feature_usersettings_set_embedded_webserver_http_api_show_popover_enabled",
      &features::usersettings::
          feature_usersettings_set_embedded_webserver_http_api_show_popover_enabled,
      arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // Completes the four readers for the two interfaces. The HTTP API and MCP names differ in the
  // middle, so take care when one is copied from the other.
  add(command<E::kTask>(
      "feature_usersettings_get_embedded_webserver_mcp_show_popover_enabled",
      &features::usersettings::feature_usersettings_get_embedded_webserver_mcp_show_popover_enabled,
      service<services::UserSettingsService>("service")));
  // Last of the flags; the rows that follow deal with values that both interfaces have in common,
  // as their names mention neither.
  add(command<E::kTask>(
      "feature_usersettings_set_embedded_webserver_mcp_show_popover_enabled",
      &features::usersettings::feature_usersettings_set_embedded_webserver_mcp_show_popover_enabled,
      arg<bool>("enabled"), service<services::UserSettingsService>("service")));
  // Reads the configured port. The command that proposes a random one is in the webserver section
  // and takes no service, so it does not change this setting.
  add(command<E::kTask>("feature_usersettings_get_embedded_webserver_port",
                        &features::usersettings::feature_usersettings_get_embedded_webserver_port,
                        service<services::UserSettingsService>("service")));
  // Hands the stored secret to the front end as the command's result, so treat the reply like the
  // secret itself when results are logged or traced.
  add(command<E::kTask>(
      "feature_usersettings_get_embedded_webserver_api_secret",
      &features::usersettings::feature_usersettings_get_embedded_webserver_api_secret,
      service<services::UserSettingsService>("service")));
  // The value sits one level deeper than in the simple setters: the payload has a params key whose
  // content is decoded as args::EmbeddedWebserverPortParams. A bare number under port at the top
  // level would not be found.
  add(command<E::kTask>("feature_usersettings_set_embedded_webserver_port",
                        &features::usersettings::feature_usersettings_set_embedded_webserver_port,
                        arg<args::EmbeddedWebserverPortParams>("params"),
                        service<services::UserSettingsService>("service")));
  // The single parameter in the table declared with secret_arg and not arg. Keep that form when
  // the type behind it changes, because it is what marks this value as different from an ordinary
  // argument.
  add(command<E::kTask>(
      "feature_usersettings_set_embedded_webserver_api_secret",
      &features::usersettings::feature_usersettings_set_embedded_webserver_api_secret,
      secret_arg<args::EmbeddedWebserverApiSecretParams>("params"),
      service<services::UserSettingsService>("service")));
  // Reads the stored run-time settings for JavaScript. They are kept in UserSettingsStore, apart
  // from the live engine.
  add(command<E::kTask>("feature_usersettings_get_js_settings",
                        &features::usersettings::feature_usersettings_get_js_settings,
                        service<services::UserSettingsStore>("store")));
  // Takes the same args::RuntimeConfig under the same key as feature_ext_apply_memory_settings.
  // This row is handed the settings store, that one the engine's job access, so storing a
  // configuration and applying it are two different calls.
  add(command<E::kTask>("feature_usersettings_set_js_settings",
                        &features::usersettings::feature_usersettings_set_js_settings,
                        arg<args::RuntimeConfig>("params"),
                        service<services::UserSettingsStore>("store")));
  // mediaclipboard
  add(command<E::kTask>("feature_mediaclipboard_get_enabled",
                        &features::mediaclipboard::feature_mediaclipboard_get_enabled,
                        service<services::MediaClipboardHandler>("handler")));
  // The clipboard handler serves all five commands of this group, including the two that read and
  // write its settings, so no settings service appears here.
  add(command<E::kTask>("feature_mediaclipboard_set_enabled",
                        &features::mediaclipboard::feature_mediaclipboard_set_enabled,
                        arg<bool>("enabled"), service<services::MediaClipboardHandler>("handler")));
  // The name is long because it holds the whole condition: files that came from the clipboard, put
  // back there on completion. Since lookup is by exact text, shortening it would break its
  // callers.
  add(command<E::kTask>(
      "feature_mediaclipboard_get_clipboard_source_output_files_to_clipboard_on_complete_enabled",
      &features::mediaclipboard::
          feature_mediaclipboard_get_clipboard_source_output_files_to_clipboard_on_complete_enabled,
      service<services::MediaClipboardHandler>("handler")));
  // Independent of the handler's main switch above; both flags are sent as enabled and only the
  // command name says which one is meant.
  add(command<E::kTask>(
      "feature_mediaclipboard_set_clipboard_source_output_files_to_clipboard_on_complete_enabled",
      &features::mediaclipboard::
          feature_mediaclipboard_set_clipboard_source_output_files_to_clipboard_on_complete_enabled,
      arg<bool>("enabled"), service<services::MediaClipboardHandler>("handler")));
  // The one command that runs on the calling thread: it is decoded, run and answered before the
  // handler returns, without a spawned task. A slow step in the body would therefore hold up the
  // main thread, and the body has to finish its work without awaiting on the run time.
  add(command<E::kCallingThread>("feature_mediaclipboard_handle_paste",
                                 &features::mediaclipboard::feature_mediaclipboard_handle_paste,
                                 service<services::MediaClipboardHandler>("handler")));
  // medianotifications
  add(command<E::kTask>("feature_medianotifications_get_mode",
                        &features::medianotifications::feature_medianotifications_get_mode,
                        service<services::MediaNotificationsHandler>("handler")));
  // Writes through UserSettingsService, although the reader above asks MediaNotificationsHandler.
  // The reader sees a change only because of how those two services work together, so check both
  // before altering either row.
  add(command<E::kTask>("feature_medianotifications_set_mode",
                        &features::medianotifications::feature_medianotifications_set_mode,
                        arg<args::NotificationMode>("mode"),
                        service<services::UserSettingsService>("service")));
  // mediapresets
  add(command<E::kTask>("feature_mediapresets_get_media_presets",
                        &mediapresets::feature_mediapresets_get_media_presets,
                        arg<std::string>("id"), arg<args::MediaType>("mediaType"),
                        service<services::MediaPresetsStore>("store")));
  // Most writers in this section also receive MediaPresetsAnalyticsCase, which the readers do not.
  // The id selects the set of presets and mediaType the part of it, so both have to match those
  // sent to the reader.
  add(command<E::kTask>("feature_mediapresets_set_media_presets",
                        &mediapresets::feature_mediapresets_set_media_presets,
                        arg<std::string>("id"), arg<args::MediaType>("mediaType"),
                        arg<args::Presets>("presets"),
                        service<services::MediaPresetsStore>("store"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase")));
  // Output settings belong to an id alone and not to a media type, so one directory setting serves
  // the whole set of presets.
  add(command<E::kTask>("feature_mediapresets_get_output_directory",
                        &mediapresets::feature_mediapresets_get_output_directory,
                        arg<std::string>("id"), service<services::MediaPresetsStore>("store")));
  // The value is a structure under params, as for the file name and the input file below; the
  // simple flag for file metadata is sent directly as enabled. The same params types return in the
  // watched-directory and single-file rows.
  add(command<E::kTask>("feature_mediapresets_set_output_directory",
                        &mediapresets::feature_mediapresets_set_output_directory,
                        arg<std::string>("id"), arg<args::OutputFileDirectoryParams>("params"),
                        service<services::MediaPresetsStore>("store"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase")));
  // Returns the stored setting for the name, not a finished file name; the preview command at the
  // end of this section is the one that takes a pattern.
  add(command<E::kTask>("feature_mediapresets_get_output_filename",
                        &mediapresets::feature_mediapresets_get_output_filename,
                        arg<std::string>("id"), service<services::MediaPresetsStore>("store")));
  // A change to args::OutputFileNameParams reaches three commands, since this section,
  // watchdirectories and mf each have a setter that decodes it.
  add(command<E::kTask>("feature_mediapresets_set_output_filename",
                        &mediapresets::feature_mediapresets_set_output_filename,
                        arg<std::string>("id"), arg<args::OutputFileNameParams>("params"),
                        service<services::MediaPresetsStore>("store"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase")));
  // Says what is to happen to the source file, as opposed to the two settings above, which concern
  // the file that is produced.
  add(command<E::kTask>("feature_mediapresets_get_input_file_behaviour",
                        &mediapresets::feature_mediapresets_get_input_file_behaviour,
                        arg<std::string>("id"), service<services::MediaPresetsStore>("store")));
  // The id is a plain string and required, so a call without one cannot fall back to some default
  // set of presets in the decoder.
  add(command<E::kTask>("feature_mediapresets_set_input_file_behaviour",
                        &mediapresets::feature_mediapresets_set_input_file_behaviour,
                        arg<std::string>("id"), arg<args::InputFileBehaviourParams>("params"),
                        service<services::MediaPresetsStore>("store"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase")));
  // The last of five settings per id. The same five, for presets, directory, file name, input file
  // and metadata, are repeated for watched directories and for single files.
  add(command<E::kTask>("feature_mediapresets_get_enable_copy_fs_metadata",
                        &mediapresets::feature_mediapresets_get_enable_copy_fs_metadata,
                        arg<std::string>("id"), service<services::MediaPresetsStore>("store")));
  // Has no params wrapper because the value is one bool. Keep this difference from the three
  // setters above in mind when calling code is written for all of them.
  add(command<E::kTask>("feature_mediapresets_set_enable_copy_fs_metadata",
                        &mediapresets::feature_mediapresets_set_enable_copy_fs_metadata,
                        arg<std::string>("id"), arg<bool>("enabled"),
                        service<services::MediaPresetsStore>("store"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase")));
  // Needs the localiser beside the store, so the result can depend on the current language. The
  // commands that edit the reusable presets receive it as well.
  add(command<E::kTask>("feature_mediapresets_get_reusable_media_presets_state",
                        &mediapresets::feature_mediapresets_get_reusable_media_presets_state,
                        service<services::MediaPresetsStore>("store"),
                        service<services::Localiser>("localiser")));
  // The popover's choice is stored apart from the selection that
  // feature_mediapresets_select_reusable_media_presets makes, so the two can point at different
  // presets.
  add(command<E::kTask>("feature_mediapresets_get_popover_reusable_media_presets_id",
                        &mediapresets::feature_mediapresets_get_popover_reusable_media_presets_id,
                        service<services::MediaPresetsStore>("store")));
  // The id is optional here and required in the select command below: the popover can be left
  // without a choice of its own.
  add(command<E::kTask>("feature_mediapresets_set_popover_reusable_media_presets_id",
                        &mediapresets::feature_mediapresets_set_popover_reusable_media_presets_id,
                        arg<std::optional<std::string>>("id"),
                        service<services::MediaPresetsStore>("store"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase")));
  // Takes no name or id from the caller, so both have to be made on the C++ side. The application
  // handle is given to this command and the other editing commands of the group, down to select.
  add(command<E::kTask>("feature_mediapresets_create_reusable_media_presets",
                        &mediapresets::feature_mediapresets_create_reusable_media_presets,
                        service<services::MediaPresetsStore>("store"),
                        service<services::Localiser>("localiser"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase"), app_handle));
  // The id names the original. The id of the copy is not an argument, so the caller can learn it
  // only from the result or from a later read of the state.
  add(command<E::kTask>("feature_mediapresets_duplicate_reusable_media_presets",
                        &mediapresets::feature_mediapresets_duplicate_reusable_media_presets,
                        arg<std::string>("id"), service<services::MediaPresetsStore>("store"),
                        service<services::Localiser>("localiser"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase"), app_handle));
  // Both values are strings, so swapping the two descriptors would still compile and would hand
  // the new name to the body as the id. Keep their order equal to the body's parameters.
  add(command<E::kTask>("feature_mediapresets_rename_reusable_media_presets",
                        &mediapresets::feature_mediapresets_rename_reusable_media_presets,
                        arg<std::string>("id"), arg<std::string>("displayName"),
                        service<services::MediaPresetsStore>("store"),
                        service<services::Localiser>("localiser"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase"), app_handle));
  // Deletes by id alone and has no argument for a replacement, so what is selected afterwards, if
  // the deleted presets were in use, is for the body to settle.
  add(command<E::kTask>("feature_mediapresets_delete_reusable_media_presets",
                        &mediapresets::feature_mediapresets_delete_reusable_media_presets,
                        arg<std::string>("id"), service<services::MediaPresetsStore>("store"),
                        service<services::Localiser>("localiser"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase"), app_handle));
  // Has the same inputs as delete and duplicate, which means a wrong function pointer in one of
  // these rows would compile as long as the result types agree. Compare the string with the
  // function when editing.
  add(command<E::kTask>("feature_mediapresets_reset_reusable_media_presets",
                        &mediapresets::feature_mediapresets_reset_reusable_media_presets,
                        arg<std::string>("id"), service<services::MediaPresetsStore>("store"),
                        service<services::Localiser>("localiser"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase"), app_handle));
  // Expects the ids in their new order as one list, not a move from one position to another. The
  // list may lack an id or hold one twice, as the type does not prevent it, so the body has to
  // cope with lists that do not match the store.
  add(command<E::kTask>("feature_mediapresets_reorder_reusable_media_presets",
                        &mediapresets::feature_mediapresets_reorder_reusable_media_presets,
                        arg<std::vector<std::string>>("orderedIds"),
                        service<services::MediaPresetsStore>("store"),
                        service<services::Localiser>("localiser"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase"), app_handle));
  // Although it only selects, it has the same services as the editing commands, including the
  // analytics case and the application handle.
  add(command<E::kTask>("feature_mediapresets_select_reusable_media_presets",
                        &mediapresets::feature_mediapresets_select_reusable_media_presets,
                        arg<std::string>("id"), service<services::MediaPresetsStore>("store"),
                        service<services::Localiser>("localiser"),
                        service<services::MediaPresetsAnalyticsCase>("analyticsCase"), app_handle));
  // Uses MediaPresetsOptionsStore, a different type from MediaPresetsStore, under the same key
  // store. The options need no id, so they are common to all presets.
  add(command<E::kTask>("feature_mediapresets_get_media_presets_options",
                        &mediapresets::feature_mediapresets_get_media_presets_options,
                        service<services::MediaPresetsOptionsStore>("store")));
  // The pattern comes with the call and no preset id does, so a pattern can be previewed while the
  // user is still typing and before it is stored.
  add(command<E::kTask>("feature_mediapresets_get_output_file_name_preview",
                        &mediapresets::feature_mediapresets_get_output_file_name_preview,
                        arg<std::string>("pattern"),
                        service<services::OutputFileProvider>("provider")));
  // remote_config_manifest
  add(command<E::kTask>(
      "feature_remote_config_manifest_get_result_size_explanation_banner_config",
      &features::remote_config_manifest::
          feature_remote_config_manifest_get_result_size_explanation_banner_config,
      service<services::RemoteConfigManifestStore>("store")));
  // watchdirectories
  add(command<E::kTask>("feature_watchdirectories_get_media_presets",
                        &features::watchdirectories::feature_watchdirectories_get_media_presets,
                        arg<std::string>("directory"), arg<args::MediaType>("mediaType"),
                        service<services::WatchDirectoriesStore>("store")));
  // Same five settings as for mediapresets, but selected by directory and not by id, and without
  // the analytics service. A new setting for presets is therefore likely to need rows in this
  // section too.
  add(command<E::kTask>("feature_watchdirectories_set_media_presets",
                        &features::watchdirectories::feature_watchdirectories_set_media_presets,
                        arg<std::string>("directory"), arg<args::MediaType>("mediaType"),
                        arg<args::Presets>("presets"),
                        service<services::WatchDirectoriesStore>("store")));
  // Here two paths meet: the key directory names the watched directory, and the setting that is
  // returned is about where its output goes.
  add(command<E::kTask>("feature_watchdirectories_get_output_directory",
                        &features::watchdirectories::feature_watchdirectories_get_output_directory,
                        arg<std::string>("directory"),
                        service<services::WatchDirectoriesStore>("store")));
  // directory selects whose settings change; the output directory itself is inside params. Mixing
  // up the two would not be caught by the key names alone.
  add(command<E::kTask>("feature_watchdirectories_set_output_directory",
                        &features::watchdirectories::feature_watchdirectories_set_output_directory,
                        arg<std::string>("directory"),
                        arg<args::OutputFileDirectoryParams>("params"),
                        service<services::WatchDirectoriesStore>("store")));
  // The directory string is the lookup key, so the same spelling has to be used in the reader and
  // the setter unless the store brings paths into one form.
  add(command<E::kTask>("feature_watchdirectories_get_output_filename",
                        &features::watchdirectories::feature_watchdirectories_get_output_filename,
                        arg<std::string>("directory"),
                        service<services::WatchDirectoriesStore>("store")));
  // Decodes the same parameter type as the presets' setter, so the front end can build the value
  // in one way for both.
  add(command<E::kTask>("feature_watchdirectories_set_output_filename",
                        &features::watchdirectories::feature_watchdirectories_set_output_filename,
                        arg<std::string>("directory"), arg<args::OutputFileNameParams>("params"),
                        service<services::WatchDirectoriesStore>("store")));
  // Takes the directory and not a file: the answer holds for the files that turn up in it.
  add(command<E::kTask>(
      "feature_watchdirectories_get_input_file_behaviour",
      &features::watchdirectories::feature_watchdirectories_get_input_file_behaviour,
      arg<std::string>("directory"), service<services::WatchDirectoriesStore>("store")));
  // No media type is asked for, so images and videos from one directory share this behaviour; only
  // the presets in this section are divided by type.
  add(command<E::kTask>(
      "feature_watchdirectories_set_input_file_behaviour",
      &features::watchdirectories::feature_watchdirectories_set_input_file_behaviour,
      arg<std::string>("directory"), arg<args::InputFileBehaviourParams>("params"),
      service<services::WatchDirectoriesStore>("store")));
  // Reader of the last setting in the group; the two commands after its setter deal with the
  // directory's settings as a whole.
  add(command<E::kTask>(
      "feature_watchdirectories_get_enable_copy_fs_metadata",
      &features::watchdirectories::feature_watchdirectories_get_enable_copy_fs_metadata,
      arg<std::string>("directory"), service<services::WatchDirectoriesStore>("store")));
  // Writes one setting for one directory. The general switch for watching is not touched, as that
  // belongs to usersettings.
  add(command<E::kTask>(
      "feature_watchdirectories_set_enable_copy_fs_metadata",
      &features::watchdirectories::feature_watchdirectories_set_enable_copy_fs_metadata,
      arg<std::string>("directory"), arg<bool>("enabled"),
      service<services::WatchDirectoriesStore>("store")));
  // Lets the front end ask whether a directory has settings of its own before it offers to reset
  // them with the next command.
  add(command<E::kTask>(
      "feature_watchdirectories_has_directory_settings",
      &features::watchdirectories::feature_watchdirectories_has_directory_settings,
      arg<std::string>("directory"), service<services::WatchDirectoriesStore>("store")));
  // Resets everything for the directory in one step, as there is no argument to pick a single
  // setting.
  add(command<E::kTask>(
      "feature_watchdirectories_reset_directory_settings",
      &features::watchdirectories::feature_watchdirectories_reset_directory_settings,
      arg<std::string>("directory"), service<services::WatchDirectoriesStore>("store")));
  // ext
  add(command<E::kTask>("feature_ext_get_jobs_history", &ext_commands::feature_ext_get_jobs_history,
                        arg<std::int64_t>("offset"), arg<std::int64_t>("limit"),
                        arg<std::optional<std::string>>("extensionName"),
                        service<services::ExtDatabase>("database")));
  // Needs no paging, unlike the history above, which takes a signed offset and limit. Its names
  // can be sent back there as extensionName to narrow the history to one extension.
  add(command<E::kTask>("feature_ext_get_jobs_history_extension_names",
                        &ext_commands::feature_ext_get_jobs_history_extension_names,
                        service<services::ExtDatabase>("database")));
  // A job is required, the filters are optional. For type and level, "absent" and "empty list" are
  // different values, and the body decides what each selects. afterTimestamp and afterId are
  // optional one by one, so a call can carry either without the other even though together they
  // describe one position.
  add(command<E::kTask>(
      "feature_ext_get_debug_traces", &ext_commands::feature_ext_get_debug_traces,
      arg<std::string>("jobId"), arg<std::optional<std::vector<std::string>>>("type"),
      arg<std::optional<std::vector<std::string>>>("level"),
      arg<std::optional<std::string>>("afterTimestamp"), arg<std::optional<std::string>>("afterId"),
      service<services::ExtDatabase>("database")));
  // The name of the row above is the beginning of this one: 28 characters against 36. The lookup
  // compares lengths first, so a call for the job ids skips that shorter name and arrives here,
  // whatever the order of the two rows.
  add(command<E::kTask>("feature_ext_get_debug_traces_job_ids",
                        &ext_commands::feature_ext_get_debug_traces_job_ids,
                        service<services::ExtDatabase>("database")));
  // Here jobId is optional, unlike in the read above, because the scope is sent along with it. The
  // decoder does not tie the two together, so the body must handle a scope that needs a job when
  // none was given.
  add(command<E::kTask>(
      "feature_ext_export_debug_traces", &ext_commands::feature_ext_export_debug_traces,
      arg<args::DebugTracesExportScope>("scope"), arg<std::optional<std::string>>("jobId"),
      service<services::ExtDatabase>("database"), app_handle, calling_window));
  // The key handler names JobReplAccess in this row, EngineAccess in others and MediaFilesHandler
  // in the mf section. In a message about a missing service, the command name is needed as well to
  // know which type is meant.
  add(command<E::kTask>("feature_ext_get_repl_extension_job_ids",
                        &ext_commands::feature_ext_get_repl_extension_job_ids,
                        service<features::ext::jsbridge::JobReplAccess>("handler")));
  // Calls the dependency service dependenciesProvider, while the deps section uses provider for
  // the same type. Only the wording of messages is affected, not which service is meant.
  add(command<E::kTask>("feature_ext_get_extensions_list",
                        &ext_commands::feature_ext_get_extensions_list,
                        service<services::ExtStorage>("storage"),
                        service<services::DepsProvider>("dependenciesProvider"), app_handle));
  // Two storages with different keys, so a missing-service message can say which one is absent.
  // The row takes no extension name and thus covers the extensions together.
  add(command<E::kTask>("feature_ext_get_extension_variables_list",
                        &ext_commands::feature_ext_get_extension_variables_list,
                        service<services::ExtStorage>("storage"),
                        service<services::ExtVariablesStorage>("variablesStorage"), app_handle));
  // Asks the job access for memory figures; the limits themselves are changed by the apply command
  // below or stored by feature_usersettings_set_js_settings.
  add(command<E::kTask>("feature_ext_get_memory_usage", &ext_commands::feature_ext_get_memory_usage,
                        service<features::ext::jsbridge::JobReplAccess>("handler"), app_handle));
  // With executableId left out, the request is about the extension and not one executable. The
  // extension's name is required, and checking without any name is the next command.
  add(command<E::kTask>("feature_ext_healthcheck_extension_executables",
                        &ext_commands::feature_ext_healthcheck_extension_executables,
                        arg<std::string>("extensionName"),
                        arg<std::optional<std::string>>("executableId"),
                        service<services::EngineAccess>("handler"), app_handle));
  // A command of its own, so that checking everything has to be asked for by name and cannot
  // happen because extensionName was forgotten in the call above.
  add(command<E::kTask>("feature_ext_healthcheck_all_extensions_executables",
                        &ext_commands::feature_ext_healthcheck_all_extensions_executables,
                        service<services::EngineAccess>("handler"), app_handle));
  // Acts on the running side through JobReplAccess and receives no settings store, so a value that
  // is to survive a restart also has to be sent to the usersettings command.
  add(command<E::kTask>("feature_ext_apply_memory_settings",
                        &ext_commands::feature_ext_apply_memory_settings,
                        arg<args::RuntimeConfig>("params"),
                        service<features::ext::jsbridge::JobReplAccess>("handler"), app_handle));
  // Needs a job to show, hence the required id. It gets the application handle, since it is not
  // about the calling window but about another one.
  add(command<E::kTask>("feature_ext_show_debug_traces_window",
                        &ext_commands::feature_ext_show_debug_traces_window,
                        arg<std::string>("jobId"), app_handle));
  // The optional name allows the history to be opened for one extension or without a choice,
  // matching the optional filter of the history query itself.
  add(command<E::kTask>("feature_ext_show_jobs_history_window",
                        &ext_commands::feature_ext_show_jobs_history_window,
                        arg<std::optional<std::string>>("extensionName"), app_handle));
  // bypass lists the kinds of check to leave out; with the key absent no list is passed at all,
  // and an empty list names none. If the body throws, the answer starts with
  // command-failed-abnormally name=feature_ext_import_extension, followed by the exception's
  // message as the cause.
  add(command<E::kTask>("feature_ext_import_extension", &ext_commands::feature_ext_import_extension,
                        arg<std::string>("source"),
                        arg<std::optional<std::vector<args::ImportCheckKind>>>("bypass"),
                        service<services::EngineAccess>("handler"),
                        service<services::ExtStorage>("storage"), app_handle));
  // Works on both the storage and the database, as an extension leaves its files in one and its
  // records in the other. The body has to consider the case where one part succeeds and the other
  // fails.
  add(command<E::kTask>("feature_ext_delete_extension", &ext_commands::feature_ext_delete_extension,
                        arg<std::string>("extensionName"), service<services::ExtStorage>("storage"),
                        service<services::ExtDatabase>("database"), app_handle));
  // Sets by name and has no argument for clearing the preference, so another choice replaces the
  // earlier one.
  add(command<E::kTask>(
      "feature_ext_set_preferred_extension", &ext_commands::feature_ext_set_preferred_extension,
      arg<std::string>("extensionName"), service<services::ExtStorage>("storage"), app_handle));
  // Addresses a variable by extension and variable name, two strings whose order must not be
  // swapped. The value is optional, so the call can also say "no value"; what that does to a
  // stored one is up to the body.
  add(command<E::kTask>("feature_ext_upsert_extension_variable_value",
                        &ext_commands::feature_ext_upsert_extension_variable_value,
                        arg<std::string>("extensionName"), arg<std::string>("variableName"),
                        arg<std::optional<args::ExtensionVariableValueInput>>("value"),
                        service<services::ExtStorage>("storage"),
                        service<services::ExtVariablesStorage>("variablesStorage"), app_handle));
  // The media-file handler will provide JobReplAccess; until it exists, whoever holds the engine's
  // REPL table registers it.
  add(command<E::kTask>("feature_ext_js_repl_execute_command",
                        &features::ext::engine::engine_repl_execute_command,
                        arg<std::string>("jobId"), arg<args::ReplCommand>("command"),
                        service<features::ext::jsbridge::JobReplAccess>("handler")));
  // mf
  add(command<E::kTask>("feature_mf_force_request_media_files_state",
                        &mf::feature_mf_force_request_media_files_state,
                        service<services::MediaFilesHandler>("handler")));
  // All three arguments are required, including where the files came from and how they relate to
  // files already present, so the caller cannot leave either to a default. The files vector may
  // still be empty.
  add(command<E::kTask>(
      "feature_mf_handle_files", &mf::feature_mf_handle_files,
      arg<std::vector<args::InputFile>>("files"), arg<args::MediaFileSource>("source"),
      arg<args::NewFilesMode>("newFilesMode"), service<services::MediaFilesHandler>("handler")));
  // Names no files: it starts work on what the handler already holds, so feature_mf_handle_files
  // has to come first for there to be something to do.
  add(command<E::kTask>("feature_mf_trigger_processing", &mf::feature_mf_trigger_processing,
                        service<services::MediaFilesHandler>("handler"), app_handle,
                        calling_window));
  // The file's key is id in this command and fileId in the rows from the presets override onwards.
  // A caller that sends the wrong one of the two leaves a required key absent.
  add(command<E::kTask>("feature_mf_cancel_single_file", &mf::feature_mf_cancel_single_file,
                        arg<std::string>("id"), arg<bool>("force"),
                        service<services::MediaFilesHandler>("handler")));
  // Shares the force flag with the single cancel but has no id, so an id sent by mistake would not
  // narrow it to one file.
  add(command<E::kTask>("feature_mf_cancel_all_files", &mf::feature_mf_cancel_all_files,
                        arg<bool>("force"), service<services::MediaFilesHandler>("handler")));
  // Has no mediaType and calls its value filePresets, whereas the setter two rows below takes a
  // mediaType and mediaPresets. The two look alike but are not interchangeable for a caller.
  add(command<E::kTask>("feature_mf_set_media_presets_override",
                        &features::mf::feature_mf_set_media_presets_override,
                        arg<std::string>("fileId"), arg<args::Presets>("filePresets"),
                        service<services::MediaFilesHandler>("handler")));
  // From here to the end of the section the per-preset settings are repeated for a single file,
  // all through MediaFilesHandler, so no store appears in these rows.
  add(command<E::kTask>("feature_mf_get_file_media_presets",
                        &features::mf::feature_mf_get_file_media_presets,
                        arg<std::string>("fileId"), arg<args::MediaType>("mediaType"),
                        service<services::MediaFilesHandler>("handler")));
  // Changes the presets of one file and one media type; the presets stored under an id are changed
  // only by the mediapresets commands.
  add(command<E::kTask>(
      "feature_mf_set_file_media_presets", &features::mf::feature_mf_set_file_media_presets,
      arg<std::string>("fileId"), arg<args::MediaType>("mediaType"),
      arg<args::Presets>("mediaPresets"), service<services::MediaFilesHandler>("handler")));
  // The features::mf prefix and the shorter mf alias used above are the same namespace, so the
  // difference in spelling has no effect.
  add(command<E::kTask>(
      "feature_mf_get_file_output_directory", &features::mf::feature_mf_get_file_output_directory,
      arg<std::string>("fileId"), service<services::MediaFilesHandler>("handler")));
  // Reuses args::OutputFileDirectoryParams, so a file accepts the same forms of output directory
  // as a set of presets or a watched directory does.
  add(command<E::kTask>("feature_mf_set_file_output_directory",
                        &features::mf::feature_mf_set_file_output_directory,
                        arg<std::string>("fileId"), arg<args::OutputFileDirectoryParams>("params"),
                        service<services::MediaFilesHandler>("handler")));
  // Reads the naming setting held for the file, not the path of a finished output.
  add(command<E::kTask>(
      "feature_mf_get_file_output_filename", &features::mf::feature_mf_get_file_output_filename,
      arg<std::string>("fileId"), service<services::MediaFilesHandler>("handler")));
  // fileId picks the file whose output is named; the naming itself is inside params, so the two
  // cannot be sent side by side as plain strings.
  add(command<E::kTask>("feature_mf_set_file_output_filename",
                        &features::mf::feature_mf_set_file_output_filename,
                        arg<std::string>("fileId"), arg<args::OutputFileNameParams>("params"),
                        service<services::MediaFilesHandler>("handler")));
  // Third user of this setting after presets and watched directories, with the file as the
  // narrowest of the three scopes.
  add(command<E::kTask>("feature_mf_get_file_input_file_behaviour",
                        &features::mf::feature_mf_get_file_input_file_behaviour,
                        arg<std::string>("fileId"),
                        service<services::MediaFilesHandler>("handler")));
  // Affects what happens to one source file, so the id has to be the one the handler knows; an
  // unknown id passes the decoder, which sees just a string.
  add(command<E::kTask>("feature_mf_set_file_input_file_behaviour",
                        &features::mf::feature_mf_set_file_input_file_behaviour,
                        arg<std::string>("fileId"), arg<args::InputFileBehaviourParams>("params"),
                        service<services::MediaFilesHandler>("handler")));
  // A read of one flag, selected by file; an id that is not known has to be answered by the body,
  // as for the other reads of this group.
  add(command<E::kTask>("feature_mf_get_file_enable_copy_fs_metadata",
                        &features::mf::feature_mf_get_file_enable_copy_fs_metadata,
                        arg<std::string>("fileId"),
                        service<services::MediaFilesHandler>("handler")));
  // The bool is sent as enabled beside fileId, with no params object, exactly as in the presets
  // and watched-directory versions.
  add(command<E::kTask>("feature_mf_set_file_enable_copy_fs_metadata",
                        &features::mf::feature_mf_set_file_enable_copy_fs_metadata,
                        arg<std::string>("fileId"), arg<bool>("enabled"),
                        service<services::MediaFilesHandler>("handler")));
  // Tells whether the file departs from the general settings, which is what makes the reset below
  // worthwhile; the same pair exists for watched directories.
  add(command<E::kTask>("feature_mf_has_file_processing_settings_override",
                        &features::mf::feature_mf_has_file_processing_settings_override,
                        arg<std::string>("fileId"),
                        service<services::MediaFilesHandler>("handler")));
  // Has no argument for a single setting, so the reset concerns the file's processing settings
  // together. The file itself is not named for removal or cancelling; other commands do that.
  add(command<E::kTask>("feature_mf_reset_file_processing_settings",
                        &features::mf::feature_mf_reset_file_processing_settings,
                        arg<std::string>("fileId"),
                        service<services::MediaFilesHandler>("handler")));
  // filepreview
  add(command<E::kTask>("feature_filepreview_show_window",
                        &features::filepreview::feature_filepreview_show_window,
                        arg<std::string>("fileId"), arg<bool>("trim"), app_handle));
  // ffmpegremote
  add(command<E::kTask>("feature_ffmpegremote_start", &ffmpegremote::feature_ffmpegremote_start,
                        arg<std::string>("taskId"), arg<std::vector<std::string>>("ffmpegArgs"),
                        service<services::FfmpegRemoteExecutor>("executor")));
  // Takes no taskId although start does, so the call cannot say which run it means; the executor
  // has to know what is running.
  add(command<E::kTask>("feature_ffmpegremote_kill", &ffmpegremote::feature_ffmpegremote_kill,
                        service<services::FfmpegRemoteExecutor>("executor")));
  // Runs through the same executor as start and kill but takes a path and no taskId, so the caller
  // has no id by which to follow this query.
  add(command<E::kTask>("feature_ffmpegremote_get_video_duration",
                        &ffmpegremote::feature_ffmpegremote_get_video_duration,
                        arg<std::string>("videoPath"),
                        service<services::FfmpegRemoteExecutor>("executor")));
  // The path's key is gifPath here and videoPath above. The two rows are otherwise alike, so
  // calling code cannot share one argument object between them.
  add(command<E::kTask>("feature_ffmpegremote_get_gif_frames_metadata",
                        &ffmpegremote::feature_ffmpegremote_get_gif_frames_metadata,
                        arg<std::string>("gifPath"),
                        service<services::FfmpegRemoteExecutor>("executor")));
  // appearance
  add(command<E::kTask>("feature_appearance_update_window_tint_color",
                        &features::appearance::feature_appearance_update_window_tint_color,
                        arg<args::Colour>("color"), app_handle));
  // The window is chosen by a label in the payload and not by calling_window, so one window can
  // ask on behalf of another. The body has to deal with a label that matches no window.
  add(command<E::kTask>(
      "feature_appearance_update_windows_caption_overlay_region",
      &features::appearance::feature_appearance_update_windows_caption_overlay_region,
      arg<std::string>("label"), arg<args::WindowsCaptionOverlayRegion>("region"), app_handle));
  // dockicon
  add(command<E::kTask>("feature_dockicon_get_show_dock_icon",
                        &features::dockicon::feature_dockicon_get_show_dock_icon, app_handle));
  // The key is showDockIcon and not enabled, unlike most boolean setters, and it is matched with
  // its capitals.
  add(command<E::kTask>("feature_dockicon_set_show_dock_icon",
                        &features::dockicon::feature_dockicon_set_show_dock_icon,
                        arg<bool>("showDockIcon"), app_handle));
  // storagecache
  add(command<E::kTask>("feature_storagecache_get_total_size_bytes",
                        &features::storagecache::feature_storagecache_get_total_size_bytes,
                        app_handle));
  // Removes what the row above measures, so a front end that shows the size has to ask for it
  // again afterwards; the two commands share no state in this table.
  add(command<E::kTask>("feature_storagecache_clean",
                        &features::storagecache::feature_storagecache_clean, app_handle));
  // clipboard
  add(command<E::kTask>("feature_clipboard_write_text",
                        &features::clipboard::feature_clipboard_write_text,
                        arg<std::string>("text"), app_handle));
  // dialog
  add(command<E::kTask>("feature_dialog_pick_files_or_folders",
                        &features::dialog::feature_dialog_pick_files_or_folders, calling_window));
  // Gets its options from the caller, while the picker above has none. Both receive the calling
  // window, and this one the application handle as well, in that order.
  add(command<E::kTask>("feature_dialog_open", &features::dialog::feature_dialog_open,
                        arg<args::OpenDialogOptions>("options"), app_handle, calling_window));
  // dragndrop
  add(command<E::kTask>("feature_dragndrop_sync_current_change_count",
                        &features::dragndrop::feature_dragndrop_sync_current_change_count,
                        app_handle));
  // analytics
  add(command<E::kTask>("analytics_record_startup_checkpoint",
                        &features::analytics::analytics_record_startup_checkpoint,
                        arg<std::string>("checkpoint")));
  // Sends no checkpoints along: they are recorded one at a time by the command above, which
  // therefore has to be called before this report for them to be included.
  add(command<E::kTask>("analytics_report_startup", &features::analytics::analytics_report_startup,
                        app_handle));
  // The event is a plain string, so the decoder accepts any text; a list of permitted names would
  // have to be kept in the body or in the front end.
  add(command<E::kTask>("analytics_track_event", &features::analytics::analytics_track_event,
                        arg<std::string>("event"), app_handle));
  // webserver
  add(command<E::kTaskWithoutArguments>(
      "feature_webserver_generate_random_port",
      &features::webserver::feature_webserver_generate_random_port));
  // Only produces a value. Like the port command above it has no service, so storing the secret
  // takes a second call to feature_usersettings_set_embedded_webserver_api_secret. With nothing to
  // decode, the request's payload, window and app handle are released before the task starts.
  add(command<E::kTaskWithoutArguments>(
      "feature_webserver_generate_random_secret",
      &features::webserver::feature_webserver_generate_random_secret));
  // file system
  add(command<E::kTask>("zodovud_fs_mkdir", &zodovud::commands::zodovud_fs_mkdir_command,
                        arg<std::string>("path"), arg<bool>("recursive"), app_handle));
  // recursive is a required bool, so the caller has to say explicitly whether a directory's
  // contents go too; leaving it out is not read as false by the type. The same holds for mkdir
  // above, where the flag is about parent directories.
  add(command<E::kTask>("zodovud_fs_remove", &zodovud::commands::zodovud_fs_remove_command,
                        arg<std::string>("path"), arg<bool>("recursive"), app_handle));
  // Has no recursive flag, unlike the two rows above, so a caller that wants a whole tree makes
  // one call for each directory.
  add(command<E::kTask>("zodovud_fs_read_dir", &zodovud::commands::zodovud_fs_read_dir_command,
                        arg<std::string>("path"), app_handle));
  // The order built here is the order of lookup. make_command_dispatcher takes the vector over and
  // keeps it constant, so a command has to be added above to be reachable.
  return r;
}

}  // namespace tw::commands
