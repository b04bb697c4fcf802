/*
 * Picks the session's language from environment variables and lets a scope swap where those
 * variables come from. The overload without arguments copies the installed lookup under a mutex,
 * falls back to the process environment when that is null, and passes it to the overload that does
 * the choosing. Since the lookup runs after the mutex is released, a slow one holds up nobody
 * else. Nested scopes must end in reverse order, because each restores the lookup it found.
 */
#include "platform/locale/session_locale.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace tw::platform::locale {

namespace {

// `getenv` needs a terminated string, which a `string_view` does not promise, hence the temporary
// copy.
std::optional<std::string> process_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::mutex& lookup_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Null while the process environment is read.
EnvironmentLookup& installed_lookup() {
  static EnvironmentLookup lookup;
  return lookup;
}

// "de_CH.UTF-8@euro" is cut at index 5 to "de_CH". "C.UTF-8" becomes "C" and so names no language.
// Without "." or "@", `end` is npos and the whole value stays.
std::optional<std::string> without_codeset_and_modifier(std::string_view value) {
  const std::size_t end = value.find_first_of(".@");
  const std::string_view name = value.substr(0, end);
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  return std::string(name);
}

}  // namespace

std::optional<std::string> session_preferred_locale(const EnvironmentLookup& lookup) {
  if (auto language = lookup("LANGUAGE")) {
    std::string_view rest = *language;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // The first non-empty entry decides even when it gives none: "C:de" answers nullopt and
      // LC_ALL is not asked. For ":fr:de" the empty entry is skipped and "fr" is returned.
      if (!entry.empty()) return without_codeset_and_modifier(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = lookup(name);
    if (value && !value->empty()) return without_codeset_and_modifier(*value);
  }
  return std::nullopt;
}

std::optional<std::string> session_preferred_locale() {
  EnvironmentLookup lookup;
  {
    std::lock_guard lock(lookup_mutex());
    lookup = installed_lookup();
  }
  return session_preferred_locale(lookup ? lookup : EnvironmentLookup(&process_environment));
}

ScopedEnvironmentLookup::ScopedEnvironmentLookup(
    std::map<std::string, std::string, std::less<>> variables) {
  // Copies of the `std::function` share this one constant map, so a copy taken by a reader stays
  // valid after the scope has ended.
  auto shared =
      std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(variables));
  EnvironmentLookup lookup = [shared](std::string_view name) -> std::optional<std::string> {
    auto it = shared->find(name);
    if (it == shared->end()) return std::nullopt;
    return it->second;
  };
  std::lock_guard lock(lookup_mutex());
  previous_ = std::exchange(installed_lookup(), std::move(lookup));
}

ScopedEnvironmentLookup::~ScopedEnvironmentLookup() {
  std::lock_guard lock(lookup_mutex());
  installed_lookup() = std::move(previous_);
}

}  // namespace tw::platform::locale
