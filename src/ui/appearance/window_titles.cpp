/*
 * Maps a window label to a message key and asks the registered localiser for the text, for a
 * single label or for the open windows in turn. The coroutine waits on its channel for
 * configuration notices and posts a refresh to the main thread for each; the kind of notice plays
 * no part. A failed post or refresh is reported and the loop goes on to the next notice.
 */
#include "ui/appearance/window_titles.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "features/l10n/localiser.h"
#include "zodovud/config/models.h"

namespace tw::ui::appearance {
namespace {

namespace shell = platform::shell;

// Labels match exactly, so `Main` is not `main`. A window added to the configuration needs an
// entry here and a place in the list of `window_titles_refresh_all`; without the entry it gets the
// short name and a report.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTitleKeys{{
    {"main", "app_window_title_main"},
    {"settings", "app_window_title_settings"},
    {"debug_traces", "app_window_title_debug_traces"},
    {"media_preview", "app_window_title_media_preview"},
    {"popover", "app_window_title_popover"},
}};
constexpr char kAppNameShortKey[] = "common_app_name_short";

}  // namespace

std::string window_title_for_label(const shell::App& app, std::string_view label) {
  const auto localiser = app.state<features::l10n::Localiser>();
  for (const auto& [known, key] : kTitleKeys) {
    if (known == label) return features::l10n::localiser_format(*localiser, key);
  }
  features::analytics::report_non_fatal_error(kUnknownWindowIdKey,
                                              Error(fmt::format("unknown-window-id {}", label)));
  return features::l10n::localiser_format(*localiser, kAppNameShortKey);
}

Result<void> window_titles_refresh_all(shell::App& app) {
  const auto& windows = app.state<const zodovud::config::TarnwhistleConfig>()->app_windows;
  for (const auto* record : {&windows.main, &windows.settings, &windows.debug_traces,
                             &windows.media_preview, &windows.popover}) {
    const std::string& label = record->label();
    auto window = app.get_window(label);
    // A window that is not open is no failure; it gets a current title when it is created.
    if (!window) continue;
    std::string title = window_title_for_label(app, label);
    // An early return keeps the titles already set, with no rollback. The contexts nest, outermost
    // first: `window-set-title label=settings`, `shell-window-set-title`, then the shell's text.
    TW_TRY(context(context(window->set_title(title), "shell-window-set-title"),
                   fmt::format("window-set-title label={}", label)));
    // The page is told only once its window has the title; `title` is moved here because this is
    // its last use.
    TW_TRY(context(app.emit_to(label, kWindowTitleChangedEvent, std::move(title)),
                   fmt::format("window-emit-title-changed label={}", label)));
  }
  return {};
}

void window_titles_refresh_on_main_thread(shell::App& app) {
  (void)features::analytics::reported(window_titles_refresh_all(app),
                                      kRefreshAfterConfigChangeErrorKey);
}

boost::asio::awaitable<void> window_titles_refresh_on_change(
    std::weak_ptr<shell::App> app, Receiver<zodovud::config_change::ConfigChange> receiver) {
  while (co_await receiver.async_receive()) {
    // The application outlives its notices while the program runs; once it is gone there is no
    // window left to title.
    const auto strong = app.lock();
    if (!strong) co_return;
    auto posted =
        strong->try_run_on_main_thread([strong] { window_titles_refresh_on_main_thread(*strong); });
    if (!posted) {
      features::analytics::report_non_fatal_error(
          kRefreshMainThreadErrorKey,
          Error(
              fmt::format("window-titles-refresh-main-thread-error {}", posted.error().message())));
    }
  }
}

}  // namespace tw::ui::appearance
