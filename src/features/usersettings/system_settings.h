// The settings that reach the system: keeping it awake while media is processed, and launching
// the program at login.
//
// Keep awake: `prevent_app_sleep_update` brings the power request in line with a value of the
// switch and the combined status of all tracked files at this moment, without suspending; the set
// command runs it before it stores the value (so a running batch gets or loses its request before
// the command answers), and start-up runs it with the stored value. A failed apply or write is
// reported as "prevent-app-sleep-update-error" and rejects; after a failed write the request
// stays as applied until the observer applies the stored value again.
//
// Launch at login: the XDG autostart entry, read back on every get and after every set; failures
// are reported as "launch-on-login-get-error" or "launch-on-login-update-error" and reject.
//
//   TW_TRY(prevent_app_sleep_update(service, true));
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "features/usersettings/service.h"
#include "platform/autostart/autostart.h"
#include "utils/error.h"

namespace tw::features::usersettings {

inline constexpr char kPreventAppSleepUpdateErrorKey[] = "prevent-app-sleep-update-error";
inline constexpr char kLaunchOnLoginUpdateErrorKey[] = "launch-on-login-update-error";
inline constexpr char kLaunchOnLoginGetErrorKey[] = "launch-on-login-get-error";

Result<void> prevent_app_sleep_update(const service::Service& service, bool enabled);

boost::asio::awaitable<Result<bool>> feature_usersettings_get_prevent_app_sleep_enabled(
    std::shared_ptr<service::Service> service);
// Applies, then stores; answers `enabled`.
boost::asio::awaitable<Result<bool>> feature_usersettings_set_prevent_app_sleep_enabled(
    bool enabled, std::shared_ptr<service::Service> service);

// The program's autostart entry: named by the application's identifier, under the resolved
// configuration folder.
platform::autostart::AutostartPlace launch_on_login_place(const platform::shell::App& app);

boost::asio::awaitable<Result<bool>> feature_usersettings_get_launch_on_login_enabled(
    std::shared_ptr<service::Service> service);
// Answers the state read back after the change.
boost::asio::awaitable<Result<bool>> feature_usersettings_set_launch_on_login_enabled(
    bool enabled, std::shared_ptr<service::Service> service);

}  // namespace tw::features::usersettings
