/*
 * Turns combined-state events into a power request that is held or let go. The listener parses a
 * payload and queues its state; the consumer takes the states one by one, reads the switch,
 * classifies the state and runs the apply on the blocking executor, awaiting it before taking the
 * next. There the operation lock spans the whole acquire or release, while the state lock spans
 * only the moving of the guard in or out. The guard owns the platform handle, so whoever destroys
 * it while it still holds one closes the request.
 */
#include "features/usersettings/prevent_app_sleep.h"

#include "features/analytics/report.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"

namespace tw::features::usersettings::prevent_app_sleep {
namespace power = platform::power;
namespace status = common::processing_status;

ProcessingActivity prevent_app_sleep_activity_from_status(
    const common::MediaFilesProcessingStatus& state) {
  return std::visit(
      [](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, status::Idle>) {
          return ProcessingActivity::Idle;
        } else if constexpr (std::is_same_v<S, status::Processing>) {
          return ProcessingActivity::Processing;
        } else {
          // The remaining alternative must have `all_shared_values`, or this does not compile. A
          // completed batch where it is false counts as `Processing`, so with the switch on the
          // request is kept, or created if none is held.
          return s.all_shared_values ? ProcessingActivity::Completed
                                     : ProcessingActivity::Processing;
        }
      },
      static_cast<const common::MediaFilesProcessingStatus::variant&>(state));
}

Result<void> prevent_app_sleep_clear_system_required(power::PowerRequests& power,
                                                     power::PowerRequestHandle handle,
                                                     bool system_required) {
  // Succeeds without a platform call, which lets a disposal after a successful clear skip a second
  // clear.
  if (!system_required) return {};
  return context(power.clear_system_required(handle), kClearSystemRequiredKey);
}

void prevent_app_sleep_release(power::PowerRequests& power, power::PowerRequestHandle handle,
                               bool system_required) {
  (void)prevent_app_sleep_clear_system_required(power, handle, system_required);
  power.close_request(handle);
}

PowerRequestGuard::PowerRequestGuard(std::shared_ptr<power::PowerRequests> power,
                                     std::string reason, power::PowerRequestHandle handle,
                                     bool system_required)
    : power_(std::move(power)),
      reason_(std::move(reason)),
      handle_(handle),
      system_required_(system_required) {}

PowerRequestGuard::~PowerRequestGuard() {
  dispose();
}

// Zeroing the source's handle leaves one owner; otherwise both guards would close the same
// request.
PowerRequestGuard::PowerRequestGuard(PowerRequestGuard&& other) noexcept
    : power_(std::move(other.power_)),
      reason_(std::move(other.reason_)),
      handle_(std::exchange(other.handle_, 0)),
      system_required_(std::exchange(other.system_required_, false)) {}

PowerRequestGuard& PowerRequestGuard::operator=(PowerRequestGuard&& other) noexcept {
  if (this != &other) {
    // The request held here goes first, through this guard's own `power_`, before either is
    // overwritten. The check above keeps a self-assignment from releasing its own request.
    dispose();
    power_ = std::move(other.power_);
    reason_ = std::move(other.reason_);
    handle_ = std::exchange(other.handle_, 0);
    system_required_ = std::exchange(other.system_required_, false);
  }
  return *this;
}

Result<void> PowerRequestGuard::clear_system_required() {
  // A failure returns before the flag changes, so `release` can put the guard back and a later
  // call clears again.
  TW_TRY(prevent_app_sleep_clear_system_required(*power_, handle_, system_required_));
  system_required_ = false;
  return {};
}

void PowerRequestGuard::dispose() {
  if (handle_ == 0) return;
  // Handle and flag are reset before the platform is called, so a second disposal stops at the
  // check above.
  prevent_app_sleep_release(*power_, std::exchange(handle_, 0),
                            std::exchange(system_required_, false));
}

PreventAppSleepRuntime::PreventAppSleepRuntime(std::weak_ptr<platform::shell::App> app,
                                               storage::Storage store,
                                               std::shared_ptr<power::PowerRequests> power)
    : app_(std::move(app)), store_(std::move(store)), shared_(std::make_shared<Shared>()) {
  shared_->power = std::move(power);
}

bool PreventAppSleepRuntime::holds_request() const {
  // Takes the state lock alone and so does not wait for a running platform call. While `release`
  // is clearing, the guard is out of the shared state and this returns false; a failed clear turns
  // it back to true.
  std::lock_guard state(shared_->state);
  return shared_->guard.has_value();
}

namespace {

using Shared = internal::PreventAppSleepShared;

void store_request(Shared& shared, PowerRequestGuard guard) {
  std::optional<PowerRequestGuard> before;
  {
    std::lock_guard state(shared.state);
    before = std::exchange(shared.guard, std::move(guard));
  }
  // A guard held before is disposed of here, outside the state lock: its release calls the
  // platform.
}

Result<void> acquire(Shared& shared) {
  {
    // A held request means success with no platform call, so repeated processing states cost only
    // this check. The lock can be dropped before the create because the operation lock, taken by
    // `prevent_app_sleep_apply`, keeps other applies out.
    std::lock_guard state(shared.state);
    if (shared.guard) return {};
  }
  power::PowerRequests& power = *shared.power;
  auto handle = power.create_request(kPowerRequestReason);
  if (!handle) return fail(std::move(handle).error().context(kCreatePowerRequestKey));
  if (auto set = power.set_system_required(*handle); !set) {
    // No guard owns the handle yet, so it has to be closed by hand here.
    power.close_request(*handle);
    return fail(std::move(set).error().context(kSetSystemRequiredKey));
  }
  store_request(shared, PowerRequestGuard(shared.power, kPowerRequestReason, *handle, true));
  return {};
}

Result<void> release(Shared& shared) {
  std::optional<PowerRequestGuard> guard;
  {
    std::lock_guard state(shared.state);
    guard = std::exchange(shared.guard, std::nullopt);
  }
  if (!guard) return {};
  // After the move below, the local guard has handle 0, so its destructor leaves the request just
  // put back alone.
  if (auto cleared = guard->clear_system_required(); !cleared) {
    // Still held: the next release tries again.
    store_request(shared, std::move(*guard));
    return cleared;
  }
  return {};  // the guard, no longer system-required, only closes as it goes
}

}  // namespace

void prevent_app_sleep_store_request(const PreventAppSleepRuntime& runtime,
                                     PowerRequestGuard guard) {
  store_request(*runtime.shared_, std::move(guard));
}

Result<void> prevent_app_sleep_apply(const PreventAppSleepRuntime& runtime, bool enabled,
                                     ProcessingActivity activity) {
  Shared& shared = *runtime.shared_;
  // Held until `release` has returned, so it also covers the close made by the guard's destructor
  // there.
  std::lock_guard operation(shared.operation);
  if (enabled && activity == ProcessingActivity::Processing) return acquire(shared);
  return release(shared);
}

void prevent_app_sleep_on_combined_state(const nlohmann::json& payload,
                                         Sender<common::MediaFilesProcessingStatus>& states) {
  // The result has two layers: an error is a payload that does not read, an empty value is one
  // that reads but carries no state and is dropped without a report.
  auto state = common::parse_event_payload_json<common::MediaFilesProcessingStatus>(payload);
  if (!state) {
    analytics::report_non_fatal_error(kObserverParseErrorKey, state.error());
    return;
  }
  // Unbounded: never full, and a receiver gone (the consumer ended) leaves nothing to do.
  if (*state) (void)states.try_send(std::move(**state));
}

boost::asio::awaitable<void> prevent_app_sleep_update_from_status(
    PreventAppSleepRuntime runtime, Receiver<common::MediaFilesProcessingStatus> states,
    boost::asio::any_io_executor blocking) {
  while (auto state = co_await states.async_receive()) {
    // Read when the state is taken from the queue, so a switch changed meanwhile applies to the
    // states still waiting.
    const bool enabled =
        co_await storage::usersettings_get_prevent_app_sleep_enabled(runtime.store());
    const ProcessingActivity activity = prevent_app_sleep_activity_from_status(*state);
    // Captures by value: the runtime copy keeps the locks and the guard alive while the job runs
    // on another thread.
    auto apply = [runtime, enabled, activity] {
      return prevent_app_sleep_apply(runtime, enabled, activity);
    };
    // Awaiting here keeps the order: for processing followed by idle, the release cannot start
    // before the acquire has ended.
    auto applied =
        co_await runtime::run_blocking(blocking, std::move(apply), kObserverUpdateErrorKey);
    if (!applied) analytics::report_non_fatal_error(kObserverUpdateErrorKey, applied.error());
  }
}

void prevent_app_sleep_observe_combined_state(PreventAppSleepRuntime runtime) {
  // Taken before `runtime` is moved from below. This strong pointer lasts only for the call; the
  // consumer's copy of the runtime refers to the application weakly.
  const auto app = runtime.app();
  if (!app) return;
  auto [sender, receiver] = make_unbounded_channel<common::MediaFilesProcessingStatus>();
  // The listener owns the only sender, so the consumer's loop ends once the listener is destroyed
  // and the queue is drained.
  app->listen(common::kCombinedAllEvent,
              [sender = std::move(sender)](const nlohmann::json& payload) mutable {
                prevent_app_sleep_on_combined_state(payload, sender);
              });
  runtime::Runtime& rt = platform::shell::async_runtime();
  runtime::spawn_reported(rt.executor(),
                          prevent_app_sleep_update_from_status(
                              std::move(runtime), std::move(receiver), rt.blocking_executor()),
                          kConsumerTaskKey);
}

}  // namespace tw::features::usersettings::prevent_app_sleep
