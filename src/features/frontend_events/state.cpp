#include "features/frontend_events/state.h"

#include "features/analytics/report.h"
#include "platform/shell/shell.h"
#include "utils/random.h"

#include <mutex>

namespace tw::features::frontend_events {

struct State::Inner {
  mutable std::mutex mutex;
  std::vector<PendingAckRequiredEvent> pending;
};

State::State() : inner_(std::make_shared<Inner>()) {}

std::vector<PendingAckRequiredEvent> State::pending() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->pending;
}

Result<bool> frontend_events_push_ack_required_event(const State& state, AckRequiredEvent event) {
  std::lock_guard lock(state.inner()->mutex);
  auto& pending = state.inner()->pending;
  for (const auto& p : pending) {
    if (static_cast<const AckRequiredEvent::variant&>(p.event) ==
        static_cast<const AckRequiredEvent::variant&>(event)) {
      return false;
    }
  }
  pending.push_back({random_id_string("frontend_event", 12), std::move(event)});
  return true;
}

ShellFrontendEvents::ShellFrontendEvents(std::shared_ptr<platform::shell::App> app, State state,
                                         std::string main_window_label)
    : app_(app), state_(std::move(state)), main_label_(std::move(main_window_label)) {}

Result<bool> ShellFrontendEvents::push_ack_required_event(AckRequiredEvent event) {
  return frontend_events_push_ack_required_event(state_, std::move(event));
}

void ShellFrontendEvents::request_user_attention() {
  auto app = app_.lock();
  if (!app) {
    analytics::report_non_fatal_error("user-attention-main-thread-request-error");
    return;
  }
  app->run_on_main_thread([app, label = main_label_] {
    auto window = app->get_window(label);
    Result<void> asked = window ? window->request_user_attention()
                                : Result<void>(fail("window-not-found label=" + label));
    if (!asked) {
      analytics::report_non_fatal_error(
          "frontend-events-request-user-attention-error",
          std::move(asked).error().context("frontend-events-request-user-attention"));
    }
  });
}

Result<void> ShellFrontendEvents::emit_ack_required_events_changed() {
  auto app = app_.lock();
  if (!app)
    return fail(
        Error("app-not-running").context("frontend-events-emit-ack-required-events-changed"));
  return context(app->emit(kAckRequiredEventsChangedEvent, true),
                 "frontend-events-emit-ack-required-events-changed");
}

Result<void> frontend_events_push_and_notify(FrontendEvents& events, std::string key,
                                             std::string details) {
  const bool added =
      TW_TRY(events.push_ack_required_event(ShowErrorToast{std::move(key), std::move(details)}));
  events.request_user_attention();
  if (added) TW_TRY(events.emit_ack_required_events_changed());
  return {};
}

}  // namespace tw::features::frontend_events
