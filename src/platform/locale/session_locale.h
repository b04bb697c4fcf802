// The language the user's session asks for, read from the environment as gettext reads it: the
// first non-empty entry of LANGUAGE (a ":" list), else the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty. The codeset (".UTF-8") and the modifier ("@euro") are dropped; "C",
// "POSIX" and an empty value name no language. Later LANGUAGE entries are not consulted.
//
// The environment is read through a lookup that tests replace for the process:
//
//   ScopedEnvironmentLookup env({{"LANG", "de_CH.UTF-8@euro"}});
//   session_preferred_locale();   // "de_CH"
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform::locale {

// The value of one environment variable, none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

std::optional<std::string> session_preferred_locale();
std::optional<std::string> session_preferred_locale(const EnvironmentLookup& lookup);

// While it lives, `session_preferred_locale()` reads the given variables instead of the process
// environment (every other name is unset).
class ScopedEnvironmentLookup {
 public:
  explicit ScopedEnvironmentLookup(std::map<std::string, std::string, std::less<>> variables);
  ~ScopedEnvironmentLookup();
  ScopedEnvironmentLookup(const ScopedEnvironmentLookup&) = delete;
  ScopedEnvironmentLookup& operator=(const ScopedEnvironmentLookup&) = delete;

 private:
  EnvironmentLookup previous_;
};

}  // namespace tw::platform::locale
