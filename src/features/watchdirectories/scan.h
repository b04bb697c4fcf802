// What a watched tree holds: the scan of a directory tree under the depth and media-type settings,
// the class of one entry, a file's fingerprint and the two filters. Everything here only reads.
//
// On Linux a file's identity is the device and inode number that `stat` gives with every link
// followed, that is those of the file the canonical path names, with its birth time where the
// file system keeps one (an inode number is given again to a later file); no file is opened. An
// entry is classified by `lstat`: a symbolic link is followed once, and a link to a directory is
// skipped, so a scan never leaves the tree through a link. A FIFO, a socket or a device node,
// itself or as a link's target, is skipped as well: reading a FIFO would block the reader until
// some writer appeared.
//
//   auto options = co_await watch_directories_load_scan_options(settings);
//   auto found = co_await watch_directories_scan_directory(rt, root, root, *options);
//   // found->files: the mapped files within the depth; found->directories: root first
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/common/media_type.h"
#include "features/remote_config_manifest/media_types_config.h"
#include "features/usersettings/drop_directories_depth.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/runtime.h"
#include "utils/error.h"

namespace tw::features::watchdirectories {

struct WatchScanOptions {
  usersettings::DropDirectoriesDepth depth = usersettings::DropDirectoriesLimited{1};
  std::set<common::MediaType> media_types;
  // Keyed by lower-case extension.
  remote_config_manifest::MediaTypesMapping extension_media_types;
};

struct FileIdentity {
  // The file system's device number (`st_dev`).
  std::uint64_t volume_serial_number = 0;
  // The inode number.
  std::uint64_t file_index = 0;
  // The birth time in nanoseconds, 0 where the file system keeps none: a file system gives a
  // freed inode number to the next new file, which must not pass for a file moved back.
  std::uint64_t birth = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

struct FileFingerprint {
  std::optional<FileIdentity> identity;
  std::uint64_t size = 0;
  // The last-write time, to the nanosecond.
  std::optional<std::chrono::system_clock::time_point> modified;
  friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;
};

enum class WatchEntryKind { File, Directory, Vanished, Other };

struct ScannedFile {
  std::optional<FileIdentity> identity;
  std::string path;
  friend bool operator==(const ScannedFile&, const ScannedFile&) = default;
};

struct DirectoryScanResult {
  std::vector<ScannedFile> files;
  // The start first, then every directory found below it, read or not.
  std::vector<std::string> directories;
};

// The birth time of the file `path` names (links followed), in nanoseconds; 0 when unknown.
// Blocking.
std::uint64_t watch_directories_birth_time(const std::string& path);

// Depth and media types (never failing) and the manifest's extension mapping; the manifest
// store's error comes back unchanged.
boost::asio::awaitable<Result<WatchScanOptions>> watch_directories_load_scan_options(
    usersettings::storage::Storage settings);

// Walks the tree below `start`; depths are measured from `root`. A start that no longer exists
// gives no files and `directories` = [start].
boost::asio::awaitable<Result<DirectoryScanResult>> watch_directories_scan_directory(
    runtime::Runtime& rt, std::string root, std::string start, WatchScanOptions options);

// "watch-directories-metadata-error path={}" or "watch-directories-symlink-target-error path={}".
boost::asio::awaitable<Result<WatchEntryKind>> watch_directories_classify_entry(
    runtime::Runtime& rt, std::string path);

// Nothing when the file has vanished; "watch-directories-file-metadata-error path={}". A missing
// identity is never an error.
boost::asio::awaitable<Result<std::optional<FileFingerprint>>> watch_directories_file_fingerprint(
    runtime::Runtime& rt, std::string path);

// Whether some process holds the file open for writing: a read lease is refused exactly then
// (F_SETLEASE), and released at once. Nothing when the file system or the file's owner allows no
// lease, or the file cannot be opened: the caller then judges by the watcher's events.
boost::asio::awaitable<std::optional<bool>> watch_directories_file_has_writers(runtime::Runtime& rt,
                                                                               std::string path);

// The media type of the path's lower-cased extension (the whole file name when it has no '.').
std::optional<common::MediaType> watch_directories_extension_media_type(
    std::string_view path, const WatchScanOptions& options);
bool watch_directories_matches_media_types(std::string_view path, const WatchScanOptions& options);
// True when `depth` is unlimited, or when `path` lies under `root` at most the limit deep.
bool watch_directories_within_depth(std::string_view root, std::string_view path,
                                    const usersettings::DropDirectoriesDepth& depth);
// The number of components of `path` after `root`'s; nothing when it is not under `root`.
std::optional<std::size_t> watch_directories_relative_depth(std::string_view root,
                                                            std::string_view path);

}  // namespace tw::features::watchdirectories
