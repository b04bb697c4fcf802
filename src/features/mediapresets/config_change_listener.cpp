/*
 * Turns configuration notices into work on the saved presets, one notice at a time. The start
 * function subscribes a channel, then spawns the loop that receives from it; the loop awaits each
 * reaction before taking the next notice, so two reactions never overlap within one task. Errors
 * from the two fallible reactions end in a report, which keeps the loop alive for later notices.
 */
#include "features/mediapresets/config_change_listener.h"

#include <utility>

#include "features/analytics/report.h"
#include "features/mediapresets/normalize.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/shell/app.h"

namespace tw::features::mediapresets {
using zodovud::config_change::ConfigChange;

namespace {

boost::asio::awaitable<void> on_predefined_presets_changed(
    const std::weak_ptr<platform::shell::App>& app, Storage store) {
  auto normalized = co_await media_presets_normalize_all(store);
  if (!normalized) {
    analytics::report_non_fatal_error(kNormalizeAfterManifestChangeKey, normalized.error());
    co_return;
  }
  // The document is rewritten before the event goes out, so a view that reacts to the event does
  // not run ahead of it.
  co_await store.shared_data().shared_data_sync_presets();
  media_presets_emit_reusable_changed(app);
}

boost::asio::awaitable<void> on_locale_changed(Storage store, l10n::Localiser localiser) {
  auto renamed = co_await media_presets_relocalise_display_names(store, std::move(localiser));
  if (!renamed) {
    analytics::report_non_fatal_error(kLocaliseAfterLanguageChangeKey, renamed.error());
    co_return;
  }
  // `renamed` holds a success here; the inner bool says whether a name really changed.
  if (*renamed) co_await store.shared_data().shared_data_sync_presets();
}

}  // namespace

boost::asio::awaitable<void> media_presets_config_change_listener(
    std::weak_ptr<platform::shell::App> app, Storage store, l10n::Localiser localiser,
    Receiver<ConfigChange> notices) {
  // An empty result means the channel is closed and drained, which is the loop's only exit.
  while (const auto notice = co_await notices.async_receive()) {
    switch (*notice) {
      case ConfigChange::PredefinedPresetsChanged:
        co_await on_predefined_presets_changed(app, store);
        break;
      case ConfigChange::MediaTypesMappingChanged:
        co_await store.shared_data().shared_data_sync_presets();
        break;
      case ConfigChange::LocaleChanged:
        co_await on_locale_changed(store, localiser);
        break;
      case ConfigChange::RemoteConfigManifestInitialised:
      case ConfigChange::DependenciesChanged:
      case ConfigChange::TranslationsUpdated:
        break;
    }
  }
}

void media_presets_start_config_change_listener(const std::shared_ptr<platform::shell::App>& app,
                                                Storage store,
                                                boost::asio::any_io_executor executor) {
  auto [sender, receiver] =
      make_channel<ConfigChange>(zodovud::config_change::kConfigChangeChannelCapacity);
  // The mediator takes over the sender, so the channel stays open for as long as the mediator
  // keeps it.
  zodovud::config_change::config_change_mediator_subscribe(
      *app->state<zodovud::config_change::Mediator>(), std::move(sender));
  // Both `state` results are dereferenced, so the mediator and the localiser must be managed by
  // the application before this call.
  auto task = media_presets_config_change_listener(
      app, std::move(store), *app->state<l10n::Localiser>(), std::move(receiver));
  runtime::spawn_reported(executor, std::move(task), "media-presets-config-change-listener-failed");
}

}  // namespace tw::features::mediapresets
