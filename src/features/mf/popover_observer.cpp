#include "features/mf/popover_observer.h"

#include <utility>
#include <variant>

#include "lib/runtime/spawn_reported.h"
#include "platform/shell/app.h"

namespace tw::features::mf {

PopoverObserverChannel popover_observer_channel() {
  auto [tx, rx] = make_channel<PopoverFilesChange>(1);
  PopoverObserver observer{std::make_shared<ext::engine::Locked<Sender<PopoverFilesChange>>>()};
  observer.sender->with([&](auto& sender) { sender = std::move(tx); });
  return {std::move(observer), std::move(rx)};
}

PopoverObserver popover_observer_new(const std::shared_ptr<platform::shell::App>& app,
                                     runtime::Runtime& runtime) {
  auto manager = app->state<popover::Manager>();
  auto [observer, receiver] = popover_observer_channel();
  runtime::spawn_reported(runtime.executor(),
                          popover_observer_task(std::move(receiver), std::move(manager)),
                          "mf-popover-observer-task");
  return observer;
}

boost::asio::awaitable<Result<void>> popover_observer_notify(const PopoverObserver& observer,
                                                             PopoverFilesChange change) {
  auto sender = observer.sender->with([](auto& s) { return s; });
  if (!co_await sender.async_send(std::move(change)))
    co_return fail(Error("channel closed").context(kPopoverObserverSendErrorKey));
  co_return Result<void>{};
}

boost::asio::awaitable<void> popover_observer_task(Receiver<PopoverFilesChange> receiver,
                                                   std::shared_ptr<popover::Manager> manager) {
  while (auto change = co_await receiver.async_receive()) {
    if (!std::holds_alternative<common::source::PopoverWindow>(change->source)) continue;
    const auto visibility = manager->popover_state_get_visibility_state();
    if (!visibility) continue;
    if (*visibility == popover::PopoverVisibilityState::ShownForDrag) {
      manager->windows_popover_update_visibility_at_cursor(
          change->has_popover_files ? popover::PopoverVisibilityAction::Show
                                    : popover::PopoverVisibilityAction::Hide,
          popover::PopoverShowReason::Drag);
    } else {
      manager->windows_popover_resize_for_content();
    }
  }
}

}  // namespace tw::features::mf
