// The file-system watcher: inotify on one descriptor, read by a thread of its own
// ("tarnwhistle-fs-watcher") that hands every event and error to one callback.
//
// A recursive watch covers every sub-directory, never following links below the watched path,
// and watches each directory created or moved in later; the entries such a directory already
// holds when its watch is added are reported as created, so a file made in a fresh `mkdir -p`
// chain is not lost while the chain is being watched. A directory moved out loses its watches.
// Event paths are the watched text as given, "/" and the names below it.
//
// A watched root folder removed or moved away is reported once as a removed folder; the nearest
// folder above it that exists is then watched for its name, and as soon as the root is a folder
// again it is watched again as before and reported as a created folder (what it holds then is
// not reported).
//
// Dropping the watcher wakes its thread, joins it and closes both descriptors; no callback runs
// after that. Each watcher keeps its own watch table, so a reload can run a new one beside the
// old.
//
//   auto w = watcher_new([tx](Result<WatchEvent> e) { tx.send(std::move(e)); });
//   if (w) TW_TRY((*w)->watch("/home/u/In", true));
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/fswatch/decode.h"
#include "utils/error.h"

namespace tw::platform::fswatch {

inline constexpr char kWatcherThreadName[] = "tarnwhistle-fs-watcher";

// Runs on the watcher's thread.
using WatchCallback = std::function<void(Result<WatchEvent>)>;

class Watcher {
 public:
  virtual ~Watcher() = default;
  // Fails on a missing path with the OS error ("No such file or directory (os error 2)"), and on
  // a path that is neither a regular file nor a directory ("fs-watcher-unsupported-path
  // path={}").
  virtual Result<void> watch(const std::string& path, bool recursive) = 0;
};

// How a feature gets its watchers, so that its tests can hand it a fake.
class WatcherFactory {
 public:
  virtual ~WatcherFactory() = default;
  virtual Result<std::unique_ptr<Watcher>> create(WatchCallback callback) = 0;
};

// "fs-watcher-init-error" around the OS error when a descriptor cannot be had.
Result<std::unique_ptr<Watcher>> watcher_new(WatchCallback callback);

class InotifyWatcherFactory final : public WatcherFactory {
 public:
  Result<std::unique_ptr<Watcher>> create(WatchCallback callback) override {
    return watcher_new(std::move(callback));
  }
};

}  // namespace tw::platform::fswatch
