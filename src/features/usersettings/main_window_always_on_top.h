// The main window's always-on-top choice: applied to the window first, then stored, so that a
// request the shell can no longer take leaves the stored value as it was. Start-up applies the
// stored value; the global shortcut's toggle flips the stored value (not the window's state) and
// tells nobody.
//
// With no main window the apply succeeds and the value is still stored: the window takes the
// stored choice when it is built.
//
//   TW_CO_ASSIGN_OR_RETURN(bool on, co_await main_window_always_on_top_toggle(service));
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "features/usersettings/service.h"
#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::usersettings {

inline constexpr char kMainWindowAlwaysOnTopUpdateErrorKey[] =
    "main-window-always-on-top-update-error";
inline constexpr char kMainWindowAlwaysOnTopToggleErrorKey[] =
    "main-window-always-on-top-toggle-error";

// Hands the state to the main window, when there is one.
Result<void> main_window_always_on_top_apply(platform::shell::App& app, bool enabled);
// Applies, then writes; answers `enabled`.
boost::asio::awaitable<Result<bool>> main_window_always_on_top_set(const service::Service& service,
                                                                   bool enabled);
// Sets the opposite of the stored value and answers it; a failure is reported under
// "main-window-always-on-top-toggle-error" before it is returned.
boost::asio::awaitable<Result<bool>> main_window_always_on_top_toggle(
    const service::Service& service);

boost::asio::awaitable<Result<bool>> feature_usersettings_get_main_window_always_on_top_enabled(
    std::shared_ptr<service::Service> service);
// A failure is reported under "main-window-always-on-top-update-error", then answered.
boost::asio::awaitable<Result<bool>> feature_usersettings_set_main_window_always_on_top_enabled(
    bool enabled, std::shared_ptr<service::Service> service);

}  // namespace tw::features::usersettings
