/*
 * Turns drag reports and processing results into showing and hiding the pop-over. An activation
 * wires up two inputs: a channel from the drag detection to an observer task, and a listener on
 * the combined state of the pop-over's files. Both lead to short tasks that read the settings
 * afresh and then show the pop-over at once or schedule a delayed hide. Copies of the manager
 * share its cells, so the drag slot, the listener id and the hide-task slot outlive any single
 * call. Activation and deactivation take the same lifecycle lock, and the observer ends by itself
 * once the channel's senders are gone.
 */
#include "features/popover/windows/activation.h"

#include <chrono>
#include <limits>

#include "features/analytics/report.h"
#include "features/dragndrop/windows/manager.h"
#include "features/mf/handler.h"
#include "features/mf/media_file_records.h"
#include "features/mf/supported_files.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/dragdrop/desktop.h"

namespace tw::features::popover::windows {
namespace {

// Owns the drag manager by value, so the drag manager lives as long as the last shared holder of
// this detection, be it the slot's handle or a closure on the blocking pool.
class DragManagerDetection final : public manager::DragDetection {
 public:
  explicit DragManagerDetection(std::shared_ptr<platform::dragdrop::Desktop> desktop)
      : manager_(std::move(desktop)) {}
  // A pop-over manager that goes away while active (the program's end) takes its threads along.
  ~DragManagerDetection() override {
    (void)dragndrop::windows::windows_dragndrop_manager_deactivate(manager_);
  }
  Result<void> activate(Sender<dragndrop::ProbeReport> drag_events) override {
    return dragndrop::windows::windows_dragndrop_manager_activate(std::move(drag_events), manager_);
  }
  // Reports a failed stop, which the destructor drops. The destructor makes the same call again,
  // so an ordinary stop is followed by a second one when the detection goes.
  Result<void> deactivate() override {
    return dragndrop::windows::windows_dragndrop_manager_deactivate(manager_);
  }

 private:
  dragndrop::windows::DragManager manager_;
};

}  // namespace

namespace manager {

std::shared_ptr<DragDetection> windows_dragndrop_detection_new(
    std::shared_ptr<platform::dragdrop::Desktop> desktop) {
  return std::make_shared<DragManagerDetection>(std::move(desktop));
}

namespace {

namespace shell = platform::shell;
using analytics::report_non_fatal_error;
using dragndrop::GlobalDragndropState;
using dragndrop::ProbeReport;

constexpr char kGlobalStateEmitContext[] = "windows-popover-observer-drag-global-state-emit";

// A pop-over file is tracked (with `only_unfinished`, one whose job is queued, pending or
// running); without a handler there is none.
bool has_popover_files(const Manager& manager, bool only_unfinished) {
  auto app = manager.app.lock();
  // An application that is gone counts like a missing handler: no file is found, so nothing holds
  // a hide up.
  auto handler = app ? app->try_state<mf::Handler>() : nullptr;
  return handler && mf::media_files_handler_has_popover_files(*handler, only_unfinished);
}

// A stored time-out beyond what a wait can hold waits as long as any wait can.
RetryDuration delay_of(std::uint64_t delay_ms) {
  // The limit is rounded down to whole milliseconds, so a delay below it converts to the finer
  // unit without overflow. A delay of 5000 stays 5000 ms, while the largest 64-bit value becomes
  // the longest wait.
  constexpr auto kLongest = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(RetryDuration::max()).count());
  if (delay_ms >= kLongest) return RetryDuration::max();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(delay_ms));
}

// Blocking work of the drag detection, off the run time's workers.
template <class Call>
boost::asio::awaitable<Result<void>> on_blocking_pool(Call call) {
  // The call is a by-value parameter and so lives in the coroutine's frame until it is moved to
  // the pool. A reference could dangle once the caller's expression is over.
  co_return co_await runtime::run_blocking(shell::async_runtime().blocking_executor(),
                                           std::move(call), "windows-popover-dragndrop-task");
}

boost::asio::awaitable<Result<void>> deactivate_detection(
    std::shared_ptr<DragDetection> detection) {
  // The closure takes ownership, so the detection outlives its own stop even if the slot is
  // emptied meanwhile.
  auto call = [detection = std::move(detection)] { return detection->deactivate(); };
  co_return co_await on_blocking_pool(std::move(call));
}

Error joined(std::string_view key, const std::vector<Error>& errors) {
  // Dereferences without a check, so the list must hold at least one error; the failed listen puts
  // its own in first.
  return *windows_popover_join_errors(key, errors);
}

}  // namespace

// Causes are folded into the message text, so several failures fit in one error, which then has no
// chain of its own.
std::optional<Error> windows_popover_join_errors(std::string_view key,
                                                 const std::vector<Error>& errors) {
  if (errors.empty()) return std::nullopt;
  std::string text(key);
  text += ": ";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += "; ";
    text += errors[i].debug_text();
  }
  return Error(std::move(text));
}

// A success passes through unchanged; a failure keeps its own message as the cause beneath the
// added text.
Result<void> popover_emit_global_drag_state(shell::App& app, GlobalDragndropState state) {
  return context(dragndrop::set_global_dragndrop_state(app, state), kGlobalStateEmitContext);
}

// Goes in the order detection, slot, listener, observer. Reports that arrive before the observer
// runs wait in the channel.
boost::asio::awaitable<Result<void>> Manager::windows_popover_manager_activate() {
  // Held to the end of the coroutine, across the waits on the blocking pool too, so a deactivation
  // cannot run between two steps of an activation.
  auto turn = co_await lifecycle_lock->lock();
  if (dragndrop_manager->with([](auto& slot) { return slot.has_value(); }))
    co_return Result<void>{};
  auto shell_app = app.lock();
  if (!shell_app) co_return fail("app-not-running");

  auto channel = make_channel<ProbeReport>(kDragEventCapacity);
  Sender<ProbeReport> drag_events = std::move(channel.first);
  Receiver<ProbeReport> drag_receiver = std::move(channel.second);
  auto detection =
      new_drag_detection
          ? new_drag_detection()
          : windows_dragndrop_detection_new(shell_app->state<platform::dragdrop::Desktop>());
  auto start = [detection, drag_events] { return detection->activate(drag_events); };
  // Nothing has been stored or registered yet, so a failure here returns without undoing anything.
  if (auto started = co_await on_blocking_pool(std::move(start)); !started) {
    co_return fail(std::move(started).error().context(
        "windows-popover-manager activate-error activate-dragndrop-manager"));
  }
  // Tests and fills the slot in one `with` call; with two separate calls, a handle stored between
  // them would be overwritten.
  const bool stored = dragndrop_manager->with([&](auto& slot) {
    if (slot) return false;
    slot = DragDetectionHandle{drag_events, detection};
    return true;
  });
  // Gives up the local sending end. The channel is meant to close when the slot's handle and the
  // detection let go of theirs.
  drag_events = {};
  if (!stored) {
    // Another activation's detection got there first: this one goes again.
    auto stopped = co_await deactivate_detection(detection);
    co_return context(std::move(stopped),
                      "windows-popover-manager activate-error deactivate-duplicate-manager");
  }

  // A listener that is still registered is kept, since a second one would schedule two hides for
  // each completion.
  if (!files_event_id->with([](auto& id) { return id.has_value(); })) {
    auto listened = shell_app->try_listen(mf::kCombinedPopoverEvent,
                                          [manager = *this](const shell::Json& payload) {
                                            windows_popover_files_event_listener(manager, payload);
                                          });
    if (!listened) {
      std::vector<Error> errors{std::move(listened).error().context(
          "windows-popover-manager activate-error observe-files-events")};
      // The handle leaves the slot before the stop is tried, so a later activation starts from an
      // empty slot even when the stop fails.
      auto taken =
          dragndrop_manager->with([](auto& slot) { return std::exchange(slot, std::nullopt); });
      if (taken) {
        auto stopped = co_await deactivate_detection(taken->detection);
        if (!stopped)
          errors.push_back(std::move(stopped).error().context(
              "windows-popover-manager activate-cleanup-error deactivate-dragndrop-manager"));
      }
      co_return fail(joined("windows-popover-manager activate-cleanup-errors", errors));
    }
    files_event_id->with([&](auto& id) { id = *listened; });
  }

  // The observer's copy leaves the drag slot out: otherwise the slot's handle, whose detection
  // keeps the observer's channel open, would keep itself alive once every other copy is gone.
  Manager observer = *this;
  observer.dragndrop_manager.reset();
  runtime::spawn_reported(
      shell::async_runtime().executor(),
      windows_popover_observe_drag(std::move(observer), std::move(drag_receiver)),
      "windows-popover-observe-drag");
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> Manager::windows_popover_manager_deactivate() {
  auto turn = co_await lifecycle_lock->lock();
  std::vector<Error> errors;
  // A hide already waiting would otherwise still fire after the manager has been stopped.
  popover_hide_task_lock();
  auto shell_app = app.lock();
  if (shell_app) {
    // Sent whether or not a drag is active, so whoever follows the global state is not left with
    // an active drag that nobody will end.
    if (auto emitted =
            dragndrop::set_global_dragndrop_state(*shell_app, GlobalDragndropState::INACTIVE);
        !emitted) {
      errors.push_back(std::move(emitted).error().context(
          "windows-popover-manager deactivate-error emit-global-drag-inactive"));
    }
  }
  // Copies the detection instead of taking the handle out. A failed stop thus leaves the handle in
  // place, and the next deactivation tries again.
  auto detection = dragndrop_manager->with(
      [](auto& slot) { return slot ? slot->detection : std::shared_ptr<DragDetection>(); });
  if (detection) {
    if (auto stopped = co_await deactivate_detection(detection); !stopped) {
      errors.push_back(std::move(stopped).error().context(
          "windows-popover-manager deactivate-error deactivate"));
    } else {
      // Dropping the handle's sending end closes the drag-event channel.
      dragndrop_manager->with([](auto& slot) { slot.reset(); });
    }
  }
  // The id is cleared even when the application is gone, and whether or not the detection stopped.
  auto listener = files_event_id->with([](auto& id) { return std::exchange(id, std::nullopt); });
  if (listener && shell_app) shell_app->unlisten(*listener);
  if (auto failed =
          windows_popover_join_errors("windows-popover-manager deactivate-errors", errors))
    co_return fail(std::move(*failed));
  co_return Result<void>{};
}

// Handles one report at a time: while settings or folders are being read, later reports wait in
// the channel, so a drag's end is not handled before its start.
boost::asio::awaitable<void> windows_popover_observe_drag(Manager manager,
                                                          Receiver<ProbeReport> drag_events) {
  // True from a drag that passed every check until its end. It makes repeated file reports and
  // unmatched ends do nothing.
  bool drag_active = false;
  for (;;) {
    auto item = co_await drag_events.async_receive();
    if (!item) co_return;
    // Locked only to emit: the observer must not keep the application alive across its waits.
    const auto emit = [&manager](GlobalDragndropState state) -> Result<void> {
      auto app = manager.app.lock();
      if (!app) return fail("app-not-running");
      return popover_emit_global_drag_state(*app, state);
    };
    switch (item->kind) {
      case ProbeReport::Kind::kFiles: {
        if (drag_active) break;
        const bool alt_required =
            co_await usersettings::storage::usersettings_get_require_option_to_show_dropzone(
                manager.settings);
        // The mark stays false here, so the next files report is judged afresh and can still show
        // the pop-over if Alt is held by then.
        if (alt_required && !item->alt_pressed) break;
        auto found = co_await mf::supported_files_read_dir(manager.settings, shell::async_runtime(),
                                                           std::move(item->paths), std::nullopt);
        if (!found) report_non_fatal_error(kDragFilterErrorKey, found.error());
        if (!found || found->empty()) break;
        // A failed emit is only reported; the pop-over still shows and the drag still counts as
        // active.
        if (auto emitted = emit(GlobalDragndropState::ACTIVE); !emitted)
          report_non_fatal_error(kDragActiveEmitErrorKey, emitted.error());
        windows_popover_spawn_timeout_visibility(manager, TimeoutVisibilityEvent::DragStarted);
        drag_active = true;
        break;
      }
      case ProbeReport::Kind::kEmpty:
        if (!drag_active) break;
        if (auto emitted = emit(GlobalDragndropState::INACTIVE); !emitted)
          report_non_fatal_error(kDragInactiveEmitErrorKey, emitted.error());
        windows_popover_spawn_timeout_visibility(manager, TimeoutVisibilityEvent::DragEnded);
        drag_active = false;
        break;
      // Leaves the mark as it is: only an empty report ends a drag.
      case ProbeReport::Kind::kLeft:
        break;
    }
  }
}

void windows_popover_files_event_listener(const Manager& manager, const shell::Json& payload) {
  auto status = mf::parse_event_payload_json<mf::MediaFilesProcessingStatus>(payload);
  // Passes over both a payload that does not parse and one that parses to no status.
  if (!status || !*status) return;
  if (std::holds_alternative<mf::processing_status::Completed>(**status))
    windows_popover_spawn_timeout_visibility(manager, TimeoutVisibilityEvent::ProcessingCompleted);
}

void windows_popover_spawn_timeout_visibility(const Manager& manager,
                                              TimeoutVisibilityEvent event) {
  runtime::spawn_reported(shell::async_runtime().executor(),
                          windows_popover_timeout_visibility(manager, event),
                          "windows-popover-timeout-visibility");
}

// Takes the manager by value because the task outlives the call that spawned it.
boost::asio::awaitable<void> windows_popover_timeout_visibility(Manager manager,
                                                                TimeoutVisibilityEvent event) {
  const bool auto_hide =
      co_await usersettings::storage::usersettings_get_enable_popover_auto_hide(manager.settings);
  const std::uint64_t timeout =
      co_await usersettings::storage::usersettings_get_popover_auto_hide_timeout_ms(
          manager.settings);
  switch (event) {
    case TimeoutVisibilityEvent::DragStarted:
      manager.popover_hide_task_lock();
      manager.windows_popover_update_visibility_at_cursor(PopoverVisibilityAction::Show,
                                                          PopoverShowReason::Drag);
      break;
    case TimeoutVisibilityEvent::DragEnded:
      if (!auto_hide) {
        // With auto-hide off the stored time-out is not used, and any tracked file, even a
        // completed one, keeps the pop-over.
        manager.windows_popover_schedule_hide(false, kQuickHideDelayMs);
      } else {
        // With a stored time-out of 2000, a completed file gives a hide after 2000 ms and no file
        // one after 300 ms. A queued file also waits 2000 ms, but then keeps the pop-over.
        manager.windows_popover_schedule_hide(
            true, has_popover_files(manager, false) ? timeout : kQuickHideDelayMs);
      }
      break;
    case TimeoutVisibilityEvent::ProcessingCompleted:
      if (auto_hide) manager.windows_popover_schedule_hide(true, timeout);
      break;
  }
}

void Manager::windows_popover_schedule_hide(bool only_unfinished, std::uint64_t delay_ms) {
  const auto state = visibility_state->with([](auto& s) { return s; });
  // A pop-over shown by the user is not hidden by itself, and a hidden one needs no task.
  if (state != PopoverVisibilityState::ShownForDrag &&
      state != PopoverVisibilityState::ShownForProcessing)
    return;
  auto task = runtime::spawn_abortable(shell::async_runtime().executor(),
                                       windows_popover_hide_task(*this, only_unfinished, delay_ms),
                                       "windows-popover-hide-task");
  // One swap, so that two schedules at once leave one task in the slot and cancel the other.
  auto replaced = hide_task->with([&](auto& slot) { return std::exchange(slot, task); });
  if (replaced) replaced->abort();
}

boost::asio::awaitable<void> windows_popover_hide_task(Manager manager, bool only_unfinished,
                                                       std::uint64_t delay_ms) {
  co_await manager.sleep(delay_of(delay_ms));
  // Looked up after the wait, so a file added during the delay counts as well.
  if (has_popover_files(manager, only_unfinished)) co_return;
  manager.windows_popover_update_visibility_at_cursor(PopoverVisibilityAction::Hide,
                                                      PopoverShowReason::User);
}

}  // namespace manager
}  // namespace tw::features::popover::windows
