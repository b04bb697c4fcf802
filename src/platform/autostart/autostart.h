// Launch at login as an XDG autostart entry: "$XDG_CONFIG_HOME/autostart/<identifier>.desktop",
// which the desktop runs at the user's login. The entry is the only truth: nothing is stored
// elsewhere, and every read looks at the file again.
//
// Enabled means: the entry exists, its Exec line is exactly the running executable (quoted by
// the Desktop Entry rules) followed by " --autostart", and the desktop has not disabled it
// ("Hidden=true" or "X-GNOME-Autostart-enabled=false"). Enabling writes the whole entry in one
// atomic replace, which also clears such a mark; disabling deletes it, an absent entry counting
// as deleted.
//
//   const AutostartPlace place{.config_home = roots.config_home, .identifier = "com.tarnwhistle",
//                              .name = "Tarnwhistle"};
//   TW_TRY(launch_on_login_enable(place));
//   bool on = TW_TRY(launch_on_login_is_enabled(place));
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "utils/error.h"

namespace tw::platform::autostart {

inline constexpr char kOpenRunKey[] = "launch-on-login-open-run-key";
inline constexpr char kCurrentExeKey[] = "launch-on-login-current-exe";
inline constexpr char kSetRunKey[] = "launch-on-login-set-run-key";
inline constexpr char kDeleteRunKey[] = "launch-on-login-delete-run-key";
inline constexpr char kReadDataKey[] = "launch-on-login-registry-read-data";
inline constexpr char kStringDecodeKey[] = "launch-on-login-registry-string-decode";
inline constexpr char kAutostartArgument[] = "--autostart";

struct AutostartPlace {
  // None: no configuration folder could be worked out.
  std::optional<std::filesystem::path> config_home;
  std::string identifier;
  std::string name;
};

// The entry's file, or "launch-on-login-open-run-key" without a configuration folder.
Result<std::filesystem::path> launch_on_login_entry_path(const AutostartPlace& place);
// The Exec line for `executable`.
std::string launch_on_login_command_line_for(const std::filesystem::path& executable);
// The same for the running executable; "launch-on-login-current-exe" when it cannot be read.
Result<std::string> launch_on_login_command_line();

Result<bool> launch_on_login_is_enabled(const AutostartPlace& place);
Result<void> launch_on_login_enable(const AutostartPlace& place);
Result<void> launch_on_login_disable(const AutostartPlace& place);

}  // namespace tw::platform::autostart
