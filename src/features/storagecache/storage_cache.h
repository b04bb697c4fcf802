// The storage cache: seven directories of disposable files, and the two commands of the settings
// window that count and empty them.
//
// The directories ("previews-media", ..., "macos-temporary-items-pasted") lie under the
// application-cache base. Counting walks each tree with an explicit stack, reading metadata
// without following links: a link adds its own length and is never entered; entries that vanish
// meanwhile are skipped; every addition is checked for overflow. Cleaning first asks the
// media-file handler to clear its idle files (refused while a job is pending or running), which
// hands back the clean's side of the guard below, then empties each directory, creating a missing
// one, and answers the total counted afresh. Inside a directory a real directory is removed with
// its contents, links inside being removed as links, and anything else as a single file, so a
// link's target is never touched. A cache directory that is itself a link is never listed or
// emptied through: the link is removed and a real directory made in its place. While a clean runs
// it holds the exclusive side of the `StorageCacheCleanGuard`, on which the job starter takes the
// shared side, so that no job starts between the busy check and the end of the clean.
//
//   auto dirs = TW_TRY(storage_cache_directories(app));
//   auto bytes = co_await storage_cache_total_size_bytes(rt, dirs);
//   auto after = co_await storage_cache_clean(rt, dirs, clearer, guard);   // 0
#pragma once

#include "features/ext/engine/job_records.h"
#include "lib/runtime/runtime.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform::shell {
class App;
}

namespace tw::features::storagecache {

inline constexpr std::array<std::string_view, 7> kStorageCacheDirectoryNames = {
    "previews-media",
    "thumbnails-video-trimmer",
    "thumbnails-gif-player",
    "temporary-jsext",
    "intermediate-output",
    "macos-temporary-items-screencaptureui",
    "macos-temporary-items-pasted"};

inline constexpr std::string_view kStorageCacheCleanReason = "storage-cache-clean";

// Cleans against job starts: a clean holds the exclusive side for its whole run, a job start the
// shared side while it registers its job. Waiters are served in arrival order. Copies share one
// lock.
class StorageCacheCleanGuard {
 public:
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class StorageCacheCleanGuard;
    struct State;
    Hold(std::shared_ptr<State> state, bool exclusive)
        : state_(std::move(state)), exclusive_(exclusive) {}
    std::shared_ptr<State> state_;
    bool exclusive_ = false;
  };

  StorageCacheCleanGuard();
  // The clean's side.
  boost::asio::awaitable<Hold> lock_for_clean() const;
  // The job starter's side.
  boost::asio::awaitable<Hold> lock_for_job_start() const;
  bool clean_running() const;

 private:
  boost::asio::awaitable<Hold> lock(bool exclusive) const;
  std::shared_ptr<Hold::State> state_;
};

// What cleaning asks of the media-file handler: clear the list of files with no job, or fail
// ("media-files-handler-clear-idle-jobs-busy") while any job is pending or running, and answer
// the clean's side of `guard`. The handler takes that side before it lets go of its own
// processing lock, which a job start holds while it waits for the job starter's side: the clean
// never waits for the handler's lock while it holds the guard, and no job starts between the
// busy check and the end of the clean. The media-file handler implements it and registers
// itself under this type.
class MediaFilesIdleClearer {
 public:
  virtual ~MediaFilesIdleClearer() = default;
  virtual boost::asio::awaitable<Result<StorageCacheCleanGuard::Hold>>
  media_files_handler_clear_idle_jobs(ext::engine::CancelJobReason reason,
                                      StorageCacheCleanGuard guard) = 0;
};

// The seven absolute paths in table order: "resolve-path-error path={name}" over the resolver's
// failure, or "path-to-str-error: path={name}".
Result<std::vector<std::string>> storage_cache_directories(const platform::shell::App& app);

// The byte size of the tree at `root` (0 when it does not exist).
boost::asio::awaitable<Result<std::uint64_t>> calculate_dir_size(runtime::Runtime& rt,
                                                                 std::string root);
boost::asio::awaitable<Result<std::uint64_t>> storage_cache_total_size_bytes(
    runtime::Runtime& rt, std::vector<std::string> directories);
// `clearer` none: no media-file handler is running, so there is nothing to clear.
boost::asio::awaitable<Result<std::uint64_t>> storage_cache_clean(
    runtime::Runtime& rt, std::vector<std::string> directories,
    std::shared_ptr<MediaFilesIdleClearer> clearer, StorageCacheCleanGuard guard);

// a + b, or the error `overflow_key` when the sum passes 2^64 - 1.
Result<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b, std::string_view overflow_key);

// The command bodies: the directories resolved through the application, the clearer and the
// guard taken from its state.
boost::asio::awaitable<Result<std::uint64_t>> feature_storagecache_get_total_size_bytes(
    std::shared_ptr<platform::shell::App> app);
boost::asio::awaitable<Result<std::uint64_t>> feature_storagecache_clean(
    std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::storagecache
