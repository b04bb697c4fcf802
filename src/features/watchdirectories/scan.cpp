/*
 * Walks a directory tree with an explicit stack, handing the blocking pool one directory at a time
 * and waiting for it before taking the next. Each listed entry is classified, filtered by name and
 * depth and, if it passes, fingerprinted; found directories come back to the walk, which decides
 * which of them to list. The single-entry coroutines run the same blocking helpers, so they agree
 * with the scan on what counts as a file. Absence travels as a value through these helpers, while
 * other errors end the scan. The options are loaded beforehand and only read here.
 */
#include "features/watchdirectories/scan.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "features/mediapresets/file_names.h"
#include "features/remote_config_manifest/manifest_store.h"
#include "utils/debug_text.h"
#include "utils/utf8.h"
#include "zodovud/path/components.h"
#include "zodovud/path/fs.h"

namespace tw::features::watchdirectories {
namespace {

namespace blocking = zodovud::path::blocking;
using zodovud::path::kBackgroundTaskFailed;

// Absence is never an error here: a path component that turned into a file is as gone as a
// removed entry.
bool is_absent(const Error& e) {
  // Other codes, such as EACCES or ELOOP, remain errors: they do not show that the entry is gone.
  return e.os_errno() == ENOENT || e.os_errno() == ENOTDIR;
}

std::chrono::system_clock::time_point write_time(const struct timespec& ts) {
  // The clock's tick is implementation-defined, so the cast is needed; with a nanosecond tick it
  // loses nothing.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

Result<WatchEntryKind> classify_now(const std::string& path) {
  auto own = blocking::lstat_path(path);
  if (!own) {
    if (is_absent(own.error())) return WatchEntryKind::Vanished;
    return fail(
        std::move(own).error().context("watch-directories-metadata-error path=" + excerpt(path)));
  }
  // `lstat` describes the link itself, so only a real directory gets this answer. The walk keeps
  // no set of visited directories and relies on this to end when a link points back up the tree.
  if (S_ISDIR(own->st_mode)) return WatchEntryKind::Directory;
  if (S_ISREG(own->st_mode)) return WatchEntryKind::File;
  if (!S_ISLNK(own->st_mode)) return WatchEntryKind::Other;
  auto target = blocking::stat_path(path);
  if (!target) {
    // A dangling link counts as vanished, although the link itself still exists.
    if (is_absent(target.error())) return WatchEntryKind::Vanished;
    return fail(std::move(target).error().context("watch-directories-symlink-target-error path=" +
                                                  excerpt(path)));
  }
  // A link to a directory ends here as Other, as does a link to a FIFO or a device.
  return S_ISREG(target->st_mode) ? WatchEntryKind::File : WatchEntryKind::Other;
}

Result<std::optional<FileFingerprint>> fingerprint_now(const std::string& path) {
  auto st = blocking::stat_path(path);
  if (!st) {
    // The file can disappear between its classification and this call, so absence is an empty
    // value inside a successful result.
    if (is_absent(st.error())) return std::optional<FileFingerprint>();
    return fail(std::move(st).error().context("watch-directories-file-metadata-error path=" +
                                              excerpt(path)));
  }
  FileFingerprint fp;
  fp.size = static_cast<std::uint64_t>(st->st_size);
  fp.modified = write_time(st->st_mtim);
  // `stat` resolves every link of the path, so the file it describes is the one the canonical
  // path names: its device and inode are the identity without a second walk of the path.
  fp.identity =
      FileIdentity{static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino),
                   watch_directories_birth_time(path)};
  return fp;
}

// What one entry of a listing adds to the scan: a directory to list, a file to keep, or nothing.
struct EntryLook {
  WatchEntryKind kind = WatchEntryKind::Other;
  // Set only for a file that passed the filters and still existed when fingerprinted; `kind` stays
  // File even when this is empty.
  std::optional<ScannedFile> file;
};

Result<EntryLook> look_at_entry(const std::string& root, const std::string& path,
                                const WatchScanOptions& options) {
  EntryLook look{.kind = TW_TRY(classify_now(path))};
  if (look.kind != WatchEntryKind::File) return look;
  // These checks need only the strings, so they come before the `stat` of the fingerprint. UTF-8
  // is checked on the whole path and for files only: a directory with an invalid name is still
  // listed, but no file below it passes.
  if (!is_valid_utf8(path) || !watch_directories_matches_media_types(path, options) ||
      !watch_directories_within_depth(root, path, options.depth)) {
    return look;
  }
  auto fp = TW_TRY(fingerprint_now(path));
  if (fp) look.file = ScannedFile{fp->identity, path};
  return look;
}

std::string join(const std::string& dir, const std::string& name) {
  // A root of "/" gives "/a" and not "//a".
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// Tells whether to list a directory, given that its entries lie one level deeper; hence the strict
// comparison here against `<=` for files. With limit 1, "sub" has depth 1 and is not listed, since
// its files would have depth 2. A directory outside `root` is not listed under a limit.
bool descend(const std::string& root, const std::string& dir,
             const usersettings::DropDirectoriesDepth& depth) {
  const auto* limited = std::get_if<usersettings::DropDirectoriesLimited>(&depth);
  if (!limited) return true;
  const auto d = watch_directories_relative_depth(root, dir);
  return d && *d < limited->depth;
}

// One directory of a scan: its listing, then each entry classified and, for a file that passes
// the filters, fingerprinted, one at a time in listing order. The whole directory is one pool
// call: a round trip to the pool costs far more than the reads of an entry.
struct DirectoryRead {
  std::vector<ScannedFile> files;
  std::vector<std::string> directories;
};

Result<std::optional<DirectoryRead>> read_directory(const std::string& root,
                                                    const std::string& current,
                                                    const WatchScanOptions& options) {
  bool opened = false;
  auto names = blocking::list_names(current, opened);
  if (!names) {
    // Only a directory that was gone before it could be opened is skipped. Once it is open, even
    // an absence code is reported, as part of the listing may be lost.
    if (!opened && is_absent(names.error())) return std::optional<DirectoryRead>();
    return fail(
        std::move(names).error().context((opened ? "watch-directories-read-dir-entry-error path="
                                                 : "watch-directories-read-dir-error path=") +
                                         excerpt(current)));
  }
  DirectoryRead read;
  for (const auto& name : *names) {
    std::string path = join(current, name);
    // An error on one entry abandons the whole directory, including the entries already collected.
    auto look = TW_TRY(look_at_entry(root, path, options));
    if (look.kind == WatchEntryKind::Directory) {
      read.directories.push_back(std::move(path));
    } else if (look.file) {
      read.files.push_back(std::move(*look.file));
    }
  }
  return read;
}

}  // namespace

std::uint64_t watch_directories_birth_time(const std::string& path) {
  struct statx stx {};
  // Flags of 0 follow links, as `stat` does. The call can succeed without a birth time, so the
  // returned mask must be checked before the field is read.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx) != 0 ||
      (stx.stx_mask & STATX_BTIME) == 0)
    return 0;
  // 1 s and 5 ns give 1'000'000'005.
  return static_cast<std::uint64_t>(stx.stx_btime.tv_sec) * 1'000'000'000u + stx.stx_btime.tv_nsec;
}

boost::asio::awaitable<Result<WatchScanOptions>> watch_directories_load_scan_options(
    usersettings::storage::Storage settings) {
  WatchScanOptions options;
  options.depth = co_await usersettings::storage::usersettings_get_drop_directories_depth(settings);
  const auto types =
      co_await usersettings::storage::usersettings_get_drop_directories_media_types(settings);
  options.media_types.insert(types.begin(), types.end());
  auto mapping = co_await remote_config_manifest::remote_config_manifest_get_media_types_mapping(
      settings.manifest());
  if (!mapping) co_return fail(std::move(mapping).error());
  options.extension_media_types = std::move(*mapping);
  co_return options;
}

boost::asio::awaitable<Result<DirectoryScanResult>> watch_directories_scan_directory(
    runtime::Runtime& rt, std::string root, std::string start, WatchScanOptions options) {
  DirectoryScanResult found;
  // Added before any listing, so the start is reported even when it turns out to be gone.
  found.directories.push_back(start);
  std::vector<std::string> stack{start};
  while (!stack.empty()) {
    // Taking the newest entry makes the walk depth-first: the last sub-directory of a listing is
    // read next.
    const std::string current = std::move(stack.back());
    stack.pop_back();
    // The captures are references into this coroutine's frame, which must outlive the pool call;
    // awaiting it at once ensures that.
    auto work = [&root, &current, &options] { return read_directory(root, current, options); };
    auto read = co_await runtime::run_blocking(rt.blocking_executor(), work, kBackgroundTaskFailed);
    if (!read) co_return fail(std::move(read).error());
    // The vanished directory stays in `found.directories` but adds nothing else.
    if (!*read) continue;
    for (auto& file : (*read)->files)
      found.files.push_back(std::move(file));
    for (auto& dir : (*read)->directories) {
      // Copied first, because the next line may move the string onto the stack. Directories beyond
      // the limit are thus reported too, just not listed.
      found.directories.push_back(dir);
      if (descend(root, dir, options.depth)) stack.push_back(std::move(dir));
    }
  }
  co_return found;
}

boost::asio::awaitable<Result<WatchEntryKind>> watch_directories_classify_entry(
    runtime::Runtime& rt, std::string path) {
  auto work = [&path] { return classify_now(path); };
  co_return co_await runtime::run_blocking(rt.blocking_executor(), work, kBackgroundTaskFailed);
}

boost::asio::awaitable<Result<std::optional<FileFingerprint>>> watch_directories_file_fingerprint(
    runtime::Runtime& rt, std::string path) {
  auto work = [&path] { return fingerprint_now(path); };
  co_return co_await runtime::run_blocking(rt.blocking_executor(), work, kBackgroundTaskFailed);
}

boost::asio::awaitable<std::optional<bool>> watch_directories_file_has_writers(runtime::Runtime& rt,
                                                                               std::string path) {
  auto work = [&path]() -> Result<std::optional<bool>> {
    // Non-blocking: a link's target that turned into a FIFO must not hold the pool.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // A failed open says nothing about writers, so the answer stays empty.
    if (fd < 0) return std::optional<bool>();
    std::optional<bool> writers;
    // The kernel grants a read lease only on a descriptor opened read-only, which the open flags
    // above provide.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      writers = false;
      (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN) {
      // Only EAGAIN means a conflicting open; other errors leave `writers` empty.
      writers = true;
    }
    ::close(fd);
    return writers;
  };
  auto answer = co_await runtime::run_blocking(rt.blocking_executor(), work, kBackgroundTaskFailed);
  // A failure of the pool call also becomes "unknown" and is not passed on as an error.
  co_return answer ? *answer : std::nullopt;
}

std::optional<common::MediaType> watch_directories_extension_media_type(
    std::string_view path, const WatchScanOptions& options) {
  const auto extension = mediapresets::file_name_extension_text(path);
  if (!extension) return std::nullopt;
  // The mapping's keys are lower-case, so "CLIP.MP4" has to be looked up as "mp4".
  const auto it = options.extension_media_types.find(ascii_lowered(*extension));
  if (it == options.extension_media_types.end()) return std::nullopt;
  return it->second;
}

bool watch_directories_matches_media_types(std::string_view path, const WatchScanOptions& options) {
  const auto type = watch_directories_extension_media_type(path, options);
  // An empty `media_types` therefore lets no file through.
  return type && options.media_types.contains(*type);
}

bool watch_directories_within_depth(std::string_view root, std::string_view path,
                                    const usersettings::DropDirectoriesDepth& depth) {
  const auto* limited = std::get_if<usersettings::DropDirectoriesLimited>(&depth);
  // Without a limit the path is not compared with `root` at all, so one outside it passes too.
  if (!limited) return true;
  const auto d = watch_directories_relative_depth(root, path);
  // With limit 1, "/a/b" under "/a" has depth 1 and passes, "/a/b/c" has depth 2 and does not.
  // Limit 0 leaves only the root itself.
  return d && *d <= limited->depth;
}

std::optional<std::size_t> watch_directories_relative_depth(std::string_view root,
                                                            std::string_view path) {
  return zodovud::path::path_relative_depth(root, path);
}

}  // namespace tw::features::watchdirectories
