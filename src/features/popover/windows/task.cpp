/*
 * Makes sure that a pop-over shown for processing is really visible, and shows it once more if
 * not. The task sleeps 50 ms, resizes the window to its content and sleeps 260 ms more; if the
 * state still says shown for processing, the main thread reads the window and answers over a
 * channel. A second check that finds it hidden sets the state to Hidden and reports the snapshot.
 */
#include "features/popover/windows/task.h"

#include <chrono>

#include "features/analytics/report.h"
#include "features/popover/windows/window_style.h"
#include "utils/channel.h"

namespace tw::features::popover::windows::manager {
namespace {

using analytics::report_non_fatal_error;
using namespace std::chrono_literals;

constexpr auto kContentResizeDelay = 50ms;
constexpr auto kVerificationDelay = 260ms;

// Runs on the main thread. An app that is gone and a missing window give the same error.
Result<VisibilitySnapshot> look_at_window(const Manager& manager) {
  auto app = manager.app.lock();
  auto window = app ? app->get_window(manager.popover_label()) : std::nullopt;
  if (!window) return fail("windows-popover-visibility-snapshot-get-window");
  auto handle = TW_TRY(popover_window_handle(*window));
  const bool visible = handle.snapshot().visible;
  return VisibilitySnapshot{.window_visible = visible,
                            .window_alpha = visible ? 1.0 : 0.0,
                            .effectively_visible = visible};
}

}  // namespace

nlohmann::ordered_json visibility_snapshot_json(const VisibilitySnapshot& s) {
  // An unset value is written as null, so the key is still present.
  const auto optional = [](const std::optional<bool>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  return {{"panel_visible", optional(s.panel_visible)},
          {"window_visible", s.window_visible},
          {"window_alpha", s.window_alpha},
          {"hides_on_deactivate", s.hides_on_deactivate},
          {"app_active", optional(s.app_active)},
          {"effectively_visible", s.effectively_visible}};
}

boost::asio::awaitable<Result<VisibilitySnapshot>> windows_popover_visibility_snapshot(
    Manager manager) {
  auto app = manager.app.lock();
  if (!app) co_return fail("windows-processing-popover-visibility-snapshot-main-thread");
  auto [tx, rx] = make_channel<Result<VisibilitySnapshot>>(1);
  auto posted = app->try_run_on_main_thread(
      [manager, tx = std::move(tx)]() mutable { tx.try_send(look_at_window(manager)); });
  // Released before the wait, so the suspended coroutine does not keep the app alive.
  app.reset();
  if (!posted)
    co_return fail(std::move(posted).error().context(
        "windows-processing-popover-visibility-snapshot-main-thread"));
  auto answer = co_await rx.async_receive();
  if (!answer) co_return fail("windows-processing-popover-visibility-snapshot-recv");
  co_return std::move(*answer);
}

// Takes the manager by value, so the copy lives as long as the coroutine does.
boost::asio::awaitable<void> windows_popover_update_task(Manager manager, std::uint8_t attempt) {
  co_await manager.sleep(kContentResizeDelay);
  manager.windows_popover_resize_for_content();
  co_await manager.sleep(kVerificationDelay);
  if (!manager.popover_is_shown_for_processing()) co_return;
  const auto snapshot = co_await windows_popover_visibility_snapshot(manager);
  if (!snapshot) {
    report_non_fatal_error(kVerificationErrorKey, snapshot.error());
    co_return;
  }
  if (snapshot->effectively_visible) co_return;
  // Only attempt 0 starts another task, and it passes 1, so there is at most one retry.
  if (attempt == 0) {
    manager.windows_popover_update_visibility_anchored();
    manager.windows_popover_spawn_update_task(1);
    co_return;
  }
  manager.popover_state_set_visibility_state(PopoverVisibilityState::Hidden);
  report_non_fatal_error(kVerificationFailedKey, Error(kVerificationFailedKey),
                         nlohmann::json(visibility_snapshot_json(*snapshot)));
}

}  // namespace tw::features::popover::windows::manager
