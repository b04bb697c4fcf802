// The user settings that services below the settings feature read.
//
// Readers never fail: a setting that is missing or cannot be read counts as its default, and
// the failure is not reported (the settings feature reports its own storage problems).
//
//   bool hw = co_await settings.usersettings_get_hardware_acceleration_enabled();
#pragma once

#include <boost/asio/awaitable.hpp>

namespace tw::features::usersettings {

class UserSettingsReader {
 public:
  virtual ~UserSettingsReader() = default;
  // True only when a stored true is read from the key "hardware_acceleration".
  virtual boost::asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled() = 0;
};

}  // namespace tw::features::usersettings
