#include "features/watchdirectories/handler.h"

namespace tw::features::watchdirectories {

boost::asio::awaitable<void> watch_directories_loop(Handler handler, Receiver<WatchEvent> events) {
  // The loop's copy must not keep its own channel open.
  handler.events = {};
  while (auto event = co_await events.async_receive()) {
    // What an event starts comes with the watchers; it is taken so that no sender waits.
  }
}

}  // namespace tw::features::watchdirectories
