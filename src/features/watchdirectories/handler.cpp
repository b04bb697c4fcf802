/*
 * Builds the watch-folder handle and keeps its watcher in step with the settings. Starting up
 * subscribes to the change event and spawns a first reload; each later event spawns another, and
 * the reload lock puts them in a queue. A reload gathers a new watcher and baseline in local
 * variables and swaps them into the shared runtime state under its mutex, so a failure before the
 * swap changes nothing there. The watcher's callback only forwards events to the channel. Outputs
 * announced by the engine go into the same runtime state, for the settle pass to recognise.
 */
#include "features/watchdirectories/handler.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "features/analytics/report.h"
#include "features/ext/engine/job_table.h"
#include "features/frontend_events/rust_error_event.h"
#include "features/usersettings/watch_directories_settings.h"
#include "features/watchdirectories/intake.h"
#include "features/watchdirectories/settle.h"

namespace tw::features::watchdirectories {
namespace asio = boost::asio;
namespace fswatch = platform::fswatch;

namespace {

class SteadyClock final : public MonotonicClock {
 public:
  // Steady, so setting the system time cannot stretch or shorten the age of a removed file's
  // identity.
  MonotonicInstant now() override { return std::chrono::steady_clock::now(); }
};

// The caller holds the runtime mutex. `started`, `resumed`, `settle_running` and `own_outputs` are
// left alone: after a stop, a second init still does nothing and files handed over by the previous
// run are not resumed again.
void clear(RuntimeState& state) {
  state.watcher.reset();
  state.watched_directories.clear();
  state.files_by_path.clear();
  state.paths_by_file_identity.clear();
  state.removed_file_identities.clear();
  state.known_directories.clear();
  state.pending_paths.clear();
}

}  // namespace

Handler watch_directories_handler_new(std::weak_ptr<platform::shell::App> app,
                                      usersettings::storage::Storage user_settings,
                                      Sender<fswatch::WatchEvent> event_sender,
                                      std::shared_ptr<const mf::Handler> media_files,
                                      storage::Storage watch_store) {
  // `media_files` is copied, not moved, because the `hand_over` initialiser and the check below
  // still read it.
  Handler handler{.app = std::move(app),
                  .user_settings = std::move(user_settings),
                  .event_sender = std::move(event_sender),
                  .reload_lock = std::make_shared<service::sql::AsyncMutex>(),
                  .runtime_state = std::make_shared<LockedRuntimeState>(),
                  .media_files = media_files,
                  .hand_over = media_files ? mf::handler_intake(media_files) : nullptr,
                  .watch_store = std::move(watch_store),
                  .watcher_factory = std::make_shared<fswatch::InotifyWatcherFactory>(),
                  .clock = std::make_shared<SteadyClock>(),
                  .settle_pass = watch_directories_settle_pass(),
                  .persist_lock = std::make_shared<service::sql::AsyncMutex>()};
  if (media_files) watch_directories_follow_engine_outputs(handler, media_files->engine_state);
  return handler;
}

void watch_directories_follow_engine_outputs(const Handler& handler,
                                             const ext::engine::Engine& engine) {
  // Known before they appear: by the time the settle pass looks at an output in a watched folder,
  // its job may long be gone from the engine's tables.
  ext::engine::engine_add_output_files_listener(
      engine, [weak = std::weak_ptr<LockedRuntimeState>(handler.runtime_state)](
                  const std::vector<std::string>& paths) {
        // The engine's listener holds the state weakly, so it does not keep the runtime alive and
        // does nothing once that is gone.
        auto runtime = weak.lock();
        if (!runtime) return;
        std::lock_guard lock(runtime->mutex);
        auto& state = runtime->state;
        // Paths outside the watched folders are not kept. With "/w/in" watched, "/w/in/out.mp4" is
        // remembered and "/elsewhere.mp4" is not.
        for (const auto& path : paths)
          if (deepest_watched_directory(state.watched_directories, path))
            state.own_outputs.insert(path);
      });
}

void report_error_with_user_message(const std::weak_ptr<platform::shell::App>& app,
                                    std::string_view key, const Error& error,
                                    std::optional<std::string> message) {
  analytics::report_non_fatal_error(key, error);
  // Analytics has the error by now; without a message, or with the application gone, the user sees
  // nothing.
  if (!message) return;
  if (auto shell = app.lock())
    frontend_events::emit_rust_error_event(shell, key, error, std::move(*message));
}

Result<void> watch_directories_init(Handler handler) {
  {
    // Test and set happen under one lock, so two callers at once cannot both subscribe.
    std::lock_guard lock(handler.runtime_state->mutex);
    if (handler.runtime_state->state.started) return {};
    handler.runtime_state->state.started = true;
  }
  auto app = handler.app.lock();
  if (!app) return fail("app-not-running");
  // The listener is in place before the first reload starts, so a change during start-up queues
  // a second reload behind the first.
  app->listen(std::string(usersettings::kWatchDirectoriesChangedEvent),
              [handler](const nlohmann::json&) {
                // The captured handler refers to the application weakly, so a listener held by the
                // application does not keep it alive.
                auto app = handler.app.lock();
                if (!app) return;
                // The handler is a parameter and not a capture: parameters live in the coroutine's
                // frame, while captures would die with this lambda object when the callback
                // returns, before the spawned reload is done.
                auto reload = [](Handler h) -> asio::awaitable<void> {
                  // The reload consumes the copy; `h` stays behind for the error report.
                  Handler copy = h;
                  auto r = co_await watch_directories_start_watcher(std::move(copy));
                  if (!r)
                    report_error_with_user_message(h.app, kSettingsChangeErrorKey, r.error(),
                                                   kSettingsChangeMessage);
                };
                app->spawn(reload(handler));
              });
  auto first = [](Handler h) -> asio::awaitable<void> {
    Handler copy = h;
    auto r = co_await watch_directories_start_watcher(std::move(copy));
    if (!r) report_error_with_user_message(h.app, kInitReloadKey, r.error(), std::nullopt);
  };
  app->spawn(first(std::move(handler)));
  return {};
}

asio::awaitable<Result<void>> watch_directories_start_watcher(Handler handler) {
  // Optional, so that the lock can be released before the function ends.
  std::optional<service::sql::AsyncMutex::Guard> guard;
  guard.emplace(co_await handler.reload_lock->lock());
  // Settings are read only once the lock is held, so a queued reload sees their values when it
  // runs, not those at the time of its event.
  const bool enabled = co_await usersettings::storage::usersettings_get_enable_watch_directories(
      handler.user_settings);
  const auto directories =
      co_await usersettings::storage::usersettings_get_watch_directories(handler.user_settings);
  if (!enabled || directories.empty()) co_return watch_directories_stop(handler);
  TW_CO_ASSIGN_OR_RETURN(auto options,
                         co_await watch_directories_load_scan_options(handler.user_settings));
  Sender<fswatch::WatchEvent> sender = handler.event_sender;
  // The callback captures the sender alone. Capturing the handler would form a cycle, as its
  // runtime state owns the watcher that owns the callback.
  auto created =
      handler.watcher_factory->create([sender](Result<fswatch::WatchEvent> event) mutable {
        watch_directories_on_watcher_event(sender, std::move(event));
      });
  if (!created) co_return fail(std::move(created).error().context(kCreateWatcherKey));
  std::unique_ptr<fswatch::Watcher> watcher = std::move(*created);

  std::vector<std::string> watched;
  std::vector<ScannedFile> files;
  std::vector<std::string> scanned_directories;
  for (const auto& directory : directories) {
    // Watching comes before scanning: a file that appears in between is caught by an event or by
    // the scan, whereas the other order could miss it. A folder that cannot be watched is reported
    // and skipped, so {gone, in} ends with only `in` watched.
    if (auto w = watcher->watch(directory, true); !w) {
      analytics::report_non_fatal_error(
          kWatchErrorKey,
          Error(fmt::format("directory={} error={}", directory, w.error().full_text())));
      continue;
    }
    // Added before the scan, so a folder whose scan fails stays watched, with nothing in it known.
    watched.push_back(directory);
    auto scan_options = options;
    auto scan = co_await watch_directories_scan_directory(
        platform::shell::async_runtime(), directory, directory, std::move(scan_options));
    if (!scan) {
      analytics::report_non_fatal_error(
          kBaselineScanErrorKey,
          Error(fmt::format("directory={} error={}", directory, scan.error().message())));
      continue;
    }
    files.insert(files.end(), std::make_move_iterator(scan->files.begin()),
                 std::make_move_iterator(scan->files.end()));
    scanned_directories.insert(scanned_directories.end(),
                               std::make_move_iterator(scan->directories.begin()),
                               std::make_move_iterator(scan->directories.end()));
  }
  // The settings ask for watching but no folder could be watched: this stops the previous watcher
  // too and still counts as success.
  if (watched.empty()) {
    watcher.reset();
    co_return watch_directories_stop(handler);
  }
  const std::size_t count = watched.size();
  bool resume = false;
  {
    // The slow scans ran without this mutex. Nothing in this block suspends, so other tasks see
    // either the old state or the new one, never a mixture.
    std::lock_guard lock(handler.runtime_state->mutex);
    auto& state = handler.runtime_state->state;
    // The previous watcher is dropped here, joining its thread; its callback takes no lock.
    state.watcher = std::move(watcher);
    state.watched_directories = std::move(watched);
    state.files_by_path.clear();
    state.paths_by_file_identity.clear();
    state.removed_file_identities.clear();
    state.known_directories = PathSet(scanned_directories.begin(), scanned_directories.end());
    for (const auto& file : files)
      watch_directories_record_file(state, file.identity, file.path);
    state.pending_paths.clear();
    // True only for the first reload that gets as far as the swap. If watching is off at start-up,
    // the resume waits until a later reload has a baseline.
    resume = !std::exchange(state.resumed, true);
  }
  // From here on a file saved into a watched folder is new; the watch itself is on earlier, before
  // the folders' present files are listed, so it alone does not say that.
  spdlog::info("folders watched for new files: {}", count);
  // Released before the resume, so the next queued reload need not wait for the hand-over.
  guard.reset();
  // The baseline has just made every file there known, those the previous run handed over and
  // did not finish too: they go over again, once, by the store's word and not by an event.
  if (resume)
    if (auto resumed = co_await watch_directories_resume_handed_over(handler); !resumed)
      report_error_with_user_message(handler.app, kResumeKey, resumed.error(), kNewFileMessage);
  co_return Result<void>();
}

// Does not take the reload lock, because a reload calls this while holding it. Stopping twice is
// harmless: everything is already empty.
Result<void> watch_directories_stop(Handler handler) {
  std::lock_guard lock(handler.runtime_state->mutex);
  clear(handler.runtime_state->state);
  return {};
}

void watch_directories_on_watcher_event(Sender<fswatch::WatchEvent>& sender,
                                        Result<fswatch::WatchEvent> event) {
  // An error ends neither the watcher nor the channel. The report's text repeats the key, as in
  // "watch-directories-notify-error queue overflow".
  if (!event) {
    analytics::report_non_fatal_error(
        kNotifyErrorKey, Error(std::string(kNotifyErrorKey) + " " + event.error().full_text()));
    return;
  }
  (void)sender.send(std::move(*event));
}

}  // namespace tw::features::watchdirectories
