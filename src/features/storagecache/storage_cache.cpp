/*
 * Adds up and empties a list of cache directories, and keeps cleans and job starts apart with a
 * shared/exclusive lock made for coroutines. The two command functions resolve the directories and
 * pass them to the counting and cleaning coroutines, which run plain blocking functions on the
 * runtime's blocking executor, one directory at a time. The lock's state is shared by the guard's
 * copies, their holds and the suspended requests, and its mutex is never held while a waiter is
 * resumed. A clean obtains the exclusive side, empties every directory and counts again before it
 * lets go.
 */
#include "features/storagecache/storage_cache.h"

#include "platform/shell/path_resolver.h"
#include "platform/shell/shell.h"
#include "utils/utf8.h"
#include "zodovud/path/fs.h"

#include <fmt/format.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <functional>
#include <limits>
#include <optional>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::features::storagecache {
namespace asio = boost::asio;
namespace shell = platform::shell;
namespace blocking = zodovud::path::blocking;

// ---- the guard --------------------------------------------------------------------------------

struct StorageCacheCleanGuard::Hold::State {
  // One suspended `lock` call: the side it asked for and the step that wakes it. `resume` is
  // move-only because it owns the coroutine's completion handler.
  struct Waiter {
    bool exclusive;
    std::move_only_function<void()> resume;
  };
  std::mutex mutex;
  // The mutex guards these fields. `writer` becomes true only at zero readers, and `readers` grows
  // only while `writer` is false, so the two sides are never held together.
  int readers = 0;
  bool writer = false;
  std::deque<Waiter> waiters;

  // Call with the mutex held; the resumptions run after it is released.
  void grant_waiting(std::vector<std::move_only_function<void()>>& out) {
    // Grants from the front and stops at the first waiter that cannot go. With the lock free and
    // shared, shared, exclusive, shared queued, the first two are granted, `readers` becomes 2,
    // and the exclusive one holds back the last.
    while (!waiters.empty() && !writer) {
      auto& next = waiters.front();
      if (next.exclusive) {
        if (readers != 0) return;
        // The side is booked for the waiter before it runs, so a request arriving in between finds
        // it taken. Setting `writer` also ends the loop.
        writer = true;
      } else {
        ++readers;
      }
      out.push_back(std::move(next.resume));
      waiters.pop_front();
    }
  }
};

// Moving the pointer empties `other`, whose destructor then returns at once; the side is released
// exactly once.
StorageCacheCleanGuard::Hold::Hold(Hold&& other) noexcept
    : state_(std::move(other.state_)), exclusive_(other.exclusive_) {}

StorageCacheCleanGuard::Hold::~Hold() {
  if (!state_) return;
  std::vector<std::move_only_function<void()>> resume;
  {
    std::lock_guard lock(state_->mutex);
    if (exclusive_) {
      state_->writer = false;
    } else {
      --state_->readers;
    }
    // Release and grant happen under one lock of the mutex, so no newcomer can slip in ahead of
    // the queue.
    state_->grant_waiting(resume);
  }
  for (auto& r : resume)
    r();
}

StorageCacheCleanGuard::StorageCacheCleanGuard() : state_(std::make_shared<Hold::State>()) {}

asio::awaitable<StorageCacheCleanGuard::Hold> StorageCacheCleanGuard::lock(bool exclusive) const {
  auto state = state_;
  auto initiation = [state, exclusive](auto handler) {
    auto resume = [handler = std::move(handler)]() mutable {
      // The executor is read before the handler is moved away. Posting makes the coroutine
      // continue from its executor's queue and not inside the destructor of the hold that freed
      // the lock.
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, std::move(handler));
    };
    std::unique_lock lock(state->mutex);
    // A non-empty queue blocks shared requests too. With one reader active and a clean waiting, a
    // new job start queues behind the clean; otherwise steady job starts could hold it off
    // forever.
    const bool free =
        state->waiters.empty() && !state->writer && (!exclusive || state->readers == 0);
    if (!free) {
      state->waiters.push_back({exclusive, std::move(resume)});
      return;
    }
    if (exclusive) {
      state->writer = true;
    } else {
      ++state->readers;
    }
    lock.unlock();
    resume();
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                        asio::use_awaitable);
  // The side was booked before the resumption, at once or by `grant_waiting`. The hold only
  // records which side to give back, so `exclusive` must be the value that was requested.
  co_return Hold(std::move(state), exclusive);
}

asio::awaitable<StorageCacheCleanGuard::Hold> StorageCacheCleanGuard::lock_for_clean() const {
  return lock(true);
}
asio::awaitable<StorageCacheCleanGuard::Hold> StorageCacheCleanGuard::lock_for_job_start() const {
  return lock(false);
}
bool StorageCacheCleanGuard::clean_running() const {
  std::lock_guard lock(state_->mutex);
  // This is a snapshot: the answer can be out of date as soon as the mutex is released.
  return state_->writer;
}

// ---- directories and sizes ----------------------------------------------------------------------

namespace {

bool is_not_found(int err) {
  // ENOTDIR counts as well, since a path whose parent has turned into a file no longer names
  // anything.
  return err == ENOENT || err == ENOTDIR;
}

std::string with_path(std::string_view key, const std::string& path) {
  // File names are bytes and need not be valid UTF-8, while the error text must be.
  return fmt::format("{}{}", key, utf8_lossy(path));
}

Result<std::vector<std::string>> names_in(const std::string& dir, std::string_view open_key,
                                          std::string_view entry_key) {
  if (int err = blocking::injected_fault("opendir", dir)) {
    return fail(Error::os(err).context(with_path(open_key, dir)));
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(Error::last_os().context(with_path(open_key, dir)));
  // Closes the directory on every return below, failures included.
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  std::vector<std::string> names;
  for (;;) {
    if (int err = blocking::injected_fault("readdir", dir)) {
      return fail(Error::os(err).context(with_path(entry_key, dir)));
    }
    // `readdir` returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return fail(Error::last_os().context(with_path(entry_key, dir)));
      return names;
    }
    const std::string_view name = e->d_name;
    // Following "." or ".." would send the size walk round in circles or up out of the tree.
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

Result<std::uint64_t> dir_size_blocking(const std::string& root) {
  std::uint64_t size = 0;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    const std::string path = std::move(stack.back());
    stack.pop_back();
    auto st = blocking::lstat_path(path);
    if (!st) {
      // This also makes a missing root count as 0. Any other failure ends the walk without a
      // partial size.
      if (is_not_found(st.error().os_errno())) continue;
      return fail(std::move(st).error().context(
          with_path("calculate-dir-size-symlink-metadata-error path=", path)));
    }
    if (S_ISDIR(st->st_mode)) {
      // The names are read completely and the directory closed before the walk goes on, so only
      // one directory is open at a time however deep the tree is. A directory's own length is not
      // added: files of 100 and 20 bytes at different depths give 120.
      auto names = TW_TRY(names_in(path, "calculate-dir-size-read-dir-error path=",
                                   "calculate-dir-size-read-dir-entry-error path="));
      for (auto& n : names)
        stack.push_back(path + "/" + n);
      continue;
    }
    size = TW_TRY(checked_add(size, static_cast<std::uint64_t>(st->st_size),
                              "storage-cache-directory-size-overflow"));
  }
  return size;
}

// Empties one cache directory; a link in its place is replaced by a real directory first.
Result<void> empty_directory_blocking(const std::string& dir) {
  // A failed lstat, as for a directory that does not exist yet, falls through to the creation
  // below.
  if (auto st = blocking::lstat_path(dir); st && S_ISLNK(st->st_mode)) {
    if (auto removed = blocking::remove_file(dir);
        !removed && !is_not_found(removed.error().os_errno())) {
      return fail(std::move(removed).error().context(
          with_path("storage-cache-remove-file-error path=", dir)));
    }
  }
  if (auto made = blocking::create_dir_all(dir); !made) {
    return fail(std::move(made).error().context("fs-create-dir-error"));
  }
  auto names = TW_TRY(names_in(
      dir, "storage-cache-read-dir-error path=", "storage-cache-read-dir-entry-error path="));
  // Works from a finished list, so removals do not disturb the directory reading. The first
  // failure stops the loop, and entries removed before it stay removed.
  for (const auto& name : names) {
    const std::string entry = dir + "/" + name;
    auto st = blocking::lstat_path(entry);
    if (!st) {
      if (is_not_found(st.error().os_errno())) continue;
      return fail(std::move(st).error().context(
          with_path("storage-cache-symlink-metadata-error path=", entry)));
    }
    const bool real_dir = S_ISDIR(st->st_mode);
    auto removed = real_dir ? blocking::remove_dir_all(entry) : blocking::remove_file(entry);
    if (!removed && !is_not_found(removed.error().os_errno())) {
      return fail(std::move(removed).error().context(
          with_path(real_dir ? "storage-cache-remove-dir-error path="
                             : "storage-cache-remove-file-error path=",
                    entry)));
    }
  }
  return {};
}

}  // namespace

Result<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b, std::string_view overflow_key) {
  // Comparing with the room left avoids the wrap that testing a + b would hit. With a = 2^64 - 2
  // the room is 1: b = 1 passes and b = 2 fails.
  if (b > std::numeric_limits<std::uint64_t>::max() - a) return fail(std::string(overflow_key));
  return a + b;
}

Result<std::vector<std::string>> storage_cache_directories(const shell::App& app) {
  std::vector<std::string> out;
  for (const auto name : kStorageCacheDirectoryNames) {
    out.push_back(TW_TRY(
        shell::resolve_path_to_string(app, std::string(name), shell::BaseDirectory::kAppCache)));
  }
  return out;
}

asio::awaitable<Result<std::uint64_t>> calculate_dir_size(runtime::Runtime& rt, std::string root) {
  // The lambda borrows `root` from this coroutine's frame, which stays alive until the awaited
  // work is done.
  co_return co_await runtime::run_blocking(
      rt.blocking_executor(), [&root] { return dir_size_blocking(root); },
      zodovud::path::kBackgroundTaskFailed);
}

asio::awaitable<Result<std::uint64_t>> storage_cache_total_size_bytes(
    runtime::Runtime& rt, std::vector<std::string> directories) {
  std::uint64_t total = 0;
  for (auto& dir : directories) {
    TW_CO_ASSIGN_OR_RETURN(const std::uint64_t size, co_await calculate_dir_size(rt, dir));
    TW_CO_ASSIGN_OR_RETURN(total, checked_add(total, size, "storage-cache-total-size-overflow"));
  }
  co_return total;
}

asio::awaitable<Result<std::uint64_t>> storage_cache_clean(
    runtime::Runtime& rt, std::vector<std::string> directories,
    std::shared_ptr<MediaFilesIdleClearer> clearer, StorageCacheCleanGuard guard) {
  // Held to the end: a job that starts now waits until the cache is emptied. With a handler, its
  // clear takes it, so that no job starts between its busy check and the hold.
  std::optional<StorageCacheCleanGuard::Hold> hold;
  if (clearer) {
    ext::engine::CancelJobReason reason{std::string(kStorageCacheCleanReason), std::nullopt, {}};
    auto cleared = co_await clearer->media_files_handler_clear_idle_jobs(std::move(reason), guard);
    if (!cleared)
      co_return std::unexpected(
          std::move(cleared).error().context("storage-cache-clean-clear-media-files"));
    // The clearer's hold already is the exclusive side. Asking the guard for it again here would
    // wait for ourselves without end.
    hold.emplace(std::move(*cleared));
  } else {
    hold.emplace(co_await guard.lock_for_clean());
  }
  // The first failure ends the clean: directories before it are already emptied, those after it
  // are untouched, and `hold` is released on return.
  for (auto& dir : directories) {
    TW_CO_RETURN_IF_ERROR(co_await runtime::run_blocking(
        rt.blocking_executor(), [&dir] { return empty_directory_blocking(dir); },
        zodovud::path::kBackgroundTaskFailed));
  }
  // Awaited here so that `hold` still exists during the recount, and no job holding the shared
  // side can add files meanwhile.
  co_return co_await storage_cache_total_size_bytes(rt, std::move(directories));
}

asio::awaitable<Result<std::uint64_t>> feature_storagecache_get_total_size_bytes(
    std::shared_ptr<shell::App> app) {
  TW_CO_ASSIGN_OR_RETURN(auto dirs, storage_cache_directories(*app));
  co_return co_await storage_cache_total_size_bytes(shell::async_runtime(), std::move(dirs));
}

asio::awaitable<Result<std::uint64_t>> feature_storagecache_clean(std::shared_ptr<shell::App> app) {
  // Both are registered by the services that own them; until the media-file handler exists there
  // are no files to clear and no job that could start.
  auto clearer = app->try_state<MediaFilesIdleClearer>();
  auto registered_guard = app->try_state<StorageCacheCleanGuard>();
  // A copy of the registered guard shares its lock with the job starter. The fallback is a fresh
  // lock known only to this call, so it is free at once.
  const StorageCacheCleanGuard guard =
      registered_guard ? *registered_guard : StorageCacheCleanGuard();
  // Resolved before the clear step: a clean that cannot reach its directories leaves the
  // media-file list alone.
  TW_CO_ASSIGN_OR_RETURN(auto dirs, storage_cache_directories(*app));
  co_return co_await storage_cache_clean(shell::async_runtime(), std::move(dirs), clearer, guard);
}

}  // namespace tw::features::storagecache
