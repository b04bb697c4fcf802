/*
 * Carries one accepted link from its text to its effect. The first URL is read, its serialisation
 * is kept beside the application in an Action, and the parsed action is dispatched by its type to
 * a window call or a file hand-over. Failures travel up as Result values to the outermost task,
 * which turns them into reports because it returns nothing. Both file links share one hand-over
 * step, and a saved preset has to be applied before it because the files are moved away there.
 */
#include "features/deeplinks/actions.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "features/deeplinks/parse.h"
#include "features/deeplinks/url.h"
#include "features/ext/commands/window_commands.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/sql/trace_database.h"
#include "features/frontend_events/state.h"
#include "features/mediapresets/file_names.h"
#include "features/mediapresets/file_settings.h"
#include "features/mediapresets/storage.h"
#include "features/mf/intake/door.h"
#include "features/remote_config_manifest/manifest_store.h"
#include "features/settings/settings_window.h"
#include "features/usersettings/storage.h"
#include "utils/debug_text.h"

namespace tw::features::deeplinks {
namespace shell = platform::shell;
using boost::asio::awaitable;

namespace {

// What a step needs to know of its link. Coroutines take it by value, so their frames hold the
// application alive across each wait.
struct Action {
  std::shared_ptr<shell::App> app;
  std::string url;  // the link's full serialisation
};

Result<void> open_settings(const Action& a, const SettingsOpen& open) {
  return settings::show_settings_window(a.app, std::string(settings_page_text(open.page)));
}

Result<void> open_import(const Action& a, const ExtensionImport& import) {
  return settings::show_settings_window(a.app, "extensions", {{"import_url", import.url}});
}

awaitable<Result<void>> open_debug_traces(Action a, DebugTraces traces) {
  const auto database = a.app->state<ext::sql::Database>();
  // Only the id list is read here; a failure gets a context text so that the later report shows
  // which step broke.
  auto jobs =
      co_await ext::engine::debug_traces_get_job_ids(ext::sql::ext_sql_trace_database(*database));
  if (!jobs)
    co_return std::unexpected(
        std::move(jobs).error().context("deeplinks-debug-traces-get-job-ids"));
  // The job the link names when it is traced, else the newest.
  std::optional<std::string> job;
  // A named job counts only if the list contains it. An unknown id leaves `job` empty and is
  // treated like a link without an id.
  for (const auto& info : *jobs)
    if (traces.job_id && info.job_id == *traces.job_id) job = info.job_id;
  // Taking the front relies on the list being ordered newest first. With no traced jobs at all,
  // the window call still runs and receives an empty id.
  if (!job && !jobs->empty()) job = jobs->front().job_id;
  co_return ext::commands::window_show_debug_traces(a.app, std::move(job));
}

// Hands the files over (a compression shows the pop-over when its setting says so); a failure is
// also put before the user as a notice under `notice_key`.
awaitable<Result<std::map<std::string, mf::FileAddStatus>>> hand_over(
    Action a, std::vector<mf::InputFile> items, mf::MediaFileSource source, mf::NewFilesMode mode,
    const char* notice_key) {
  // The items and the source are moved in, so a caller cannot use its files after this step, even
  // when it fails.
  auto handed = co_await mf::intake_add_files(*mf::handler_intake(a.app->state<mf::Handler>()),
                                              a.app, std::move(items), std::move(source), mode);
  if (!handed) {
    // The notice needs the registered event state. Without it the notice is skipped, and the
    // caller still receives the failure.
    if (const auto state = a.app->try_state<frontend_events::State>()) {
      frontend_events::ShellFrontendEvents events(a.app, *state);
      // The user is told as far as can be; the failure itself is reported below.
      (void)frontend_events::frontend_events_push_and_notify(events, notice_key,
                                                             handed.error().debug_text());
    }
  }
  co_return handed;
}

awaitable<Result<void>> add_files(Action a, FilesAdd add) {
  std::vector<mf::InputFile> items;
  for (auto& path : add.paths)
    items.push_back(mf::InputFile{.absolute_path = std::move(path)});
  auto handed = co_await hand_over(a, std::move(items), common::source::DeeplinkAddFiles{},
                                   mf::NewFilesMode::just_add, kAddFilesNoticeKey);
  // The per-file statuses are dropped here: only a failure of the whole hand-over fails the link.
  if (!handed) co_return std::unexpected(std::move(handed).error());
  co_return Result<void>();
}

void report_preset_fallback(const std::string& id, std::string_view reason,
                            const Error* error = nullptr) {
  // A missing preset gives "deeplink-reusable-presets-fallback id=... reason=missing"; the error
  // part is appended only when the caller passes an error.
  std::string message =
      fmt::format("deeplink-reusable-presets-fallback id={} reason={}", excerpt(id), reason);
  if (error) message += " error=" + error->debug_text();
  analytics::report_non_fatal_error(kPresetFallbackKey, Error(std::move(message)));
}

// Fills the saved slots of every file the saved preset `id` has presets for. Where the preset
// cannot be read the files keep their parsed form, with a report; only an unreadable media-type
// mapping fails the link.
awaitable<Result<void>> apply_saved_preset(Action a, std::string id,
                                           std::vector<mf::InputFile>& files) {
  // `files` is a reference held across several waits, so the caller must keep the vector alive and
  // unchanged until this task ends. compress_files does so by awaiting it with the vector in its
  // own frame.
  const auto presets = *a.app->state<mediapresets::Storage>();
  auto found = co_await mediapresets::media_presets_find_item(presets, id);
  // Two different outcomes are told apart: a failed Result means the lookup itself broke, while an
  // empty or false value inside it means there is no such preset. Both return success, so the
  // hand-over still takes place.
  if (!found) {
    report_preset_fallback(id, "exists-check-error", &found.error());
    co_return Result<void>();
  }
  if (!*found) {
    report_preset_fallback(id, "missing");
    co_return Result<void>();
  }
  auto settings = co_await mediapresets::media_presets_get_item_processing_settings(presets, id);
  if (!settings) {
    report_preset_fallback(id, "file-params-error", &settings.error());
    co_return Result<void>();
  }
  auto mapping = co_await remote_config_manifest::remote_config_manifest_get_media_types_mapping(
      *a.app->state<remote_config_manifest::storage::Storage>());
  if (!mapping) co_return std::unexpected(std::move(mapping).error());
  // The settings are the same for the whole link, so they are converted once and copied into each
  // matching file; the presets depend on the media type and are read per file in the loop.
  const common::CurrentFileParams params =
      mediapresets::media_presets_settings_file_params(std::move(*settings));
  for (auto& file : files) {
    // A file without an extension, or with one the mapping does not know, is skipped without a
    // report and keeps its parsed form.
    auto extension = mediapresets::file_name_extension_text(file.absolute_path);
    if (!extension) continue;
    // Lower-casing makes CLIP.GIF and clip.gif look up the same key. The lambda takes unsigned
    // char because std::tolower is undefined for negative values other than EOF.
    std::ranges::transform(*extension, extension->begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto type = mapping->find(*extension);
    if (type == mapping->end()) continue;
    auto item_presets =
        co_await mediapresets::media_presets_get_item_presets(presets, id, type->second);
    // Only this file falls back. Files filled earlier stay filled, the loop goes on, and each
    // further file that fails adds its own report.
    if (!item_presets) {
      report_preset_fallback(id, "media-presets-error", &item_presets.error());
      continue;
    }
    // The slots are filled together and only after the last read has succeeded, so a file does not
    // end up with the preset's settings but without its presets.
    file.source_params = params;
    file.presets_global = std::move(*item_presets);
    file.has_source_settings_override.value = true;
  }
  co_return Result<void>();
}

awaitable<Result<void>> compress_files(Action a, FilesCompress compress) {
  // This must precede the hand-over, which moves the files out. An unreadable preset comes back as
  // success; an error here comes from the media-type mapping and ends the link before any file is
  // handed over.
  if (compress.preset_id) {
    auto applied = co_await apply_saved_preset(a, *compress.preset_id, compress.files);
    if (!applied) co_return applied;
  }
  // Unlike a link that only adds files, this one passes trigger_if_idle, and it has its own notice
  // key.
  auto handed =
      co_await hand_over(a, std::move(compress.files), common::source::DeeplinkCompressFiles{},
                         mf::NewFilesMode::trigger_if_idle, kCompressFilesNoticeKey);
  if (!handed) co_return std::unexpected(std::move(handed).error());
  co_return Result<void>();
}

awaitable<Result<void>> carry_out(Action a, DeeplinkAction action) {
  if (const auto* open = std::get_if<SettingsOpen>(&action)) co_return open_settings(a, *open);
  if (const auto* import = std::get_if<ExtensionImport>(&action)) co_return open_import(a, *import);
  if (auto* traces = std::get_if<DebugTraces>(&action))
    co_return co_await open_debug_traces(a, std::move(*traces));
  if (auto* add = std::get_if<FilesAdd>(&action)) co_return co_await add_files(a, std::move(*add));
  // The remaining alternative is taken with std::get, which throws when the variant holds anything
  // else. A new action type therefore needs its own branch before this point.
  co_return co_await compress_files(a, std::move(std::get<FilesCompress>(action)));
}

void report_failure(const char* key, const std::string& url, const Error& error) {
  analytics::report_non_fatal_error(
      key, Error(fmt::format("url={} error={}", excerpt(url), error.debug_text())));
}

}  // namespace

awaitable<void> deeplinks_handle_url(Handler handler, std::vector<std::string> urls) {
  if (urls.empty()) co_return;
  // The handler refers to the application weakly. The locked pointer keeps it alive for the whole
  // task, and a link that comes after the application has gone is dropped.
  const auto app = handler.app.lock();
  if (!app) co_return;
  auto parsed_url = parse_url(urls.front());
  // There is no serialisation yet at this point, so the report carries the raw text; later reports
  // use the serialised URL.
  if (!parsed_url) {
    report_failure(kParseErrorKey, urls.front(), parsed_url.error());
    co_return;
  }
  Action a{app, parsed_url->serialisation};
  auto action = deeplinks_parse(*parsed_url);
  if (!action) {
    report_failure(kParseErrorKey, a.url, action.error());
    co_return;
  }
  // A link that parsed without an error but holds no action is unsupported rather than broken, so
  // it is reported under the ignored key and not as a parse error.
  if (!*action) {
    analytics::report_non_fatal_error(
        kIgnoredKey, Error(fmt::format("ignored-deeplink reason={} url={}", kUnsupportedReason,
                                       excerpt(a.url))));
    co_return;
  }
  // Built before the wait: g++ 12 must not build owning temporaries inside a co_await.
  auto done = carry_out(a, std::move(**action));
  // carry_out was given a copy of `a`, so the url is still available here for the report.
  if (auto result = co_await std::move(done); !result)
    report_failure(kHandleErrorKey, a.url, result.error());
}

}  // namespace tw::features::deeplinks
