// What the program hands its clean-up helper: the manifest, a JSON file of the user's own with
// mode 0600 in a folder of the temporary directory that only the user can write, naming the
// marker that arms the helper, the manifest itself, the program's process id and start time, the
// folders to remove and the helper's waits. The helper refuses (removing nothing) a manifest that
// is not a regular file of its own user with mode 0600, or that names a path that is not
// absolute, is "/" or has a "." or ".." component; it counts as armed only by a marker that is a
// regular file of its own user in a folder of its own that nobody else can write, since anyone
// can make a file of that name in a shared temporary directory.
//
//   CleanupScript script{.marker_path = ..., .manifest_path = ..., .parent_pid = getpid(), ...};
//   TW_TRY(cleanup_file_create(script.manifest_path, cleanup_manifest_text(script)));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace tw::features::settings {

// The folder that holds one clean-up's manifest and marker: this prefix and the clean-up's id.
inline constexpr char kCleanupFolderPrefix[] = "tarnwhistle-remove-all-data-";

struct CleanupScript {
  std::filesystem::path marker_path;
  std::filesystem::path manifest_path;
  std::uint32_t parent_pid = 0;
  // The program's start in clock ticks after boot (/proc/<pid>/stat), which tells the program
  // from a later process that got its pid; 0 when it was not known.
  std::uint64_t parent_start_time = 0;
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
// The start time of process `pid` in clock ticks after boot, while it runs (not once it ended,
// reaped or not).
std::optional<std::uint64_t> cleanup_process_start_time(std::uint32_t pid);
// A regular file (not a link) of this user, in a folder (not a link) of this user that neither
// its group nor others can write.
bool cleanup_marker_is_ours(const std::filesystem::path& marker);
// Creates the file with `text`: never an existing file or a link, mode 0600; the OS error.
Result<void> cleanup_file_create(const std::filesystem::path& path, std::string_view text);

}  // namespace tw::features::settings
