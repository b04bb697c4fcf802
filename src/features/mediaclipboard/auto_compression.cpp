/*
 * Turns clipboard changes into hand-overs of file paths through two workers: a monitor thread that
 * sends notifications into a channel, and a listener task that answers them by reading the
 * clipboard. Start and stop build and take apart that pair as one `ClipboardListener`, kept in
 * `runtime_state` under its mutex. The same mutex guards `ignore_next_paths`, which a pass
 * consults before it hands anything over. `processing_lock` is separate and is held for a whole
 * pass. Errors gain context keys on the way up and become reports in the listener loop and in the
 * switch.
 */
#include "features/mediaclipboard/auto_compression.h"

#include <algorithm>
#include <utility>

#include "features/analytics/report.h"
#include "features/frontend_events/rust_error_event.h"
#include "lib/runtime/runtime.h"
#include "utils/utf8.h"

namespace tw::features::mediaclipboard {
namespace asio = boost::asio;
namespace msgloop = platform::msgloop;
namespace layer = platform::clipboard;
namespace storage = usersettings::storage;

namespace {

constexpr char kClosedChannel[] = "receiving on a closed channel";

// A second start finds the listener and succeeds without a new thread. The listener is stored as
// the last step, so a start that fails earlier leaves the state empty and can be tried again.
Result<void> start_monitor(const ClipboardAutoCompression& monitor) {
  std::lock_guard lock(monitor.runtime_state->mutex);
  RuntimeState& state = monitor.runtime_state->state;
  if (state.listener) return {};
  if (!monitor.messages) return fail(Error("no window-message system").context(kThreadSpawnKey));
  // The listener task takes a notification as a mere wake-up and reads the clipboard itself, so
  // one slot is enough.
  auto [notify_tx, notify_rx] = make_channel<ClipboardNotification>(1);
  auto [report_tx, report_rx] = make_unbounded_channel<MonitorStartReport>();
  // Both senders move into the thread. Were one kept here, its channel would stay open after the
  // thread's end, and neither the wait below nor the listener task would notice that end.
  auto thread = JoinHandle::spawn(kMonitorThreadName, [messages = monitor.messages,
                                                       report_tx = std::move(report_tx),
                                                       notify_tx = std::move(notify_tx)]() mutable {
    clipboard_monitor_thread_main(std::move(messages), std::move(report_tx), std::move(notify_tx));
  });
  if (!thread) return fail(std::move(thread).error().context(kThreadSpawnKey));
  std::optional<MonitorStartReport> report = report_rx.receive();
  if (!report) {
    // No report means the thread ended before it sent one. The join comes first because an
    // exception in the thread explains more than the closed channel does.
    if (auto joined = clipboard_listener_join(*thread); !joined)
      return fail(std::move(joined).error().context(kStartJoinKey));
    return fail(std::string(kStartRecvErrorKey) + " " + kClosedChannel);
  }
  if (!*report) {
    // The thread reported its own failure, so it is joined before that error is returned and a
    // failed start leaves no thread behind.
    if (auto joined = clipboard_listener_join(*thread); !joined)
      return fail(std::move(joined).error().context(kErrorJoinKey));
    return fail(std::move(*report).error());
  }
  const MonitorStarted started = **report;
  { auto dropped = std::move(report_rx); }
  auto task = runtime::spawn_abortable(
      platform::shell::async_runtime().executor(),
      clipboard_auto_compression_handle_update(monitor, std::move(notify_rx)), kListenerTaskKey);
  state.listener = ClipboardListener{.task = std::move(task),
                                     .window = started.window,
                                     .thread = std::move(*thread),
                                     .thread_id = started.thread_id};
  return {};
}

// Stopping without a listener succeeds, but still forgets the paths to ignore.
Result<void> stop_monitor(const ClipboardAutoCompression& monitor) {
  std::optional<ClipboardListener> listener;
  {
    std::lock_guard lock(monitor.runtime_state->mutex);
    RuntimeState& state = monitor.runtime_state->state;
    // A path left here would outlive the monitor, and after the next start a copy of that file by
    // another program would be skipped.
    state.ignore_next_paths.clear();
    // The listener is taken out under the lock but joined after it is released, so the join does
    // not keep others from the runtime state.
    listener = std::exchange(state.listener, std::nullopt);
  }
  if (!listener) return {};
  listener->task.abort();
  bool posted =
      monitor.messages->post_message(listener->window, CLIPBOARD_MONITOR_QUIT).has_value();
  // The thread's own queue is the second way to reach it when the window no longer takes messages;
  // one delivered message is enough.
  if (!posted)
    posted = monitor.messages->post_thread_message(listener->thread_id, msgloop::kQuit).has_value();
  Result<void> result;
  // A join error outranks a failed post. If both posts fail and the join succeeds, the thread had
  // ended by itself, and the stop still answers with `kStopPostMessageKey`.
  if (auto joined = clipboard_listener_join(listener->thread); !joined) {
    result = fail(std::move(joined).error().context(kStopJoinKey));
  } else if (!posted) {
    result = fail(kStopPostMessageKey);
  }
  if (!result) return fail(std::move(result).error().context(kStopKey));
  return {};
}

// One attempt: no file list is an empty answer without opening the clipboard.
Result<std::vector<std::string>> extract_once(layer::Clipboard& clipboard) {
  if (!clipboard.file_list_available()) return std::vector<std::string>{};
  auto opened = layer::Opened::open(clipboard, layer::program_holder());
  if (!opened) return fail(std::move(opened).error().context(kClipboardOpenError));
  auto list = opened->clipboard().file_list();
  if (!list) return fail(std::move(list).error().context(kClipboardGetHdropError));
  std::vector<std::string> names;
  // The availability check and this read are separate steps, so the list can be gone by now. That
  // counts as an empty answer, not as an error, and causes no retry.
  if (!*list) return names;
  for (const auto& name : **list)
    if (!name.empty()) names.push_back(utf8_lossy(name));
  return names;
}

// Drops the names the program put on the clipboard itself; a hit empties the whole set.
void skip_own_paths(const ClipboardAutoCompression& monitor, std::vector<std::string>& names) {
  std::lock_guard lock(monitor.runtime_state->mutex);
  auto& ignored = monitor.runtime_state->state.ignore_next_paths;
  if (ignored.empty()) return;
  // With {a, b} ignored, a copy of a and c loses a, empties the set and hands over c. A copy of c
  // alone removes nothing, so the set stays for a later change.
  const auto removed =
      std::erase_if(names, [&](const std::string& name) { return ignored.contains(name); });
  if (removed > 0) ignored.clear();
}

asio::awaitable<Result<void>> clipboard_pass(const ClipboardAutoCompression& monitor) {
  TW_CO_ASSIGN_OR_RETURN(auto names, co_await clipboard_extract_paths(monitor), kExtractPathsKey);
  if (names.empty()) co_return Result<void>();
  skip_own_paths(monitor, names);
  // A copy that held nothing but the program's own paths ends here, before the intake is called
  // with an empty list.
  if (names.empty()) co_return Result<void>();
  if (!monitor.hand_over)
    co_return fail(Error("no media-file handler").context(kHandleNewFilesKey));
  std::vector<mf::InputFile> items;
  items.reserve(names.size());
  for (auto& name : names)
    items.push_back(mf::InputFile{.absolute_path = std::move(name)});
  mf::MediaFileSource from = common::source::ClipboardMonitor{};
  TW_CO_RETURN_IF_ERROR(
      co_await mf::intake_add_files(*monitor.hand_over, monitor.app.lock(), std::move(items),
                                    std::move(from), mf::NewFilesMode::trigger_if_idle),
      kHandleNewFilesKey);
  co_return Result<void>();
}

// The analytics report goes out even when the application is gone; the message to the user needs
// it alive.
void report_update_error(const ClipboardAutoCompression& monitor, const Error& error) {
  analytics::report_non_fatal_error(kAutoCompressionUpdateErrorKey, error);
  if (auto app = monitor.app.lock())
    frontend_events::emit_rust_error_event(app, kAutoCompressionUpdateErrorKey, error,
                                           kCopiedFilesMessage);
}

}  // namespace

Result<void> clipboard_listener_join(JoinHandle& thread) {
  return thread.join(kThreadPanickedKey);
}

asio::awaitable<Result<void>> clipboard_auto_compression_set_listening(Handler handler,
                                                                       bool enabled) {
  auto blocking = platform::shell::async_runtime().blocking_executor();
  auto body = [monitor = std::move(handler.auto_compression), enabled] {
    return enabled ? start_monitor(monitor) : stop_monitor(monitor);
  };
  co_return co_await runtime::run_blocking(std::move(blocking), std::move(body),
                                           kSetListeningTaskKey);
}

asio::awaitable<Result<bool>> clipboard_auto_compression_set_enabled(Handler handler,
                                                                     bool enabled) {
  const bool previous =
      co_await storage::usersettings_get_clipboard_auto_compression_enabled(handler.settings);
  // The comparison is with the stored setting, not with whether a monitor is running.
  if (previous == enabled) co_return enabled;
  auto outcome = co_await storage::usersettings_set_clipboard_auto_compression_enabled(
      handler.settings, enabled);
  if (outcome) {
    // A copy goes to the monitor call because `handler.settings` is still needed for the
    // write-back.
    Handler listening = handler;
    outcome = co_await clipboard_auto_compression_set_listening(std::move(listening), enabled);
    if (outcome) co_return enabled;
    auto restored = co_await storage::usersettings_set_clipboard_auto_compression_enabled(
        handler.settings, previous);
    if (!restored) outcome = std::move(restored);
  }
  // Reached with a failure in every case, since success has returned above; reading `error()` is
  // valid here.
  analytics::report_non_fatal_error(kAutoCompressionUpdateErrorKey, outcome.error());
  co_return fail(std::move(outcome).error());
}

asio::awaitable<void> clipboard_auto_compression_handle_update(
    ClipboardAutoCompression monitor, Receiver<ClipboardNotification> notifications) {
  for (;;) {
    if (!co_await notifications.async_receive()) co_return;
    // Changes at 0, 50 and 120 ms give one pass at about 200 ms, which reads the clipboard as it
    // is then. A change that comes after the drain below wakes the next round.
    co_await monitor.sleep(kSettlingDelay);
    // The changes of the settling delay belong to this pass.
    while (notifications.try_receive().status == ReceiveStatus::kValue) {
    }
    auto turn = monitor.processing_lock->try_lock();
    if (!turn) continue;
    auto pass = co_await clipboard_pass(monitor);
    // The lock is given back before the error is reported, so reporting does not hold up another
    // pass.
    turn.reset();
    if (!pass) report_update_error(monitor, pass.error());
  }
}

// `monitor` is a reference kept across the pauses, so the caller's object must live until this
// ends; the listener task owns its copy for that reason.
asio::awaitable<Result<std::vector<std::string>>> clipboard_extract_paths(
    const ClipboardAutoCompression& monitor) {
  std::optional<Error> last;
  // An empty list is a success and returns at once; only errors are retried. Five failures mean
  // four pauses of 80 ms, 320 ms in all, and then the last error.
  for (int attempt = 1; attempt <= kExtractAttempts; ++attempt) {
    auto names = extract_once(*monitor.clipboard);
    if (names) co_return names;
    last = std::move(names).error();
    if (attempt < kExtractAttempts) co_await monitor.sleep(kExtractPause);
  }
  // Reached only if `kExtractAttempts` were below 1, since each failed attempt sets `last`.
  if (!last) co_return fail(kExtractRetryEmptyKey);
  co_return fail(std::move(*last));
}

}  // namespace tw::features::mediaclipboard
