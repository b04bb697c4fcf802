// What the program hands its clean-up helper: the manifest, a JSON file of the user's own with
// mode 0600 in the temporary directory, naming the marker that arms the helper, the manifest
// itself, the program's process id, the folders to remove and the helper's waits. The helper
// refuses (removing nothing) a manifest that is not a regular file of its own user with mode
// 0600, or that names a path that is not absolute, is "/" or has a "." or ".." component.
//
//   CleanupScript script{.marker_path = ..., .manifest_path = ..., .parent_pid = getpid(), ...};
//   TW_TRY(cleanup_file_create(script.manifest_path, cleanup_manifest_text(script)));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace tw::features::settings {

struct CleanupScript {
  std::filesystem::path marker_path;
  std::filesystem::path manifest_path;
  std::uint32_t parent_pid = 0;
  std::vector<std::filesystem::path> paths;
  std::uint32_t marker_wait_ticks = 1200;
  std::uint32_t marker_wait_poll_ms = 100;
  std::uint32_t parent_poll_ms = 100;
  std::uint32_t delete_retry_ticks = 240;
  std::uint32_t delete_retry_poll_ms = 250;
};

std::string cleanup_manifest_text(const CleanupScript& script);
Result<CleanupScript> cleanup_manifest_parse(std::string_view text);
// Absolute, not the root, and no "." or ".." component.
bool cleanup_path_is_safe(const std::filesystem::path& path);
// Creates the file with `text`: never an existing file or a link, mode 0600; the OS error.
Result<void> cleanup_file_create(const std::filesystem::path& path, std::string_view text);

}  // namespace tw::features::settings
