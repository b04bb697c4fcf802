/*
 * Turns panics into events along two paths. A panic that runs the hook becomes an event on its own
 * thread and is queued for a detached reader thread, which tracks it for the application the
 * shared route names at that moment. An exception that ends in std::terminate is sent directly
 * through the client instead. Both paths use one route object: g_install_mutex guards the pointer
 * to it, and the route's own mutex guards its weak application reference.
 */
#include "features/analytics/panic_hook.h"

#include "features/analytics/client.h"
#include "features/analytics/client_send.h"
#include "features/analytics/media_events.h"
#include "utils/channel.h"
#include "utils/thread_name.h"

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>

namespace tw::features::analytics {
namespace {

// Where the reader hands events: the application of the latest installation.
struct PanicRoute {
  std::mutex mutex;
  std::weak_ptr<platform::shell::App> app;
  PanicHookFn previous;
  std::terminate_handler previous_terminate = nullptr;

  std::shared_ptr<platform::shell::App> current() {
    std::lock_guard lock(mutex);
    return app.lock();
  }
};

std::mutex g_install_mutex;
std::shared_ptr<PanicRoute> g_panic_route;

std::shared_ptr<PanicRoute> route() {
  std::lock_guard lock(g_install_mutex);
  return g_panic_route;
}

void forward_panic_events(Receiver<Event>& events, PanicRoute& route) {
  while (auto event = events.receive()) {
    // An event that finds its application gone is dropped, but the loop goes on, so a later
    // installation still gets the events that follow.
    if (auto app = route.current()) analytics_track_event_in_background(app, std::move(*event));
  }
}

boost::asio::awaitable<void> send_then_signal(client::AnalyticsClient client, Event event,
                                              std::shared_ptr<std::promise<void>> done) {
  try {
    (void)co_await client::posthog_map_event(std::move(event), std::move(client));
  } catch (...) {
  }
  // Set after a failed send too; otherwise the terminating thread would sit out its whole wait.
  done->set_value();
}

// The process ends once this returns, so the report is sent here and waited for: through the
// channel it could never leave.
void send_and_wait(const std::shared_ptr<platform::shell::App>& app, Event event) {
  if (!app || !platform::shell::has_async_runtime()) return;
  auto client = app->try_state<client::AnalyticsClient>();
  if (!client) return;
  // Shared with the coroutine, which may set the promise after the wait below has timed out and
  // this frame is gone.
  auto done = std::make_shared<std::promise<void>>();
  auto sent = done->get_future();
  boost::asio::co_spawn(platform::shell::async_runtime().executor(),
                        send_then_signal(*client, std::move(event), done),
                        [](std::exception_ptr) {});
  sent.wait_for(std::chrono::seconds(2));
}

[[noreturn]] void analytics_terminate_handler() {
  auto held = route();
  try {
    if (held) {
      const PanicInfo info{panic_message_of(std::current_exception()), std::nullopt};
      // Read without the route's mutex: previous is filled in before the route is published and
      // not written afterwards.
      held->previous(info);
      if (current_thread_name() != kPanicHookThreadName)
        send_and_wait(held->current(), panic_hook_event_of(info));
    }
  } catch (...) {
  }
  // Outside the try block, so an exception thrown while reporting still leads to the previous
  // handler. The abort covers a missing handler or one that returns.
  if (held && held->previous_terminate) held->previous_terminate();
  std::abort();
}

}  // namespace

PanicHook panic_hook_event_of(const PanicInfo& info) {
  PanicHook event;
  event.message = info.message.value_or("unknown_panic");
  if (info.location) {
    event.location_file = info.location->file_name();
    event.location_line = std::to_string(info.location->line());
    event.location_column = std::to_string(info.location->column());
  } else {
    event.location_file = "unknown_location";
    event.location_line = "0";
    event.location_column = "0";
  }
  event.thread_name = current_thread_name();
  return event;
}

void install_analytics_panic_hook(platform::shell::App& app) {
  std::lock_guard lock(g_install_mutex);
  // Only the application changes here. Wrapping the hook a second time would report each panic
  // twice and start a second reader.
  if (g_panic_route) {
    std::lock_guard route_lock(g_panic_route->mutex);
    g_panic_route->app = app.weak_from_this();
    return;
  }
  auto held = std::make_shared<PanicRoute>();
  // Weak, so the process-wide route doesn't keep a closed application alive.
  held->app = app.weak_from_this();
  auto [sender, receiver] = make_unbounded_channel<Event>();
  // The old hook has to be taken before the new one is set, because the new one calls it first on
  // every panic.
  held->previous = take_panic_hook();
  set_panic_hook([previous = held->previous, sender = std::move(sender)](const PanicInfo& info) {
    previous(info);
    if (current_thread_name() == kPanicHookThreadName) return;
    auto copy = sender;
    (void)copy.try_send(panic_hook_event_of(info));
  });
  held->previous_terminate = std::set_terminate(analytics_terminate_handler);
  g_panic_route = held;
  try {
    auto events = std::make_shared<Receiver<Event>>(std::move(receiver));
    // The thread is detached, so its closure shares ownership of the receiver and the route for as
    // long as it runs.
    start_named_thread(std::string(kPanicHookThreadName), [events, held] {
      forward_panic_events(*events, *held);
    }).detach();
  } catch (const std::system_error&) {
    // Without the reader the hook's sends fail and its events are dropped.
  }
}

}  // namespace tw::features::analytics
