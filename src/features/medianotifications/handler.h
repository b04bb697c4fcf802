// Completion notifications: when a batch of media files finishes, a notification of how many
// files completed and how many failed, by the user's mode ("never", "always", or
// "afterFiveSeconds": only when the batch took 5000 ms or more).
//
// The observer follows "media-handler-combined-state-all". Its listener runs inside the emitter's
// call, so it only parses the payload and spawns the update; the update swaps the last observed
// state under its lock and notifies only for the step from processing to completed. The mode is
// read fresh for every finished batch. Failures are reported ("completion-notification-parse-
// error", "completion-notification-update-error") and reach nobody else.
//
//   Handler handler{.app = app, .settings = settings};
//   spawn_reported(executor, media_notifications_observe(handler), kTaskKey);
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/mf/media_file_records.h"
#include "features/usersettings/service.h"
#include "features/usersettings/storage.h"
#include "platform/shell/app.h"
#include "utils/clock.h"
#include "utils/error.h"

namespace tw::features::medianotifications {

inline constexpr char kTaskKey[] = "media-notifications-task-failed";
inline constexpr char kParseErrorKey[] = "completion-notification-parse-error";
inline constexpr char kUpdateErrorKey[] = "completion-notification-update-error";
inline constexpr char kShowKey[] = "completion-notification-show";
inline constexpr char kTitleKey[] = "media_notifications_completion_title";
inline constexpr char kBodyKey[] = "media_notifications_completion_body";
inline constexpr char kModeChangedEvent[] = "usersettings-notifications-on-complete-changed";
// A batch that took longer than this notifies under "afterFiveSeconds".
inline constexpr std::uint64_t kLongBatchMillis = 4999;

// What an observer of the combined state last saw: a completed batch whose files did not all
// share their values still counts as processing.
enum class LastObservedState : std::uint8_t { Idle = 0, Processing = 1, Completed = 2 };
LastObservedState last_observed_state_of(const mf::MediaFilesProcessingStatus& status);

struct LastObservedSlot {
  std::mutex mutex;
  LastObservedState value = LastObservedState::Idle;
};

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  usersettings::storage::Storage settings;
  std::shared_ptr<LastObservedSlot> last_observed = std::make_shared<LastObservedSlot>();
  // The end of a batch that has no finish stamp.
  std::shared_ptr<const Clock> clock = system_clock();
};

// Subscribes the listener, once for the process.
boost::asio::awaitable<void> media_notifications_observe(Handler handler);
void media_notifications_on_combined_state(const Handler& handler, const nlohmann::json& payload);
boost::asio::awaitable<void> media_notifications_update(Handler handler,
                                                        mf::MediaFilesProcessingStatus status);

boost::asio::awaitable<Result<std::string>> feature_medianotifications_get_mode(
    std::shared_ptr<Handler> handler);
// Writes the mode (deleting the legacy row) and announces it when it changed.
boost::asio::awaitable<Result<void>> feature_medianotifications_set_mode(
    usersettings::MediaNotificationsMode mode,
    std::shared_ptr<usersettings::service::Service> service);

}  // namespace tw::features::medianotifications
