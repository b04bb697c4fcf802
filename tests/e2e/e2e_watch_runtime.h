// The watch-folder runtime over an engine harness, as the program runs it: its store, the user
// settings listing one folder with watching switched on at any depth, the event task and the
// inotify watcher, with the program's own hand-over to the media-file handler (or one wrapping it)
// and its real settle pass.
//
//   auto watch = TW_TRY(WatchRuntime::start(harness, folder));
//   wait_until([&] { return watch->watching(); });   // files saved into `folder` are handed over
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "e2e/e2e_engine.h"
#include "features/mf/intake/door.h"
#include "features/usersettings/storage.h"
#include "features/watchdirectories/handler.h"
#include "features/watchdirectories/intake.h"
#include "features/watchdirectories/storage.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/spawn_reported.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::testing::e2e {

struct WatchRuntime {
  using HandOver = std::shared_ptr<features::mf::Intake>;

  std::optional<features::watchdirectories::storage::Storage> store;
  std::optional<features::watchdirectories::Handler> handler;

  // `wrap` is given the program's hand-over and answers the one the runtime uses.
  static Result<std::unique_ptr<WatchRuntime>> start(
      EngineHarness& harness, const std::filesystem::path& folder,
      const std::function<HandOver(HandOver)>& wrap = {}) {
    namespace watch = features::watchdirectories;
    namespace us = features::usersettings;
    auto w = std::make_unique<WatchRuntime>();
    w->store.emplace(TW_TRY(watch::storage::watch_directories_store_new(
        harness.database(), "watch_directories_settings", harness.media_presets())));
    TW_TRY(runtime::block_on(harness.runtime().executor(), watch::storage::init_table(*w->store)));
    TW_TRY(harness.store_setting(us::kWatchDirectoriesKey,
                                 nlohmann::json::array({folder.string()}).dump()));
    TW_TRY(harness.store_setting(us::kEnableWatchDirectoriesKey, "true"));
    TW_TRY(harness.store_setting(us::kDropDirectoriesDepthKey, R"({"type":"unlimited"})"));
    auto [tx, rx] = make_unbounded_channel<platform::fswatch::WatchEvent>();
    w->handler.emplace(watch::watch_directories_handler_new(
        harness.app(), harness.user_settings(), std::move(tx), harness.media_files(), *w->store));
    if (wrap) w->handler->hand_over = wrap(w->handler->hand_over);
    runtime::spawn_reported(harness.runtime().executor(),
                            watch::watch_directories_handle_events(*w->handler, std::move(rx)),
                            watch::kEventTaskKey);
    TW_TRY(watch::watch_directories_init(*w->handler));
    return w;
  }

  // A watcher is on with at least one folder in it.
  bool watching() const {
    std::lock_guard lock(handler->runtime_state->mutex);
    return handler->runtime_state->state.watcher != nullptr &&
           !handler->runtime_state->state.watched_directories.empty();
  }

  ~WatchRuntime() {
    if (handler) (void)features::watchdirectories::watch_directories_stop(*handler);
  }
};

}  // namespace tw::testing::e2e
