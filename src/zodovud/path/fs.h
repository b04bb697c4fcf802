// The small file-system helpers every feature uses instead of calling the file system directly.
//
// The asynchronous helpers copy their path, run the one file-system call on the run time's
// blocking pool and wrap a failure in one kebab-case context text that names the helper and the
// path ("fs-remove-file-error path=\"/a/b\""); a pool task that ends without an answer fails with
// "background task failed". The synchronous ones run on the caller's thread. On Linux:
// `fs_find_executable` asks for a regular file with an execute bit (there is no PATHEXT);
// `fs_paths_equal` compares canonical paths byte for byte (letter case matters) or the same
// device and inode; `fs_remove_dir_all` walks relative to open directory handles and removes links
// as links, so a directory swapped for a link mid-walk is never entered; `fs_move_to_trash` uses
// the freedesktop.org trash (platform/trash).
//
//   auto exists = co_await fs_exists(rt, "/home/u/.local/share/com.tarnwhistle");
//   if (exists && !*exists) co_await fs_create_dir_all(rt, dir);
//   auto db = fs_join_path_to_string({"databases_sqlite", "stores.db"});  //
//   "databases_sqlite/stores.db"
#pragma once

#include "lib/runtime/runtime.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace tw::zodovud::path {

inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";

// The metadata of a regular file, links followed.
struct FileMetadata {
  std::uint64_t size = 0;
  mode_t mode = 0;
  std::chrono::system_clock::time_point modified;
  std::chrono::system_clock::time_point accessed;
  // Birth time where the file system records it.
  std::optional<std::chrono::system_clock::time_point> created;
};

// True when the item can be reached (links followed); false when the path or one of its parents
// does not exist. Any other failure (access denied, a loop of links) is
// "fs-exists-error path={path}".
boost::asio::awaitable<Result<bool>> fs_exists(runtime::Runtime& rt, std::string path);
// The directory and every missing parent; an existing directory is success.
// "fs-create-dir-error" (no path).
boost::asio::awaitable<Result<void>> fs_create_dir_all(runtime::Runtime& rt, std::string path);
// The directory and everything below it; a link given as the path is removed as a link. A missing
// directory is a failure. "fs-remove-dir-error path={path}".
boost::asio::awaitable<Result<void>> fs_remove_dir_all(runtime::Runtime& rt, std::string path);
// "fs-remove-file-error path={quoted path}"; a missing file is a failure.
boost::asio::awaitable<Result<void>> fs_remove_file(runtime::Runtime& rt,
                                                    std::filesystem::path path);
// A plain replacing rename; a read-only target is replaced like any other, never altered first.
// "fs-rename-error from={from} to={to}".
boost::asio::awaitable<Result<void>> fs_rename(runtime::Runtime& rt, std::string from,
                                               std::string to);
// "fs-metadata-error path={path}" when the metadata cannot be read; the new error
// "path-is-not-a-file path={path}" when the path names anything but a regular file.
boost::asio::awaitable<Result<FileMetadata>> fs_file_metadata(runtime::Runtime& rt,
                                                              std::string path);
// `fs_file_metadata` of each path, in order, read in one blocking task: a batch of thousands of
// files must not wait for a hop to the pool and back per file.
boost::asio::awaitable<std::vector<Result<FileMetadata>>> fs_files_metadata(
    runtime::Runtime& rt, std::vector<std::string> paths);
// The whole file as text: "fs-read-text-error path={path}" over a missing or unreadable file, or
// over "stream did not contain valid UTF-8".
boost::asio::awaitable<Result<std::string>> fs_read_text(runtime::Runtime& rt, std::string path);
// A test, not a search: true when the path names a regular file with an execute bit; the same
// failures as fs_file_metadata.
boost::asio::awaitable<Result<bool>> fs_find_executable(runtime::Runtime& rt, std::string path);

// Never fails: paths that cannot be resolved compare as given (after a lexical clean-up of what
// is missing).
bool fs_paths_equal(std::string_view a, std::string_view b);
// Joins with "/" where needed; an absolute component replaces everything before it.
// "path-to-str-error: paths=[\"a\", \"b\"]" when the result is not valid UTF-8.
Result<std::string> fs_join_path_to_string(const std::vector<std::string>& components);
// Moves the item to the freedesktop.org trash; "trash-delete-error path={path}".
Result<void> fs_move_to_trash(std::string_view path);
// Writes a whole file for the user in one go: into a temporary file beside the target ("." +
// name + ".tarnwhistle-tmp-" + random), flushed to the disk, then renamed over the target. On any
// failure the temporary file is removed and the target is left as it was, so a full disk never
// leaves a fragment in place of an earlier file. Runs on the caller's thread; the OS error comes
// back unwrapped.
Result<void> fs_write_file_atomically(const std::filesystem::path& target, std::string_view text);

// Fault injection for tests: while installed, every file-system step asks the hook first with
// its step name ("stat", "lstat", "mkdir", "unlink", "rmdir", "rename", "opendir", "readdir",
// "open" (also asked by the local server's file service before it opens a file to serve), and for
// the atomic write "create", "write" (before each block) and "fsync") and the path; an answer other
// than 0 fails the step with that errno. Throwing from it faults the pool task. CI runs as root,
// where permission bits deny nothing, so this is how the tests reach access failures. Removing
// the hook waits (a while at most) for the calls into it that are still running.
using FsFaultHook = std::function<int(std::string_view step, std::string_view path)>;
class ScopedFsFault {
 public:
  explicit ScopedFsFault(FsFaultHook hook);
  ~ScopedFsFault();
  ScopedFsFault(const ScopedFsFault&) = delete;
  ScopedFsFault& operator=(const ScopedFsFault&) = delete;
};

// The synchronous steps behind the helpers, for code already running on a blocking thread (the
// storage cache walks with them). Each returns the OS error unwrapped.
namespace blocking {
// 0 when no fault is injected for the step.
int injected_fault(std::string_view step, std::string_view path);
Result<struct stat> stat_path(const std::string& path);
Result<struct stat> lstat_path(const std::string& path);
// What `fs_exists` and `fs_rename` do, on the calling thread.
Result<bool> exists(const std::string& path);
Result<void> rename(const std::string& from, const std::string& to);
// What `fs_file_metadata` answers, on the calling thread.
Result<FileMetadata> file_metadata(const std::string& path);
Result<void> create_dir_all(const std::string& path);
// Removes a directory tree relative to open handles; links inside are removed as links.
Result<void> remove_dir_all(const std::string& path);
Result<void> remove_file(const std::string& path);
// The whole file as bytes (step "open"); a missing file is the OS error ENOENT.
Result<std::string> read_file(const std::string& path);
// The names in a directory, without "." and "..".
Result<std::vector<std::string>> list_names(const std::string& path);
// The same; `opened` tells a listing that could not be opened from one that failed on a later
// entry.
Result<std::vector<std::string>> list_names(const std::string& path, bool& opened);
}  // namespace blocking

}  // namespace tw::zodovud::path
