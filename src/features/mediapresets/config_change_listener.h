// The saved presets' reaction to configuration changes: a background task, started once per
// process by the store's start-up, that takes the `Mediator`'s notices one at a time in the order
// they arrive.
//
// - PredefinedPresetsChanged: every saved preset is completed against the new predefined
//   presets, then the shared-data document is rewritten and the web views are told, also when
//   nothing changed; a failure is reported ("media-presets-normalize-after-manifest-change-error")
//   and nothing else happens.
// - MediaTypesMappingChanged: the shared-data document is rewritten.
// - LocaleChanged: the names that come from a message key are formatted again; only a changed
//   name rewrites the document, and no event follows. A failure is reported
//   ("media-presets-localise-default-names-after-language-change-error").
// - Any other notice is ignored. The task ends when the channel closes.
//
// The task holds the application weakly: the application holds the mediator, which holds the
// task's channel.
//
//   media_presets_start_config_change_listener(app, store, co_await this_coro::executor);
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "features/l10n/localiser.h"
#include "features/mediapresets/storage.h"
#include "utils/channel.h"
#include "zodovud/config_change/config_change.h"

namespace tw::features::mediapresets {

inline constexpr char kNormalizeAfterManifestChangeKey[] =
    "media-presets-normalize-after-manifest-change-error";
inline constexpr char kLocaliseAfterLanguageChangeKey[] =
    "media-presets-localise-default-names-after-language-change-error";

// Handles `notices` until the channel closes; never fails.
boost::asio::awaitable<void> media_presets_config_change_listener(
    std::weak_ptr<platform::shell::App> app, Storage store, l10n::Localiser localiser,
    Receiver<zodovud::config_change::ConfigChange> notices);

// Subscribes a channel to the application's `Mediator` and starts the listener on `executor`
// with the application's `Localiser`; returns at once.
void media_presets_start_config_change_listener(const std::shared_ptr<platform::shell::App>& app,
                                                Storage store,
                                                boost::asio::any_io_executor executor);

}  // namespace tw::features::mediapresets
