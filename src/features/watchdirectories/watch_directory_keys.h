// The per-folder keys of the watch folders' settings table.
//
// A key is "watch_directories_directory_settings_", the folder text's UTF-8 bytes in URL-safe
// base64 without padding, "_" and the setting's suffix, so it never holds "=", "+" or "/". Two
// texts naming one folder give two keys: the folder text is encoded exactly as passed.
//
//   watch_directories_setting_key("/home/u/in", WatchDirectorySetting::kOutputDirectory);
//   // "watch_directories_directory_settings_L2hvbWUvdS9pbg_output_directory"
#pragma once

#include <string>
#include <string_view>

namespace tw::features::watchdirectories {

enum class WatchDirectorySetting {
  kOutputDirectory,
  kOutputFileName,
  kInputFileBehaviour,
  kEnableCopyFsMetadata
};

// RFC 4648 section 5 alphabet, no "=" padding.
std::string base64_url_no_pad(std::string_view bytes);

std::string watch_directories_setting_key(std::string_view folder, WatchDirectorySetting setting);

}  // namespace tw::features::watchdirectories
