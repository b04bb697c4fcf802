// This process's open descriptors, for tests that show a server lets go of what clients held.
//
//   const std::size_t before = tw::testing::open_descriptors();
//   ASSERT_TRUE(tw::testing::allow_descriptors(2 * kClients + 256));
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace tw::testing {

// Both ends of an in-process connection count.
inline std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// Raises the soft limit on open descriptors towards the hard limit; false when even the hard
// limit is below `needed`.
inline bool allow_descriptors(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace tw::testing
