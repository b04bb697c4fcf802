// Whether the program's taskbar button is shown: the user setting "hide_dock" (true hides it)
// read as a visibility, and changed by applying it to the windows, storing it and telling every
// web view with "usersettings-dock-icon-changed" {"enabled": visibility}.
//
// The comparison that makes a request for the current value do nothing uses the stored row, not
// the windows: a choice the start could not apply is not applied again by asking for it.
//
//   bool shown = co_await usersettings_get_show_dock_icon(app);
//   auto now = co_await usersettings_set_show_dock_icon(app, !shown);
#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::usersettings {

inline constexpr std::string_view kHideDockKey = "hide_dock";
inline constexpr char kDockIconChangedEvent[] = "usersettings-dock-icon-changed";
inline constexpr char kDockIconVisibilitySetErrorKey[] = "dock-icon-visibility-set-error";

// The negation of the stored flag; true without a row, for a row that is no JSON boolean and when
// the store fails. Never fails. Reads the registered user-settings `Storage`.
boost::asio::awaitable<bool> usersettings_get_show_dock_icon(platform::shell::App& app);

// `show` once applied, stored and announced; nothing at all when it is the current value. A
// failing application is reported under "dock-icon-visibility-set-error" and returned (nothing
// stored); a failing store is returned (the windows changed, no event); a failing emit is
// returned under "dock-icon-visibility-emit-changed".
boost::asio::awaitable<Result<bool>> usersettings_set_show_dock_icon(platform::shell::App& app,
                                                                     bool show);

}  // namespace tw::features::usersettings
