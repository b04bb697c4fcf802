// Window titles: every window's title is a localised text chosen by its label. A new window asks
// `window_title_for_label` for its first title; `window_titles_refresh_all` sets the titles of
// the open windows again and tells each page its new title ("window-title-changed"), and
// `window_titles_refresh_on_change` does so after every configuration-change notice (a new
// language, new translations, a new remote configuration).
//
//   auto title = window_title_for_label(app, "settings");   // "Settings" in English
//   TW_TRY(window_titles_refresh_all(app));                   // on the main thread
//   auto [tx, rx] = make_channel<ConfigChange>(kConfigChangeChannelCapacity);
//   config_change_mediator_subscribe(mediator, std::move(tx));
//   app->spawn(window_titles_refresh_on_change(app, std::move(rx)));
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/shell.h"
#include "utils/channel.h"
#include "utils/error.h"
#include "zodovud/config_change/config_change.h"

namespace tw::ui::appearance {

inline constexpr char kWindowTitleChangedEvent[] = "window-title-changed";
inline constexpr char kUnknownWindowIdKey[] = "window-title-unknown-window-id";
inline constexpr char kRefreshMainThreadErrorKey[] = "window-titles-refresh-main-thread-error";
inline constexpr char kRefreshAfterConfigChangeErrorKey[] =
    "window-titles-refresh-after-config-change-error";

// The title of the window `label` from the registered `Localiser`. A label that names none of
// the configuration's windows is reported ("window-title-unknown-window-id") and gets the
// program's short name. Never fails; any thread.
std::string window_title_for_label(const platform::shell::App& app, std::string_view label);

// Sets the title of each open window of the configuration, in the configuration's order, and
// sends it the title; the first failure ends the refresh and is returned. Main thread.
Result<void> window_titles_refresh_all(platform::shell::App& app);

// `window_titles_refresh_all`, its failure reported.
void window_titles_refresh_on_main_thread(platform::shell::App& app);

// Posts one refresh to the main thread for every notice, without waiting for it, until the
// channel closes.
boost::asio::awaitable<void> window_titles_refresh_on_change(
    std::weak_ptr<platform::shell::App> app,
    Receiver<zodovud::config_change::ConfigChange> receiver);

}  // namespace tw::ui::appearance
