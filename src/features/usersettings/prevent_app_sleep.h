// Keeping the system awake while media is processed: the keep-awake runtime, the one operation
// that acquires or releases its request, and the observer that follows the media-file handler's
// combined state.
//
// While the switch "prevent_app_sleep_enabled" is on and the combined state counts as
// `Processing`, the runtime holds one power request ("Tarnwhistle is processing media"); any
// other state, or the switch off, releases it. Copies of a runtime share its state and its two
// locks, and the last copy to go disposes of a held request. Nothing releases the request at quit:
// the platform's holder ends with the program.
//
// Every acquire or release takes the operation lock for its whole length, so at most one request
// ever exists and a release never runs inside a create; the state lock is taken (after it) only
// to look at, take out or put in the guard, never across a platform call. The observer keeps the
// applications in the order of the events: its listener only parses and hands each state to the
// runtime's one consumer task, which re-reads the switch per state.
//
//   PreventAppSleepRuntime rt(app, store, power_requests_for_system());
//   prevent_app_sleep_observe_combined_state(rt);                    // once, at set-up
//   TW_TRY(prevent_app_sleep_apply(rt, true, ProcessingActivity::Processing));
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "features/common/media_files_processing_status.h"
#include "features/usersettings/storage.h"
#include "platform/power/power_requests.h"
#include "platform/shell/app.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::features::usersettings::prevent_app_sleep {

inline constexpr char kPowerRequestReason[] = "Tarnwhistle is processing media";

inline constexpr char kCreatePowerRequestKey[] = "prevent-app-sleep-runtime-create-power-request";
inline constexpr char kSetSystemRequiredKey[] = "prevent-app-sleep-runtime-set-system-required";
inline constexpr char kClearSystemRequiredKey[] = "prevent-app-sleep-runtime-clear-system-required";
inline constexpr char kObserverParseErrorKey[] = "prevent-app-sleep-observer-parse-error";
inline constexpr char kObserverUpdateErrorKey[] = "prevent-app-sleep-observer-update-error";
inline constexpr char kConsumerTaskKey[] = "prevent-app-sleep-consumer-task-failed";

enum class ProcessingActivity { Idle, Processing, Completed };

// idle: `Idle`; processing: `Processing`; completed: `Completed` when `allSharedValues` is true,
// else `Processing` (a batch whose files did not all share their values keeps the request).
ProcessingActivity prevent_app_sleep_activity_from_status(
    const common::MediaFilesProcessingStatus& status);

// Clears the request's system-required state when `system_required`; the platform's failure
// under "prevent-app-sleep-runtime-clear-system-required". Never closes the request.
Result<void> prevent_app_sleep_clear_system_required(platform::power::PowerRequests& power,
                                                     platform::power::PowerRequestHandle handle,
                                                     bool system_required);
// The clear above, its failure dropped, then the close.
void prevent_app_sleep_release(platform::power::PowerRequests& power,
                               platform::power::PowerRequestHandle handle, bool system_required);

// One held request. Disposing of a guard that still holds its request runs the release.
class PowerRequestGuard {
 public:
  PowerRequestGuard(std::shared_ptr<platform::power::PowerRequests> power, std::string reason,
                    platform::power::PowerRequestHandle handle, bool system_required);
  ~PowerRequestGuard();
  PowerRequestGuard(PowerRequestGuard&& other) noexcept;
  PowerRequestGuard& operator=(PowerRequestGuard&& other) noexcept;
  PowerRequestGuard(const PowerRequestGuard&) = delete;
  PowerRequestGuard& operator=(const PowerRequestGuard&) = delete;

  platform::power::PowerRequestHandle handle() const { return handle_; }
  bool system_required() const { return system_required_; }
  // Clears the system-required state; on success the guard only closes at its disposal.
  Result<void> clear_system_required();

 private:
  void dispose();

  std::shared_ptr<platform::power::PowerRequests> power_;
  std::string reason_;
  platform::power::PowerRequestHandle handle_ = 0;
  bool system_required_ = false;
};

namespace internal {
// What copies of a runtime share.
struct PreventAppSleepShared {
  std::shared_ptr<platform::power::PowerRequests> power;
  // Guards no data: makes every acquire or release run alone. Taken before `state`.
  std::mutex operation;
  std::mutex state;
  std::optional<PowerRequestGuard> guard;  // under `state`
};
}  // namespace internal

class PreventAppSleepRuntime {
 public:
  PreventAppSleepRuntime(std::weak_ptr<platform::shell::App> app, storage::Storage store,
                         std::shared_ptr<platform::power::PowerRequests> power);

  // The application, or nullptr once it is gone.
  std::shared_ptr<platform::shell::App> app() const { return app_.lock(); }
  const storage::Storage& store() const { return store_; }
  platform::power::PowerRequests& power() const { return *shared_->power; }
  // Whether a request is held now.
  bool holds_request() const;

 private:
  friend Result<void> prevent_app_sleep_apply(const PreventAppSleepRuntime& runtime, bool enabled,
                                              ProcessingActivity activity);
  friend void prevent_app_sleep_store_request(const PreventAppSleepRuntime& runtime,
                                              PowerRequestGuard guard);

  using Shared = internal::PreventAppSleepShared;

  std::weak_ptr<platform::shell::App> app_;
  storage::Storage store_;
  std::shared_ptr<Shared> shared_;
};

// Acquires the request when `enabled` and `activity` is `Processing`, releases it otherwise.
// Synchronous: it blocks on the locks and on the platform's calls. Fails with
// "prevent-app-sleep-runtime-create-power-request" or "-set-system-required" (nothing held; a
// created request is closed again) or "-clear-system-required" (still held; the next release tries
// again), each over the platform's cause.
Result<void> prevent_app_sleep_apply(const PreventAppSleepRuntime& runtime, bool enabled,
                                     ProcessingActivity activity);
// Puts `guard` into the state, disposing of the one held before. Called with the operation lock
// taken.
void prevent_app_sleep_store_request(const PreventAppSleepRuntime& runtime,
                                     PowerRequestGuard guard);

// Registers the listener on "media-handler-combined-state-all" and starts the runtime's consumer
// on the async run time. Once per runtime; nothing when the application is gone.
void prevent_app_sleep_observe_combined_state(PreventAppSleepRuntime runtime);
// The listener: reads the payload and hands a state to the consumer; a payload that does not read
// is reported under "prevent-app-sleep-observer-parse-error".
void prevent_app_sleep_on_combined_state(const nlohmann::json& payload,
                                         Sender<common::MediaFilesProcessingStatus>& states);
// The consumer: for each state in order, reads the switch, classifies the state and applies it on
// `blocking` (the platform's calls block); a failed apply is reported under
// "prevent-app-sleep-observer-update-error". Ends when every sender is gone.
boost::asio::awaitable<void> prevent_app_sleep_update_from_status(
    PreventAppSleepRuntime runtime, Receiver<common::MediaFilesProcessingStatus> states,
    boost::asio::any_io_executor blocking);

}  // namespace tw::features::usersettings::prevent_app_sleep
