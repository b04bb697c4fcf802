/*
 * Splits the paste in three: a plain function that only spawns a task, the task body where errors
 * end as a report and a message, and an inner coroutine that passes errors up. The switches read
 * through the getters of `Handler` and write through one shared helper straight into the settings
 * table. Nothing here starts or stops the clipboard monitor.
 */
#include "features/mediaclipboard/commands.h"

#include <string>
#include <utility>
#include <vector>

#include "features/analytics/report.h"
#include "features/frontend_events/rust_error_event.h"
#include "lib/runtime/runtime.h"
#include "service/kv_store/kv_table.h"

namespace tw::features::mediaclipboard {
namespace asio = boost::asio;

namespace {

// The value is answered only after the write succeeded; a refused write passes the store's error
// on with no key added. The handler is a reference, kept alive by the shared pointer in the
// calling command's frame.
asio::awaitable<Result<bool>> store_switch(const Handler& handler, std::string_view key,
                                           bool enabled) {
  TW_CO_RETURN_IF_ERROR(co_await service::kv_store::kv_store_set(handler.settings.table(),
                                                                 std::string(key), enabled));
  co_return enabled;
}

// Unlike the monitor's pass, this neither retries nor skips the paths the program put on the
// clipboard itself, so its own outputs can be pasted back. A missing clipboard handler fails
// before the read, a missing hand-over after it.
asio::awaitable<Result<void>> paste(const Handler& handler) {
  if (!handler.clipboard) co_return fail(Error("no clipboard handler").context(kPasteExtractKey));
  // The layer waits out another program's hold, which is no work for the run time's workers.
  auto read = [clipboard = handler.clipboard] { return clipboard->get_file_list(); };
  TW_CO_ASSIGN_OR_RETURN(
      auto names,
      co_await runtime::run_blocking(platform::shell::async_runtime().blocking_executor(),
                                     std::move(read), kPasteExtractKey),
      kPasteExtractKey);
  std::vector<mf::InputFile> items;
  items.reserve(names.size());
  for (const auto& name : names)
    items.push_back(mf::InputFile{.absolute_path = name.string()});
  if (!handler.auto_compression.hand_over)
    co_return fail(Error("no media-file handler").context(kPasteHandOverKey));
  mf::MediaFileSource from = common::source::AppMenu{};
  TW_CO_RETURN_IF_ERROR(
      co_await mf::intake_add_files(*handler.auto_compression.hand_over, handler.app.lock(),
                                    std::move(items), std::move(from), mf::NewFilesMode::just_add),
      kPasteHandOverKey);
  co_return Result<void>();
}

}  // namespace

Result<void> feature_mediaclipboard_handle_paste(std::shared_ptr<Handler> handler) {
  const auto app = handler->app.lock();
  if (!app) return fail("app-not-running");
  // The task gets its own copy of the handler and so does not depend on the caller's pointer.
  app->spawn(media_clipboard_paste(*handler));
  return {};
}

// A success is silent. A failure is reported even when the application has gone meanwhile, but
// shown only while it lives.
asio::awaitable<void> media_clipboard_paste(Handler handler) {
  auto pasted = co_await paste(handler);
  if (pasted) co_return;
  analytics::report_non_fatal_error(kPasteReportKey, pasted.error());
  if (const auto app = handler.app.lock())
    frontend_events::emit_rust_error_event(app, kPasteShownKey, pasted.error(),
                                           pasted.error().debug_text());
}

asio::awaitable<Result<bool>> feature_mediaclipboard_get_enabled(std::shared_ptr<Handler> handler) {
  // The getter yields a plain bool; it is wrapped in a result here to fit the command's signature.
  co_return co_await handler->get_enabled();
}

asio::awaitable<Result<bool>> feature_mediaclipboard_set_enabled(bool enabled,
                                                                 std::shared_ptr<Handler> handler) {
  co_return co_await store_switch(*handler, usersettings::kOutputFilesToClipboardOnCompleteKey,
                                  enabled);
}

asio::awaitable<Result<bool>>
feature_mediaclipboard_get_clipboard_source_output_files_to_clipboard_on_complete_enabled(
    std::shared_ptr<Handler> handler) {
  co_return co_await handler->get_clipboard_source_output_files_to_clipboard_on_complete_enabled();
}

asio::awaitable<Result<bool>>
feature_mediaclipboard_set_clipboard_source_output_files_to_clipboard_on_complete_enabled(
    bool enabled, std::shared_ptr<Handler> handler) {
  // This key belongs to the outputs of files that came through the clipboard monitor, not to the
  // auto-compression switch, so the monitor is left as it is.
  co_return co_await store_switch(
      *handler, usersettings::kClipboardAutoCompressionOutputFilesToClipboardKey, enabled);
}

}  // namespace tw::features::mediaclipboard
