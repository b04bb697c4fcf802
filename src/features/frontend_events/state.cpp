/*
 * Keeps the bounded list of pending notices and carries out a producer's announcement of a new
 * one. Every State copy points to one Inner, whose mutex guards both the list and the drop flag.
 * frontend_events_announce drives the FrontendEvents interface in a fixed order: push, attention,
 * then the change event if the push added something. ShellFrontendEvents maps those steps to the
 * shared list and the shell; reports to analytics and calls into the shell are made without the
 * list's lock held.
 */
#include "features/frontend_events/state.h"

#include "features/analytics/report.h"
#include "platform/shell/shell.h"
#include "ui/windows/main_window.h"
#include "utils/debug_text.h"
#include "utils/random.h"

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tw::features::frontend_events {

struct State::Inner {
  mutable std::mutex mutex;
  std::vector<PendingAckRequiredEvent> pending;
  // Set by the first notice dropped for room, cleared once the list has room again: one report
  // for each run of drops, however long no front end reads the list.
  bool dropping = false;
};

namespace {

// What a dropped notice was, for its report: its kind, and for a toast its key.
std::string dropped_text(const AckRequiredEvent& event) {
  std::string text = "frontend-events-pending-event-dropped capacity=" +
                     std::to_string(kPendingAckRequiredEventsCapacity) + " type=";
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MissingExtensionVariable>) {
          text += "MISSING_EXTENSION_VARIABLE extension=" + excerpt(e.extension_name) +
                  " variable=" + excerpt(e.variable_name);
        } else if constexpr (std::is_same_v<E, FullDiskAccessRequired>) {
          text += "FULL_DISK_ACCESS_REQUIRED";
        } else if constexpr (std::is_same_v<E, ShowErrorToast>) {
          text += "SHOW_ERROR_TOAST key=" + excerpt(e.key);
        } else {
          // Reached only by SoftwareUpdateAvailable; another kind added to the variant needs its
          // own branch above, or it fails to compile here unless it also has update.version.
          text += "SOFTWARE_UPDATE_AVAILABLE version=" + excerpt(e.update.version);
        }
      },
      static_cast<const AckRequiredEvent::variant&>(event));
  return text;
}

}  // namespace

State::State() : inner_(std::make_shared<Inner>()) {}

std::vector<PendingAckRequiredEvent> State::pending() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->pending;
}

Result<bool> frontend_events_push_ack_required_event(const State& state, AckRequiredEvent event) {
  std::optional<AckRequiredEvent> first_dropped;
  {
    // One lock spans the duplicate scan, the drop and the append, so two threads pushing equal
    // notices cannot both add theirs.
    std::lock_guard lock(state.inner()->mutex);
    auto& inner = *state.inner();
    auto& pending = inner.pending;
    for (const auto& p : pending) {
      // Toasts {"k", "a"} and {"k", "b"} differ and are both kept; a second {"k", "a"} returns
      // false.
      if (static_cast<const AckRequiredEvent::variant&>(p.event) ==
          static_cast<const AckRequiredEvent::variant&>(event)) {
        return false;
      }
    }
    // Duplicates have returned by now, so repeating a pending notice never pushes out another.
    // With 100 pending, a new one drops the oldest and the size stays 100.
    if (pending.size() >= kPendingAckRequiredEventsCapacity) {
      // The exchange yields the old flag, so only the first drop of a run saves its event, moved
      // out just before the entry is erased.
      if (!std::exchange(inner.dropping, true)) first_dropped = std::move(pending.front().event);
      pending.erase(pending.begin());
    }
    pending.push_back({random_id_string("frontend_event", 12), std::move(event)});
  }
  // Reported after the lock is released, so the analytics call does not hold up other users of the
  // list.
  if (first_dropped)
    analytics::report_non_fatal_error(kPendingEventDroppedKey, Error(dropped_text(*first_dropped)));
  return true;
}

bool frontend_events_remove_ack_required_event(const State& state, std::string_view id) {
  std::lock_guard lock(state.inner()->mutex);
  auto& inner = *state.inner();
  const bool removed = std::erase_if(inner.pending, [id](const PendingAckRequiredEvent& p) {
                         return p.id == id;
                       }) > 0;
  // With 100 pending after a drop, acknowledging one leaves 99 and clears the flag; one push
  // refills the list and the next drop is reported again. An unknown id on a full list leaves the
  // flag as it was.
  if (inner.pending.size() < kPendingAckRequiredEventsCapacity) inner.dropping = false;
  return removed;
}

// The main window is brought forward first, built when it is missing, and asked for attention
// once it is shown and focused; a window that could not be shown is not asked.
void frontend_events_request_user_attention(const std::shared_ptr<platform::shell::App>& app) {
  if (!app) {
    analytics::report_non_fatal_error("user-attention-main-thread-request-error");
    return;
  }
  // Two failures are kept apart: the callback reports a refused attention request, while the check
  // after the call reports a window that could not be shown.
  auto shown = ui::windows::show_main_window(*app, false, [](platform::shell::Window& window) {
    if (auto asked = window.request_user_attention(platform::shell::UserAttention::kCritical);
        !asked) {
      analytics::report_non_fatal_error(
          "frontend-events-request-user-attention-error",
          std::move(asked).error().context("frontend-events-request-user-attention"));
    }
  });
  if (!shown)
    analytics::report_non_fatal_error("user-attention-main-thread-request-error", shown.error());
}

// Only a weak reference to the app is kept, so a producer holding this object does not prolong the
// app's life.
ShellFrontendEvents::ShellFrontendEvents(std::shared_ptr<platform::shell::App> app, State state)
    : app_(app), state_(std::move(state)) {}

Result<bool> ShellFrontendEvents::push_ack_required_event(AckRequiredEvent event) {
  return frontend_events_push_ack_required_event(state_, std::move(event));
}

void ShellFrontendEvents::request_user_attention() {
  // Once the app is gone, lock() gives null and the function reports that instead of touching a
  // window.
  frontend_events_request_user_attention(app_.lock());
}

Result<void> ShellFrontendEvents::emit_ack_required_events_changed() {
  auto app = app_.lock();
  if (!app)
    return fail(
        Error("app-not-running").context("frontend-events-emit-ack-required-events-changed"));
  return context(app->emit(kAckRequiredEventsChangedEvent, true),
                 "frontend-events-emit-ack-required-events-changed");
}

Result<bool> frontend_events_announce(FrontendEvents& events, AckRequiredEvent event) {
  // A failed push returns here, before the user is disturbed. A failed announcement further down
  // also returns an error, but the notice stays queued.
  const bool added = TW_TRY(events.push_ack_required_event(std::move(event)));
  events.request_user_attention();
  if (added) TW_TRY(events.emit_ack_required_events_changed());
  return added;
}

Result<void> frontend_events_push_and_notify(FrontendEvents& events, std::string key,
                                             std::string details) {
  // Whether the toast was added is dropped, so a caller sees plain success for a duplicate too.
  TW_TRY(frontend_events_announce(events, ShowErrorToast{std::move(key), std::move(details)}));
  return {};
}

}  // namespace tw::features::frontend_events
