/*
 * Shows, builds and tracks the main window. A call to show it runs directly or is posted to the
 * main thread, and there either brings the open window forward or builds one from its
 * configuration record. Building also spawns a task that reads the always-on-top preference and
 * posts the setting back to the main thread. The registered status is brought up to date after
 * each successful show, from a snapshot of the window.
 */
#include "ui/windows/main_window.h"

#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "features/analytics/main_window_status.h"
#include "features/analytics/report.h"
#include "features/usersettings/storage.h"
#include "ui/appearance/window_appearance.h"
#include "zodovud/config/models.h"
#include "zodovud/config/windows.h"

namespace tw::ui::windows {
namespace shell = platform::shell;
namespace analytics = features::analytics;
using features::usersettings::storage::Storage;

namespace {

const zodovud::config::WindowConfig& main_record(const shell::App& app) {
  return app.state<const zodovud::config::TarnwhistleConfig>()->app_windows.main;
}

// Both branches leave the window shown and the status refreshed; `create_main_window` does so
// itself, which is why only the first branch does it here. A failed show or focus returns early,
// so `after_shown` is not called, even if the window is already visible.
Result<shell::Window> show_on_main_thread(shell::App& app, AfterShown after_shown) {
  shell::Window window;
  if (auto found = app.get_window(main_window_label(app))) {
    window = *found;
    TW_TRY(context(window.show(), "window-show-main"));
    main_window_status_refresh(app);
  } else {
    window = TW_TRY(create_main_window(app));
  }
  TW_TRY(context(window.set_focus(), "window-focus-main"));
  if (after_shown) after_shown(window);
  return window;
}

}  // namespace

const std::string& main_window_label(const shell::App& app) {
  return main_record(app).label();
}

Result<void> show_main_window(shell::App& app, bool on_main_thread, AfterShown after_shown) {
  if (on_main_thread) {
    // The window handle is dropped; the caller learns only whether the show succeeded.
    TW_TRY(show_on_main_thread(app, std::move(after_shown)));
    return {};
  }
  // The queued closure must not keep the application alive when the loop never runs it.
  auto posted = app.try_run_on_main_thread([weak = app.weak_from_this(),
                                            after_shown = std::move(after_shown)]() mutable {
    const auto app = weak.lock();
    if (!app) return;
    // The caller has long had its result by now, so an error here can only be reported.
    if (auto shown = show_on_main_thread(*app, std::move(after_shown)); !shown) {
      analytics::report_non_fatal_error(kShowMainOnMainThreadErrorKey,
                                        std::move(shown).error().context("window-show-main-inner"));
    }
  });
  return context(std::move(posted), "window-show-main-run-on-main-thread");
}

Result<shell::Window> create_main_window(shell::App& app) {
  auto window = TW_TRY(appearance::window_apply_appearance(app, main_record(app), std::nullopt));
  // A missing store is allowed and becomes a null pointer. Otherwise the task gets a copy of its
  // own, since it may still be reading after this function has returned.
  const auto store = app.try_state<Storage>();
  // Spawned before the show, so a window whose show fails, and which stays hidden, still gets the
  // preference.
  app.spawn(apply_main_window_always_on_top_preference(
      store ? std::make_shared<const Storage>(*store) : nullptr, app.weak_from_this(), window));
  TW_TRY(context(window.show(), "window-show-main"));
  main_window_status_refresh(app);
  return window;
}

// Takes its arguments by value because it outlives the caller's locals across the `co_await`. The
// application is held weakly and locked only after the read, so a slow read does not keep it
// alive.
boost::asio::awaitable<void> apply_main_window_always_on_top_preference(
    std::shared_ptr<const Storage> store, std::weak_ptr<shell::App> weak, shell::Window window) {
  // No store counts as the value being absent.
  bool enabled = false;
  if (store)
    enabled = co_await features::usersettings::storage::
        usersettings_get_main_window_always_on_top_enabled(*store);
  const auto app = weak.lock();
  if (!app) co_return;
  auto posted = app->try_run_on_main_thread([window, enabled] {
    // Closed before the preference was read: nothing is left to set, and the next main window
    // gets a task of its own.
    if (window.is_destroyed()) return;
    // Already on the main thread, so this takes the direct path of `window_set_always_on_top_main`
    // and `set` holds the real outcome, not that of a post.
    if (auto set = window_set_always_on_top_main(window, enabled); !set)
      analytics::report_non_fatal_error(kAlwaysOnTopErrorKey, set.error());
  });
  if (!posted) {
    analytics::report_non_fatal_error(
        kAlwaysOnTopMainThreadErrorKey,
        Error(fmt::format("window-apply-always-on-top-preference-main-thread-error {}",
                          posted.error().full_text())));
  }
}

Result<void> window_set_always_on_top_main(shell::Window window, bool enabled) {
  const auto app = window.app();
  // Without an application there is no main thread to post to, so the call is made here and its
  // own result returned.
  if (!app || app->is_main_thread())
    return context(window.set_always_on_top(enabled), "window-set-always-on-top-main");
  auto posted = app->try_run_on_main_thread([window, enabled]() mutable {
    // The caller's result covered only the post, so a later refusal goes to the log.
    if (auto set = window.set_always_on_top(enabled); !set)
      spdlog::warn("window-set-always-on-top-main: {}", set.error().full_text());
  });
  return context(std::move(posted), "window-set-always-on-top-main");
}

void main_window_status_refresh(shell::App& app) {
  const auto status = app.try_state<analytics::MainWindowStatus>();
  if (!status) return;
  const auto window = app.get_window(main_window_label(app));
  // The empty snapshot only stands in when there is no window; the test below then sets the status
  // to hidden before any size is read.
  const auto seen = window ? window->snapshot() : shell::WindowSnapshot{};
  if (!window || !seen.visible) {
    status->set_hidden();
    return;
  }
  // The snapshot's size is logical: 880 by 740 at a scale factor of 1.5 is 1320 by 1110 physical
  // pixels.
  const auto [width, height] = zodovud::config::physical_size(
      {seen.inner_size.width, seen.inner_size.height}, seen.scale_factor);
  status->set_shown({width, height});
}

void main_window_status_set_shown_size(shell::App& app, std::uint32_t width, std::uint32_t height) {
  if (const auto status = app.try_state<analytics::MainWindowStatus>())
    status->set_shown_size({width, height});
}

void main_window_status_set_hidden(shell::App& app) {
  if (const auto status = app.try_state<analytics::MainWindowStatus>()) status->set_hidden();
}

}  // namespace tw::ui::windows
