#include "features/mediaclipboard/handler.h"

#include <set>
#include <utility>

#include "features/analytics/report.h"
#include "features/ext/engine/job_table.h"
#include "features/frontend_events/rust_error_event.h"
#include "lib/runtime/runtime.h"

namespace tw::features::mediaclipboard {
namespace asio = boost::asio;
namespace engine = ext::engine;
namespace storage = usersettings::storage;
using medianotifications::LastObservedState;

namespace {

using OutputList = std::set<std::string, zodovud::path::PathComponentsLess>;

LastObservedState swap_last_observed(medianotifications::LastObservedSlot& slot,
                                     LastObservedState next) {
  std::lock_guard lock(slot.mutex);
  return std::exchange(slot.value, next);
}

// The outputs of the completed jobs the switches ask for.
OutputList outputs_to_copy(const mf::Handler& media_files, bool general, bool clipboard_source) {
  const auto jobs = engine::engine_jobs_get_raw(media_files.engine_state);
  const auto files = mf::media_files_handler_get_files(media_files);
  OutputList out;
  for (const auto& [id, job] : jobs) {
    const auto* done =
        std::get_if<engine::JobCompleted>(&static_cast<const engine::Job::variant&>(job));
    if (!done || !done->shared_values || !done->shared_values->output_files) continue;
    const auto file = files.find(id);
    const bool copied =
        file != files.end() &&
        std::holds_alternative<common::source::ClipboardMonitor>(file->second.source);
    if (!(copied ? clipboard_source : general)) continue;
    for (const auto& output : *done->shared_values->output_files)
      out.insert(output.path);
  }
  return out;
}

// Whether `status` ends a batch last seen processing; the last observed state becomes its own
// either way.
bool finishes_a_batch(const Handler& handler, const mf::MediaFilesProcessingStatus& status) {
  const auto next = medianotifications::last_observed_state_of(status);
  const auto previous = swap_last_observed(*handler.last_observed, next);
  return previous == LastObservedState::Processing && next == LastObservedState::Completed;
}

asio::awaitable<void> copy_outputs(Handler handler);

void with_runtime_state(const Handler& handler, const std::function<void(RuntimeState&)>& f) {
  auto& shared = *handler.auto_compression.runtime_state;
  std::lock_guard lock(shared.mutex);
  f(shared.state);
}

}  // namespace

asio::awaitable<bool> Handler::get_enabled() const {
  co_return co_await storage::usersettings_get_output_files_to_clipboard_on_complete_enabled(
      settings);
}

asio::awaitable<bool> Handler::get_clipboard_source_output_files_to_clipboard_on_complete_enabled()
    const {
  co_return co_await storage::
      usersettings_get_clipboard_auto_compression_output_files_to_clipboard_enabled(settings);
}

asio::awaitable<void> media_clipboard_observe(Handler handler) {
  if (const auto app = handler.app.lock()) {
    app->listen(mf::kCombinedAllEvent, [handler](const nlohmann::json& payload) {
      media_clipboard_on_combined_state(handler, payload);
    });
  }
  co_return;
}

void media_clipboard_on_combined_state(const Handler& handler, const nlohmann::json& payload) {
  auto parsed = mf::parse_event_payload_json<mf::MediaFilesProcessingStatus>(payload);
  if (!parsed) {
    analytics::report_non_fatal_error(kParseErrorKey, parsed.error());
    return;
  }
  if (!*parsed) return;
  // The last state is swapped here, in the order the events come, and only the copy is left to a
  // task: a task per event could swap a batch's completion in before its processing, and the
  // batch's outputs would never reach the clipboard.
  if (!finishes_a_batch(handler, **parsed)) return;
  if (const auto app = handler.app.lock()) app->spawn(copy_outputs(handler));
}

asio::awaitable<void> media_clipboard_update(Handler handler,
                                             mf::MediaFilesProcessingStatus status) {
  if (!finishes_a_batch(handler, status)) co_return;
  co_await copy_outputs(std::move(handler));
}

namespace {

asio::awaitable<void> copy_outputs(Handler handler) {
  const bool general = co_await handler.get_enabled();
  const bool clipboard_source =
      co_await handler.get_clipboard_source_output_files_to_clipboard_on_complete_enabled();
  if ((!general && !clipboard_source) || !handler.media_files || !handler.clipboard) co_return;
  const OutputList outputs = outputs_to_copy(*handler.media_files, general, clipboard_source);
  if (outputs.empty()) co_return;
  // Recorded before the clipboard changes: the monitor, woken by the change, finds them there.
  with_runtime_state(handler, [&](RuntimeState& s) {
    s.ignore_next_paths.insert(outputs.begin(), outputs.end());
  });
  std::vector<std::filesystem::path> paths(outputs.begin(), outputs.end());
  // The layer waits out another program's hold, which is no work for the run time's workers.
  auto write = [clipboard = handler.clipboard, paths = std::move(paths)] {
    return clipboard->set_file_list(paths);
  };
  Result<void> written = co_await runtime::run_blocking(
      platform::shell::async_runtime().blocking_executor(), std::move(write), kSetFileListKey);
  if (written) co_return;
  Error error = std::move(written).error().context(kSetFileListKey);
  with_runtime_state(handler, [](RuntimeState& s) { s.ignore_next_paths.clear(); });
  if (const auto app = handler.app.lock())
    frontend_events::emit_rust_error_event(app, kCopyErrorKey, error,
                                           kCopyMessagePrefix + error.message());
  analytics::report_non_fatal_error(kUpdateErrorKey, error);
}

}  // namespace

}  // namespace tw::features::mediaclipboard
