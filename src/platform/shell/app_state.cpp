/*
 * Keeps shared values of differing types in one map keyed by type, with a mutex around each lookup
 * and insertion.
 */
#include "platform/shell/app_state.h"

#include <cstdio>
#include <cstdlib>

namespace tw::platform::shell {

void StateRegistry::abort_missing_state(const char* type) {
  std::fprintf(stderr, "state() called before manage() for given type %s\n", type);
  std::fflush(stderr);
  std::abort();
}

bool StateRegistry::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  // `emplace` leaves an existing entry alone, so a duplicate answers false.
  return states_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> StateRegistry::find_state(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

}  // namespace tw::platform::shell
