#include "features/clipboard/commands.h"

#include "features/analytics/report.h"
#include "features/clipboard/handler.h"
#include "lib/runtime/runtime.h"

namespace tw::features::clipboard {

boost::asio::awaitable<Result<void>> feature_clipboard_write_text(
    std::string text, std::shared_ptr<platform::shell::App> app) {
  const std::shared_ptr<const Handler> handler = app->state<Handler>();
  // The layer waits out another program's hold, which is no work for the run time's workers.
  auto write = [handler, text = std::move(text)]() mutable {
    return handler->set_text(std::move(text));
  };
  Result<void> written = co_await runtime::run_blocking(
      platform::shell::async_runtime().blocking_executor(), std::move(write), kWriteTextKey);
  if (!written) {
    written.error().context(kWriteTextKey);
    analytics::report_non_fatal_error(kWriteTextErrorKey, written.error());
  }
  co_return written;
}

}  // namespace tw::features::clipboard
