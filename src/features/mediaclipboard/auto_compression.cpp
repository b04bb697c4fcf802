#include "features/mediaclipboard/auto_compression.h"

#include "features/analytics/report.h"

namespace tw::features::mediaclipboard {
namespace asio = boost::asio;
namespace storage = usersettings::storage;

asio::awaitable<Result<void>> clipboard_auto_compression_set_listening(Handler handler,
                                                                       bool enabled) {
  co_return enabled ? handler.monitor_control->start() : handler.monitor_control->stop();
}

asio::awaitable<Result<bool>> clipboard_auto_compression_set_enabled(Handler handler,
                                                                     bool enabled) {
  const bool previous =
      co_await storage::usersettings_get_clipboard_auto_compression_enabled(handler.settings);
  if (previous == enabled) co_return enabled;
  auto outcome = co_await storage::usersettings_set_clipboard_auto_compression_enabled(
      handler.settings, enabled);
  if (outcome) {
    Handler listening = handler;
    outcome = co_await clipboard_auto_compression_set_listening(std::move(listening), enabled);
    if (outcome) co_return enabled;
    auto restored = co_await storage::usersettings_set_clipboard_auto_compression_enabled(
        handler.settings, previous);
    if (!restored) outcome = std::move(restored);
  }
  analytics::report_non_fatal_error(kAutoCompressionUpdateErrorKey, outcome.error());
  co_return fail(std::move(outcome).error());
}

}  // namespace tw::features::mediaclipboard
