#include "features/ext/engine/notifier.h"

#include <type_traits>
#include <variant>

namespace tw::features::ext::engine {

// Unbounded on purpose: a notice never makes its sender wait, and one queue drained by the one
// listener delivers every notice in the order sent, without a task per notice waiting for room.
NotifierChannel engine_notifier_channel() {
  auto [tx, rx] = make_unbounded_channel<ExecutorEvent>();
  return NotifierChannel{EngineNotifier(std::move(tx)), std::move(rx)};
}

void engine_notify(const EngineNotifier& notifier, ExecutorEvent code) {
  auto& sender = notifier.sender();
  if (!sender) return;
  // Closed (the listener is gone): the notice is dropped, as nobody is left to tell.
  (void)sender->try_send(code);
}

ExecutorEvent executor_event_for(const Job& job) {
  return std::visit(
      [](const auto& state) {
        using T = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<T, JobCompleted>) {
          return ExecutorEvent::JobCompleted;
        } else if constexpr (std::is_same_v<T, JobError>) {
          return ExecutorEvent::JobFailed;
        } else {
          return ExecutorEvent::JobsChanged;
        }
      },
      static_cast<const Job::variant&>(job));
}

}  // namespace tw::features::ext::engine
