// The running system's version as the execution environment reports it: the kernel release cut
// to its first three numbers ("6.1.0-13-amd64" -> "6.1.0").
//
//   std::optional<std::string> v = engine_kernel_os_version();   // "6.1.0", or none
//   engine_os_version_from_release("6.1");                        // "6.1.0"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::features::ext::engine {

// The first three dot-separated decimal numbers of a version text, missing minor or build
// numbers counted as 0; none when it starts with no number.
std::optional<std::string> engine_os_version_from_release(std::string_view release);

// The running kernel's release read by uname(2), as above; none when it cannot be read.
std::optional<std::string> engine_kernel_os_version();

}  // namespace tw::features::ext::engine
