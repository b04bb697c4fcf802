// The per-folder keys of the watch folders' settings table.
//
// A folder's rows share its prefix: "watch_directories_directory_settings_", the folder text's
// UTF-8 bytes in URL-safe base64 without padding, and "_". A row's key is the prefix and a field
// suffix ("output_directory", "output_file_name", "input_file_behaviour",
// "enable_copy_fs_metadata") or "media_presets_" and a media type name. The key never holds "=",
// "+" or "/". Two texts naming one folder give two prefixes: the folder text is encoded exactly as
// passed.
//
// The alphabet holds "_", so one folder's prefix can begin another folder's key ("/in/What" and
// "/in/What?"); `is_directory_row_key` tells a folder's own rows apart.
//
//   directory_value_key(directory_key_prefix("/home/u/in"), kOutputDirectorySuffix);
//   // "watch_directories_directory_settings_L2hvbWUvdS9pbg_output_directory"
#pragma once

#include <string>
#include <string_view>

#include "features/common/media_type.h"

namespace tw::features::watchdirectories {

inline constexpr std::string_view kOutputDirectorySuffix = "output_directory";
inline constexpr std::string_view kOutputFileNameSuffix = "output_file_name";
inline constexpr std::string_view kInputFileBehaviourSuffix = "input_file_behaviour";
inline constexpr std::string_view kEnableCopyFsMetadataSuffix = "enable_copy_fs_metadata";

// RFC 4648 section 5 alphabet, no "=" padding.
std::string base64_url_no_pad(std::string_view bytes);

std::string directory_key_prefix(std::string_view directory);
std::string directory_value_key(std::string_view prefix, std::string_view suffix);
std::string directory_media_presets_key(std::string_view prefix, common::MediaType type);

// True when `key` is `prefix` followed by exactly one of the eight row suffixes.
bool is_directory_row_key(std::string_view key, std::string_view prefix);

}  // namespace tw::features::watchdirectories
