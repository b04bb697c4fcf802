/*
 * Scans a kernel release text by hand and keeps up to three leading numbers; the uname reader only
 * supplies that text.
 */
#include "features/ext/engine/os_version.h"

#include <sys/utsname.h>

#include <array>

#include <fmt/format.h>

namespace tw::features::ext::engine {

std::optional<std::string> engine_os_version_from_release(std::string_view release) {
  std::array<unsigned long long, 3> parts{0, 0, 0};
  std::size_t i = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // Only the first number is required: "x" gives none, while "5.x" stops at k = 1 and yields
    // "5.0.0".
    if (i >= release.size() || release[i] < '0' || release[i] > '9') {
      if (k == 0) return std::nullopt;
      break;
    }
    unsigned long long n = 0;
    while (i < release.size() && release[i] >= '0' && release[i] <= '9') {
      n = n * 10 + static_cast<unsigned long long>(release[i] - '0');
      ++i;
    }
    parts[k] = n;
    if (i >= release.size() || release[i] != '.') break;
    ++i;
  }
  return fmt::format("{}.{}.{}", parts[0], parts[1], parts[2]);
}

std::optional<std::string> engine_kernel_os_version() {
  utsname u{};
  if (uname(&u) != 0) return std::nullopt;
  return engine_os_version_from_release(u.release);
}

}  // namespace tw::features::ext::engine
