// The types the command table names: the injected services and the argument records.
//
// A service or record whose subsystem is not built yet has a stand-in here: a distinct empty
// type per service (looked up by type like the real one, and registered by nobody but tests) and
// a free JSON value per record. When the subsystem lands, its alias below changes to the real
// type in one line, and the table stays as it is.
//
//   using services::UserSettingsStore = features::usersettings::storage::Storage;  // once built
#pragma once

#include "features/about/storage.h"
#include "features/analytics/media_presets_case.h"
#include "features/appearance/caption_overlay_region.h"
#include "features/bootstrap/bootstrapper.h"
#include "features/common/media_file_source.h"
#include "features/common/media_type.h"
#include "features/common/preset_params.h"
#include "features/deps/downloader.h"
#include "features/deps/provider.h"
#include "features/dialog/open_dialog_options.h"
#include "features/ext/engine/debug_event.h"
#include "features/ext/engine/debug_traces_export.h"
#include "features/ext/engine/engine_access.h"
#include "features/ext/management/management.h"
#include "features/ext/publishing/import_result.h"
#include "features/ext/sql/database.h"
#include "features/ext/storage/storage.h"
#include "features/ext/storage_variables/storage.h"
#include "features/ffmpegremote/executor.h"
#include "features/frontend_events/state.h"
#include "features/l10n/localiser.h"
#include "features/mediaclipboard/handler.h"
#include "features/medianotifications/handler.h"
#include "features/mediapresets/output_name_preview.h"
#include "features/mediapresets/preset_editor_commands.h"
#include "features/mediapresets/storage.h"
#include "features/mf/handler.h"
#include "features/mf/input_file.h"
#include "features/mf/media_file_source_rules.h"
#include "features/mf/output_file/provider.h"
#include "features/remote_config_manifest/storage.h"
#include "features/software_update/handler.h"
#include "features/usersettings/drop_directories_depth.h"
#include "features/usersettings/embedded_webserver_settings.h"
#include "features/usersettings/main_window_file_drop_behaviour.h"
#include "features/usersettings/service.h"
#include "features/usersettings/storage.h"
#include "features/usersettings/user_settings_rows.h"
#include "features/watchdirectories/storage.h"
#include "zodovud/config/models.h"
#include "zodovud/js/runtime.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tw::commands {

namespace services {
using AboutStore = features::about::storage::Storage;
using UserSettingsStore = features::usersettings::storage::Storage;
using UserSettingsService = features::usersettings::service::Service;
using MediaPresetsStore = features::mediapresets::Storage;
using MediaPresetsOptionsStore = features::mediapresets::PresetsOptionsStorage;
using RemoteConfigManifestStore = features::remote_config_manifest::storage::Storage;
using WatchDirectoriesStore = features::watchdirectories::storage::Storage;
using MediaClipboardHandler = features::mediaclipboard::Handler;
using MediaNotificationsHandler = features::medianotifications::Handler;
using MediaFilesHandler = features::mf::Handler;
using Localiser = features::l10n::Localiser;
using MediaPresetsAnalyticsCase = features::analytics::MediaPresetsAnalyticsCase;
using DepsProvider = features::deps::Provider;
using OutputFileProvider = features::mf::output_file::Provider;
using DepsDownloader = features::deps::Downloader;
using Bootstrapper = features::bootstrap::Bootstrapper;
using FrontendEventsState = features::frontend_events::State;
using SoftwareUpdateHandler = features::software_update::handler::Handler;
using ExtDatabase = features::ext::sql::Database;
using ExtStorage = features::ext::storage::Storage;
using ExtVariablesStorage = features::ext::storage_variables::Storage;
using EngineAccess = features::ext::engine::EngineAccess;
using FfmpegRemoteExecutor = features::ffmpegremote::Executor;
}  // namespace services

namespace args {
using features::common::InputFileBehaviourParams;
using features::common::MediaFileSource;
using features::common::MediaType;
using features::common::OutputFileDirectoryParams;
using features::common::OutputFileNameParams;
using ReplCommand = features::ext::engine::Command;
using features::ext::engine::DebugTracesExportScope;
// The presets of one media type, as the media-presets module reads them: a free JSON value.
using Presets = nlohmann::json;
using AnyJson = nlohmann::json;
using FileDropBehaviour = features::usersettings::MainWindowFileDropBehaviour;
using NotificationMode = features::usersettings::MediaNotificationsMode;
using features::appearance::WindowsCaptionOverlayRegion;
using features::dialog::OpenDialogOptions;
using features::mf::InputFile;
using features::mf::NewFilesMode;
using features::usersettings::DropDirectoriesDepth;
using features::usersettings::EmbeddedWebserverApiSecretParams;
using features::usersettings::EmbeddedWebserverPortParams;
// Stand-ins until their modules declare them.
using Colour = zodovud::config::RgbaColor;
using ExtensionVariableValueInput = features::ext::management::ExtensionVariableValueInputDto;
using ImportCheckKind = features::ext::publishing::ImportExtensionFailureKind;
using zodovud::js::RuntimeConfig;
}  // namespace args

}  // namespace tw::commands
