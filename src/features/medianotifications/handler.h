// The completion-notification handler: the user settings that choose when a notification shows,
// and the last processing state it saw. Copies share the state.
//
// `media_notifications_task` is to follow the media handler's combined state and show the
// notification. The state is not yet announced to the program's own listeners: the task ends at
// once, holding what it was given until then.
//
//   spawn_reported(executor, media_notifications_task(handler, app, app), kTaskKey);
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "features/usersettings/storage.h"
#include "platform/shell/app.h"

namespace tw::features::medianotifications {

inline constexpr char kTaskKey[] = "media-notifications-task-failed";

struct LastObservedState {
  std::mutex mutex;
  std::uint8_t value = 0;
};

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  usersettings::storage::Storage settings;
  std::shared_ptr<LastObservedState> last_observed = std::make_shared<LastObservedState>();
};

boost::asio::awaitable<void> media_notifications_task(Handler handler,
                                                      std::weak_ptr<platform::shell::App> app,
                                                      std::weak_ptr<platform::shell::App> events);

}  // namespace tw::features::medianotifications
