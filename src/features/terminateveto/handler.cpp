/*
 * Turns each exit request into one of four outcomes: quit at once, clean up and quit, ask in a
 * dialog, or merely count. The loop takes stamps off the channel one at a time and awaits each
 * decision, while the dialog runs as a task of its own so that further requests can be decided
 * while it is open. Copies of the handler passed between these coroutines share the dialog flag
 * and the stamps, which keeps the loop and the dialog task in step. A confirmed dialog and a
 * forced exit end in the same clean-up.
 */
#include "features/terminateveto/handler.h"

#include <spdlog/spdlog.h>

#include "features/analytics/report.h"
#include "features/ext/engine/debug_event.h"
#include "features/l10n/localiser.h"
#include "features/mf/cancel/cancel.h"
#include "features/mf/handler.h"
#include "lib/hooks.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/dialogs/dialogs.h"

namespace tw::features::terminateveto {
namespace shell = platform::shell;
namespace dialogs = platform::dialogs;

namespace {

class RegisteredMediaFiles final : public MediaWork {
 public:
  explicit RegisteredMediaFiles(std::weak_ptr<shell::App> app) : app_(std::move(app)) {}

  bool any_job_busy() override {
    const auto handler = media_files();
    return handler && mf::media_files_handler_any_job_busy(*handler);
  }

  boost::asio::awaitable<Result<void>> cancel_all_files(
      ext::engine::CancelJobReason reason) override {
    // The shared pointer stays in the coroutine frame, so the media handler lives until the cancel
    // has finished.
    const auto handler = media_files();
    if (!handler) co_return Result<void>();
    co_return co_await mf::media_files_handler_cancel_all_before_exit(*handler, std::move(reason));
  }

 private:
  std::shared_ptr<mf::Handler> media_files() const {
    const auto app = app_.lock();
    return app ? app->try_state<mf::Handler>() : nullptr;
  }

  std::weak_ptr<shell::App> app_;
};

void app_exit(const Handler& handler) {
  if (const auto app = handler.app.lock()) app->exit(lib::kAppQuitCode);
}

// The stamps kept after `stamp` joined them: those within the window before it, in order.
std::size_t record_stamp(RequestTimestamps& timestamps, std::uint64_t stamp) {
  std::lock_guard lock(timestamps.mutex);
  auto& stamps = timestamps.stamps;
  // Added before the pruning, so the count returned includes the new stamp. The bound below is an
  // addition because the stamps are unsigned: for a stamp of 3000, subtracting the window would
  // wrap round to a huge number.
  stamps.push_back(stamp);
  // A stamp exactly one window older than the new one is already out.
  std::erase_if(stamps,
                [stamp](std::uint64_t s) { return s + kRecentRequestsWindowMillis <= stamp; });
  return stamps.size();
}

dialogs::MessageOptions dialog_options(const shell::App& app, const std::string& main_label) {
  const auto registered = app.try_state<l10n::Localiser>();
  // Stands in when no localiser is registered, so the dialog can still be built; it must outlive
  // the reference taken next.
  const l10n::Localiser keys_only;
  const l10n::Localiser& localiser = registered ? *registered : keys_only;
  const std::string confirm = l10n::localiser_format(localiser, kDialogConfirmKey);
  const std::string message = l10n::localiser_format(localiser, kDialogMessageKey);
  const std::string cancel = l10n::localiser_format(localiser, kDialogCancelKey);
  return {
      .title = "",
      .message = message,
      .kind = dialogs::MessageKind::kWarning,
      .buttons = dialogs::MessageButtons::kConfirmCancel,
      .confirm_label = confirm,
      .cancel_label = cancel,
      .owner = app.get_window(main_label) ? std::optional<std::string>(main_label) : std::nullopt};
}

}  // namespace

std::shared_ptr<MediaWork> registered_media_files(std::weak_ptr<shell::App> app) {
  return std::make_shared<RegisteredMediaFiles>(std::move(app));
}

Handler::Handler(std::weak_ptr<shell::App> app_in, Sender<ExitRequest> requests_tx_in,
                 HandlerServices services_in)
    : app(std::move(app_in)),
      requests_tx(std::move(requests_tx_in)),
      services(std::move(services_in)) {
  if (!services.clock) services.clock = system_clock();
  // Uses the member `app`, since `app_in` has already been moved from.
  if (!services.media_files) services.media_files = registered_media_files(app);
}

Result<Handler> terminate_veto_handler_new(std::weak_ptr<shell::App> app,
                                           Sender<ExitRequest> requests_tx,
                                           HandlerServices services) {
  if (!services.frontend_events) return fail("terminate-veto-frontend-events-missing");
  return Handler(std::move(app), std::move(requests_tx), std::move(services));
}

boost::asio::awaitable<void> terminate_veto_loop(Handler handler, Receiver<ExitRequest> requests) {
  // The registered handler's sending end keeps the channel open while the program runs. The
  // loop's copy lets its own go: waiting on a channel it keeps open itself, the loop would outlive
  // the application in a cycle.
  handler.requests_tx = {};
  // Awaiting each decision keeps them in order: during a forced clean-up no further stamp is
  // taken, and later requests wait in their own tasks.
  while (const std::optional<ExitRequest> stamp = co_await requests.async_receive()) {
    const Result<void> handled = co_await handle_new_request(handler, *stamp);
    if (!handled) analytics::report_non_fatal_error(kNewRequestHandleErrorKey, handled.error());
  }
}

boost::asio::awaitable<Result<void>> handle_new_request(Handler handler, ExitRequest stamp) {
  // Asked afresh for each request and before the stamp is kept, so requests made while idle never
  // count toward the forced exit.
  if (!handler.services.media_files->any_job_busy()) {
    app_exit(handler);
    co_return Result<void>();
  }
  // Comes before the dialog check; the other way round, an open dialog would swallow the fourth
  // request. With 0, 3000 and 6000 kept, a stamp of 9000 makes four and forces the clean-up.
  if (record_stamp(*handler.requests_timestamps, stamp) >= kForcedExitRequests) {
    co_await terminate_veto_cleanup(handler);
    co_return Result<void>();
  }
  // A dialog is open or about to be: this request only counts toward the forced exit.
  if (handler.dialog_open->exchange(true)) co_return Result<void>();
  if (handler.services.frontend_events) handler.services.frontend_events->request_user_attention();
  // Spawned, not awaited: the loop would otherwise stand still until the user answered.
  runtime::spawn_reported(shell::async_runtime().executor(), terminate_veto_dialog(handler),
                          kDialogTaskKey);
  co_return Result<void>();
}

boost::asio::awaitable<void> terminate_veto_dialog(Handler handler) {
  const auto app = handler.app.lock();
  if (!app) {
    // The request that spawned this task set the flag, so each way out has to clear it, or no
    // later request could open a dialog.
    handler.dialog_open->store(false);
    co_return;
  }
  const dialogs::MessageOptions options = dialog_options(*app, handler.services.main_window_label);
  // Where nobody can answer the dialog this line tells how to end the program all the same.
  spdlog::warn(
      "exit refused while files are being processed: the user is asked to confirm; a fourth exit "
      "request within ten seconds cancels the work and quits");
  // Captures by value, because the call runs on another thread; the shared pointer keeps the
  // application alive while the dialog is up.
  auto show = [app, options] { return app->dialogs().message(options); };
  const Result<dialogs::MessageAnswer> answer = co_await runtime::run_blocking(
      shell::async_runtime().blocking_executor(), std::move(show), kDialogTaskKey);
  // Cleared before the answer is looked at, so a failed dialog also leaves room for the next one.
  handler.dialog_open->store(false);
  if (!answer) {
    spdlog::warn("the exit confirmation could not be shown: {}", answer.error().full_text());
    co_return;
  }
  if (*answer == dialogs::MessageAnswer::kConfirm || *answer == dialogs::MessageAnswer::kOk)
    co_await terminate_veto_cleanup(handler);
}

boost::asio::awaitable<void> terminate_veto_cleanup(Handler handler) {
  ext::engine::CancelJobReason reason = ext::engine::cancel_job_reason_new(kCleanupReason);
  // The exit goes ahead whatever the cancel answers.
  (void)co_await handler.services.media_files->cancel_all_files(std::move(reason));
  app_exit(handler);
}

}  // namespace tw::features::terminateveto
