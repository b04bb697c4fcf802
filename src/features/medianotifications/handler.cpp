#include "features/medianotifications/handler.h"

#include "features/analytics/report.h"
#include "features/l10n/localiser.h"
#include "platform/shell/plugins.h"
#include "utils/wire/writer.h"

namespace tw::features::medianotifications {
namespace asio = boost::asio;
namespace shell = platform::shell;
namespace status = mf::processing_status;
using usersettings::MediaNotificationsMode;

namespace {

LastObservedState swap_last_observed(LastObservedSlot& slot, LastObservedState next) {
  std::lock_guard lock(slot.mutex);
  return std::exchange(slot.value, next);
}

bool notifies(MediaNotificationsMode mode, const status::Completed& done, const Clock& clock) {
  switch (mode) {
    case MediaNotificationsMode::never:
      return false;
    case MediaNotificationsMode::always:
      return true;
    case MediaNotificationsMode::afterFiveSeconds:
      break;
  }
  const std::uint64_t end = done.timestamp_finish.value_or(now_unix_millis(clock));
  const std::uint64_t took = end > done.timestamp_start ? end - done.timestamp_start : 0;
  return took > kLongBatchMillis;
}

shell::Notification notification_of(const shell::App& app, const status::Completed& done) {
  const l10n::FluentArgs title_args{{"failed", static_cast<double>(done.files_count_failed)}};
  const l10n::FluentArgs body_args{{"completed", static_cast<double>(done.files_count_completed)},
                                   {"failed", static_cast<double>(done.files_count_failed)}};
  const auto localiser = app.try_state<l10n::Localiser>();
  return {.title = localiser ? l10n::localiser_format_with_args(*localiser, kTitleKey, title_args)
                             : std::string(kTitleKey),
          .body = localiser ? l10n::localiser_format_with_args(*localiser, kBodyKey, body_args)
                            : std::string(kBodyKey)};
}

std::string mode_text(MediaNotificationsMode mode) {
  return nlohmann::json::parse(wire::write_json(mode)).get<std::string>();
}

asio::awaitable<void> notify_completed(Handler handler, status::Completed done);

// The completed status when `s` ends a batch that was last seen processing; the last observed
// state becomes `s`'s either way.
std::optional<status::Completed> completed_after_processing(
    const Handler& handler, const mf::MediaFilesProcessingStatus& s) {
  const auto next = last_observed_state_of(s);
  const auto previous = swap_last_observed(*handler.last_observed, next);
  if (previous != LastObservedState::Processing || next != LastObservedState::Completed)
    return std::nullopt;
  return std::get<status::Completed>(s);
}

}  // namespace

LastObservedState last_observed_state_of(const mf::MediaFilesProcessingStatus& s) {
  return std::visit(
      [](const auto& v) {
        using S = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<S, status::Idle>) {
          return LastObservedState::Idle;
        } else if constexpr (std::is_same_v<S, status::Processing>) {
          return LastObservedState::Processing;
        } else {
          return v.all_shared_values ? LastObservedState::Completed : LastObservedState::Processing;
        }
      },
      static_cast<const mf::MediaFilesProcessingStatus::variant&>(s));
}

asio::awaitable<void> media_notifications_observe(Handler handler) {
  if (const auto app = handler.app.lock()) {
    app->listen(mf::kCombinedAllEvent, [handler](const nlohmann::json& payload) {
      media_notifications_on_combined_state(handler, payload);
    });
  }
  co_return;
}

void media_notifications_on_combined_state(const Handler& handler, const nlohmann::json& payload) {
  auto parsed = mf::parse_event_payload_json<mf::MediaFilesProcessingStatus>(payload);
  if (!parsed) {
    analytics::report_non_fatal_error(kParseErrorKey, parsed.error());
    return;
  }
  if (!*parsed) return;
  // The last state is swapped here, in the order the events come, and only the notification
  // itself is left to a task: a task per event could swap a batch's completion in before its
  // processing, and the batch would end without a notification.
  const auto done = completed_after_processing(handler, **parsed);
  if (!done) return;
  if (const auto app = handler.app.lock()) app->spawn(notify_completed(handler, *done));
}

asio::awaitable<void> media_notifications_update(Handler handler,
                                                 mf::MediaFilesProcessingStatus s) {
  auto done = completed_after_processing(handler, s);
  if (!done) co_return;
  auto completed = std::move(*done);
  co_await notify_completed(std::move(handler), std::move(completed));
}

namespace {

asio::awaitable<void> notify_completed(Handler handler, status::Completed done) {
  const auto mode = co_await usersettings::usersettings_get_notifications_on_complete_mode(
      handler.settings.rows());
  if (!notifies(mode, done, *handler.clock)) co_return;
  const auto app = handler.app.lock();
  if (!app) co_return;
  auto* plugin = app->plugin<shell::NotificationPlugin>();
  if (!plugin) {
    analytics::report_non_fatal_error(kUpdateErrorKey,
                                      Error("notification-plugin-missing").context(kShowKey));
    co_return;
  }
  auto notification = notification_of(*app, done);
  auto shown = co_await plugin->show(std::move(notification));
  if (!shown) analytics::report_non_fatal_error(kUpdateErrorKey, shown.error().context(kShowKey));
}

}  // namespace

asio::awaitable<Result<std::string>> feature_medianotifications_get_mode(
    std::shared_ptr<Handler> handler) {
  co_return mode_text(co_await usersettings::usersettings_get_notifications_on_complete_mode(
      handler->settings.rows()));
}

asio::awaitable<Result<void>> feature_medianotifications_set_mode(
    MediaNotificationsMode mode, std::shared_ptr<usersettings::service::Service> service) {
  const auto& rows = service->store().rows();
  const auto previous =
      co_await usersettings::usersettings_get_notifications_on_complete_mode(rows);
  TW_CO_RETURN_IF_ERROR(
      co_await usersettings::usersettings_set_notifications_on_complete_mode(rows, mode));
  if (mode == previous) co_return Result<void>();
  const std::string event = kModeChangedEvent;
  auto emitted = service->emit(event, nlohmann::json{{"mode", mode_text(mode)}});
  if (!emitted)
    co_return fail(std::move(emitted).error().context(
        "usersettings-notifications-mode-changed-emit " + event));
  co_return Result<void>();
}

}  // namespace tw::features::medianotifications
