/*
 * Runs the front end's media-file commands as coroutines over one shared handler, passing their
 * arguments on to the intake, trigger and cancel operations. Starting and single cancelling both
 * hold the handler's `processing_lock` until they return, so neither sees the other half done. An
 * error from a called operation ends the body and becomes its answer, except that a start lacking
 * an extension variable counts as success.
 */
#include "features/mf/commands/commands.h"

#include <utility>

#include "features/ext/engine/debug_event.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/storage/variables.h"
#include "features/mf/cancel/cancel.h"
#include "features/mf/intake/door.h"
#include "features/mf/media_files_status.h"
#include "features/mf/trigger/trigger.h"
#include "zodovud/config/config.h"

namespace tw::features::mf {
namespace {

namespace engine = ext::engine;

// The configuration the program registered; the built-in one before that.
std::string main_window_label(platform::shell::App& app) {
  if (auto config = app.try_state<const zodovud::config::TarnwhistleConfig>())
    return config->app_windows.main.label();
  auto built_in = zodovud::config::read_app_config();
  // With no readable configuration the label is empty. It then equals no named window, so a failed
  // start is shown wherever it came from.
  return built_in ? built_in->app_windows.main.label() : std::string();
}

// The new text becomes the outer reason and `cause` stays beneath it, so a chain reads from the
// latest step back to the front end's request.
CancelJobReason reason_caused_by(const char* text, const CancelJobReason& cause) {
  return engine::cancel_job_reason_with_cause(engine::cancel_job_reason_new(text), cause);
}

}  // namespace

boost::asio::awaitable<Result<void>> feature_mf_force_request_media_files_state(
    HandlerPtr handler) {
  // True forces the events out even when nothing has changed since the last emission.
  media_files_handler_emit_state(*handler, true);
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> feature_mf_handle_files(std::vector<InputFile> files,
                                                             MediaFileSource source,
                                                             NewFilesMode mode,
                                                             HandlerPtr handler) {
  TW_CO_RETURN_IF_ERROR(co_await intake_add_files(*handler_intake(handler), nullptr,
                                                  std::move(files), std::move(source), mode));
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> feature_mf_trigger_processing(
    HandlerPtr handler, std::shared_ptr<platform::shell::App> app, platform::shell::Window window) {
  const bool show_failure = window.label() != main_window_label(*app);
  // The guard lives in the coroutine frame, so the lock is held across the awaited trigger and not
  // just while it is taken.
  auto turn = co_await handler->processing_lock->lock();
  MediaFilesTriggerSource source = trigger_source::WebBottomBarCompressButton{};
  auto started = co_await media_files_handler_trigger(*handler, std::move(source), show_failure);
  // Other errors pass through unchanged.
  if (!started && started.error().is(ext::storage::kMissingExtensionVariableError))
    co_return Result<void>();
  co_return started;
}

boost::asio::awaitable<Result<void>> feature_mf_cancel_single_file(std::string id, bool force,
                                                                   HandlerPtr handler) {
  const CancelJobReason first = engine::cancel_job_reason_new(kCancelSingleFromFrontendReason);
  auto turn = co_await handler->processing_lock->lock();
  // The mark is set for any id, tracked or not. Removing the file takes the mark away again, while
  // a file that is merely stopped keeps it.
  engine::keyed_id_set_add(*handler->cancelled_ids, id);
  engine::engine_jobs_durations_clear_job_duration(handler->engine_state, id);
  // Asked under the lock, so a second cancel of the same id sees what the first one did and takes
  // the other branch.
  if (engine::engine_jobs_is_busy(handler->engine_state, id)) {
    CancelJobReason busy = reason_caused_by(kCancelJobBusyReason, first);
    TW_CO_RETURN_IF_ERROR(co_await cancel_busy_job(*handler, id, std::move(busy), false));
    if (force) {
      // The job was stopped just above, so the removal meant for idle jobs applies now. Both
      // reasons hang from `first`, which is why it is copied rather than moved.
      CancelJobReason forced = reason_caused_by(kCancelJobBusyForceReason, first);
      TW_CO_RETURN_IF_ERROR(co_await remove_idle_job(*handler, id, std::move(forced), true));
    }
  } else {
    CancelJobReason idle = reason_caused_by(kCancelJobNotBusyReason, first);
    TW_CO_RETURN_IF_ERROR(co_await remove_idle_job(*handler, id, std::move(idle), true));
  }
  // Reached only when no step failed. The lock is still held, so no other start or single cancel
  // can slip in before the emission.
  media_files_handler_emit_state(*handler, false);
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> feature_mf_cancel_all_files(bool force, HandlerPtr handler) {
  CancelJobReason reason = engine::cancel_job_reason_new(kCancelAllFromFrontendReason);
  co_return co_await media_files_handler_cancel_all_files(*handler, std::move(reason), force, true);
}

}  // namespace tw::features::mf
