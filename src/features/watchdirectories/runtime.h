// What the watch-folder runtime knows, in one record behind one lock: the live watcher, the
// folders it watches, every file and folder known to exist below them (so that files present
// before a (re)load, or only renamed, are never handed over as new), the identities of files
// that disappeared with the time they did, and the paths waiting to settle.
//
// Paths are compared and hashed component by component ("/a//b/" is "/a/b"), letter case kept.
// The lock is held only for short sections that never wait; the watcher's callback never takes
// it, so dropping the old watcher (which joins its thread) under the lock cannot deadlock.
//
//   std::lock_guard lock(runtime->mutex);
//   watch_directories_record_file(runtime->state, identity, "/w/in/a.mp4");
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "features/watchdirectories/scan.h"
#include "platform/fswatch/watcher.h"
#include "zodovud/path/components.h"

namespace tw::features::watchdirectories {

using MonotonicInstant = std::chrono::steady_clock::time_point;

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const {
    return (std::hash<std::uint64_t>()(id.volume_serial_number) * 31u ^
            std::hash<std::uint64_t>()(id.file_index)) *
               31u ^
           std::hash<std::uint64_t>()(id.birth);
  }
};

template <class T>
using PathMap = std::unordered_map<std::string, T, zodovud::path::PathComponentsHash,
                                   zodovud::path::PathComponentsEqual>;
using PathSet = std::unordered_set<std::string, zodovud::path::PathComponentsHash,
                                   zodovud::path::PathComponentsEqual>;

// A path waiting to settle: the fingerprint the last look saw and when, and whether the watcher
// saw it written since the last close of a writer (the settle test's word on writers where the
// file system cannot answer it).
struct PendingPath {
  std::optional<FileFingerprint> last_fingerprint;
  std::optional<std::chrono::steady_clock::time_point> looked_at;
  bool written = false;
};

// A watched file handed over whose job has not ended: the media file's id, the identity the file
// had, and whether a job for it was seen (a job gone after that was removed).
struct HandedOverFile {
  std::string file_id;
  std::optional<FileIdentity> identity;
  bool job_seen = false;
};

struct RuntimeState {
  std::unique_ptr<platform::fswatch::Watcher> watcher;
  std::vector<std::string> watched_directories;
  PathMap<std::optional<FileIdentity>> files_by_path;
  std::unordered_map<FileIdentity, std::string, FileIdentityHash> paths_by_file_identity;
  std::unordered_map<FileIdentity, MonotonicInstant, FileIdentityHash> removed_file_identities;
  PathSet known_directories;
  PathMap<PendingPath> pending_paths;
  // Paths that could not be looked at (a link loop, an unreadable entry, a name that is not
  // UTF-8), reported once; an event for one looks at it again.
  PathSet set_aside;
  // The final outputs the engine announced below a watched folder, not yet seen there.
  PathSet own_outputs;
  // Kept in the watch-folder store as well, so that a crash or a quit loses none.
  PathMap<HandedOverFile> handed_over;
  bool started = false;
  bool settle_running = false;
  // A writer closed a pending file: the settle task looks at once rather than at its next turn.
  bool settle_poked = false;
  bool following = false;
  // The files handed over by the previous run and not done were handed over again.
  bool resumed = false;
};

struct LockedRuntimeState {
  std::mutex mutex;
  RuntimeState state;
};

// The caller holds the lock. A path recorded before loses its old reverse entry only while that
// entry still points at it; a recorded identity no longer counts as removed.
void watch_directories_record_file(RuntimeState& state, std::optional<FileIdentity> identity,
                                   const std::string& path);

// The caller holds the lock. Forgets the file or folder at `path`, a folder with everything known
// below it; a file's identity is remembered as removed at `now`. Pending paths stay.
void watch_directories_forget_path_locked(RuntimeState& state, const std::string& path,
                                          MonotonicInstant now);

// Among `watched`, the one that contains `path` with the most components (the later one of
// equal ones); none outside every watched folder.
std::optional<std::string> deepest_watched_directory(const std::vector<std::string>& watched,
                                                     std::string_view path);

// Creations other than create/other and renames other than rename-from: the names that appear.
bool watch_directories_event_kind_kept(const platform::fswatch::EventKind& kind);

}  // namespace tw::features::watchdirectories
