/*
 * Runs the storage cache against real files under a temporary XDG root. Some tests go through the
 * command functions, which look up the clearer and the guard in the application; others use
 * `clean`, which passes the fixture's own. File-system failures are injected by step and path, and
 * the last test drives both sides of the guard from a second thread.
 */
#include "features/storagecache/storage_cache.h"

#include "commands/command.h"
#include "lib/runtime/block_on.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_support.h"
#include "zodovud/path/fs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <limits>

#include <unistd.h>

namespace tw::features::storagecache {
namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;

class FakeClearer final : public MediaFilesIdleClearer {
 public:
  // As the handler does: the busy question, then the clean's side of the guard.
  boost::asio::awaitable<Result<StorageCacheCleanGuard::Hold>> media_files_handler_clear_idle_jobs(
      ext::engine::CancelJobReason reason, StorageCacheCleanGuard guard) override {
    // Recorded before the busy answer, so a refused request is counted too.
    reasons.push_back(reason);
    if (busy) co_return fail("media-files-handler-clear-idle-jobs-busy");
    co_return co_await guard.lock_for_clean();
  }
  bool busy = false;
  std::vector<ext::engine::CancelJobReason> reasons;
};

class StorageCacheTest : public ::testing::Test {
 protected:
  StorageCacheTest() {
    // The shell's runtime outlives a single test, so any left from before is cleared before this
    // fixture installs its own.
    shell::reset_async_runtime_for_tests();
    shell::set_async_runtime(rt_);
    shell::Builder b;
    app_ = *b.build(shell::testing::test_context("com.tarnwhistle.cache-test"));
  }
  ~StorageCacheTest() override {
    // The application goes first, then the shell's runtime setting; `rt_` itself is destroyed only
    // after this body.
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt_.executor(), std::move(task));
  }
  // The expected place is spelled out here without the path resolver, so the tests also check
  // where the directories are resolved to. The last part must equal the identifier given to
  // `test_context`.
  fs::path base() const { return xdg_.data() / "com.tarnwhistle.cache-test"; }
  void write(const fs::path& p, std::size_t bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(bytes, 'x');
  }
  Result<std::uint64_t> clean() {
    auto dirs = storage_cache_directories(*app_);
    EXPECT_TRUE(dirs);
    return run(storage_cache_clean(rt_, *dirs, clearer_, guard_));
  }

  // Declared first, so the temporary root is in place before the application is built and goes
  // away after everything else.
  shell::testing::TempXdg xdg_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<FakeClearer> clearer_ = std::make_shared<FakeClearer>();
  StorageCacheCleanGuard guard_;
};

TEST_F(StorageCacheTest, NoDirectoriesCountZeroAndACleanCreatesAllSeven) {
  EXPECT_EQ(run(feature_storagecache_get_total_size_bytes(app_)), 0u);
  // Counting must not create anything, not even the base directory.
  EXPECT_FALSE(fs::exists(base()));
  // No clearer is registered here, so this takes the branch where the clean locks the guard
  // itself.
  EXPECT_EQ(run(feature_storagecache_clean(app_)), 0u);
  // `symlink_status` does not follow links, so a link to a directory would not pass as one.
  for (auto name : kStorageCacheDirectoryNames)
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(base() / name))) << name;
}

TEST_F(StorageCacheTest, CountsFilesAndLinksByTheirOwnLengthAndCleanRemovesLinksNotTargets) {
  const fs::path outside = xdg_.root() / "outside";
  write(outside / "big.bin", 10'000);
  write(base() / "previews-media/a.jpg", 100);
  write(base() / "previews-media/deep/er/b.jpg", 20);
  write(base() / "intermediate-output/c", 3);
  fs::create_directories(base() / "temporary-jsext");
  fs::create_directory_symlink(outside, base() / "temporary-jsext/link");
  const auto link_length = outside.string().size();
  // The files give 100 + 20 + 3 = 123. The link adds the length of the path it holds, and the
  // 10,000 bytes behind it do not count.
  EXPECT_EQ(run(feature_storagecache_get_total_size_bytes(app_)), 123u + link_length);

  EXPECT_EQ(clean(), 0u);
  EXPECT_EQ(clearer_->reasons.size(), 1u);
  EXPECT_EQ(clearer_->reasons[0].reason, "storage-cache-clean");
  EXPECT_TRUE(clearer_->reasons[0].causes.empty());
  EXPECT_FALSE(clearer_->reasons[0].error.has_value());
  // Asks about the link itself; a plain `exists` would answer for its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(base() / "temporary-jsext/link")));
  EXPECT_TRUE(fs::is_empty(base() / "previews-media"));
  EXPECT_EQ(fs::file_size(outside / "big.bin"), 10'000u);
}

TEST_F(StorageCacheTest, ACacheDirectoryThatIsALinkIsReplacedNotEmptiedThrough) {
  const fs::path elsewhere = xdg_.root() / "elsewhere";
  write(elsewhere / "precious", 7);
  fs::create_directories(base());
  fs::create_directory_symlink(elsewhere, base() / "thumbnails-gif-player");
  // The link is the only entry present, so the total is its own length, without the 7 bytes of the
  // file behind it.
  EXPECT_EQ(run(feature_storagecache_get_total_size_bytes(app_)), elsewhere.string().size());
  EXPECT_EQ(clean(), 0u);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(base() / "thumbnails-gif-player")));
  EXPECT_TRUE(fs::exists(elsewhere / "precious"));
}

TEST_F(StorageCacheTest, WhileAJobRunsTheCleanIsRefusedAndTouchesNothing) {
  write(base() / "previews-media/keep.jpg", 5);
  clearer_->busy = true;
  // Registered under the interface, the type by which the command looks it up.
  app_->manage(std::shared_ptr<MediaFilesIdleClearer>(clearer_));
  auto r = run(feature_storagecache_clean(app_));
  ASSERT_FALSE(r);
  EXPECT_EQ(commands::command_error_text(r.error()),
            "storage-cache-clean-clear-media-files\n\nCaused by:\n    "
            "media-files-handler-clear-idle-jobs-busy");
  EXPECT_TRUE(fs::exists(base() / "previews-media/keep.jpg"));
  // A clean creates missing directories, so this one's absence shows that the refusal came before
  // any directory was handled.
  EXPECT_FALSE(fs::exists(base() / "thumbnails-video-trimmer"));
}

TEST_F(StorageCacheTest, FileSystemFailuresNameTheirStepAndPath) {
  const fs::path file = base() / "previews-media/locked.jpg";
  write(file, 5);
  // The order in which a directory is listed is not fixed, so no check depends on whether this
  // second file survives the failed clean.
  write(base() / "previews-media/other.jpg", 5);
  {
    // The callback returns the errno to inject, or 0 to let the step through, and applies until
    // the end of this block.
    zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view p) {
      return step == "unlink" && p == file.string() ? EACCES : 0;
    });
    auto r = clean();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{"storage-cache-remove-file-error path=" + file.string(),
                                        Error::os(EACCES).message()}));
    // The file must survive this block, because the next one needs an lstat of it to fail.
    EXPECT_TRUE(fs::exists(file));
  }
  {
    zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view p) {
      return step == "lstat" && p == file.string() ? EACCES : 0;
    });
    auto count = run(feature_storagecache_get_total_size_bytes(app_));
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(),
              "calculate-dir-size-symlink-metadata-error path=" + file.string());
    auto r = clean();
    ASSERT_FALSE(r);
    // The clean fails at its own lstat of the entry and never gets to the recount, hence a
    // different key from the one above for the same fault.
    EXPECT_EQ(r.error().message(), "storage-cache-symlink-metadata-error path=" + file.string());
  }
  {
    const fs::path dir = base() / "previews-media";
    zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view p) {
      // The fault is asked for before the first entry is read, so the clean fails with no names in
      // hand and removes nothing from this directory.
      return step == "readdir" && p == dir.string() ? EIO : 0;
    });
    auto count = run(feature_storagecache_get_total_size_bytes(app_));
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(),
              "calculate-dir-size-read-dir-entry-error path=" + dir.string());
    auto r = clean();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "storage-cache-read-dir-entry-error path=" + dir.string());
  }
}

TEST(StorageCacheSizeTest, SumsNeverWrap) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // The largest sum that fits is accepted; one more is the first to fail.
  EXPECT_EQ(checked_add(max - 1, 1, "k"), max);
  auto r = checked_add(max, 1, "storage-cache-total-size-overflow");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"storage-cache-total-size-overflow"}));
}

TEST_F(StorageCacheTest, ACleanWaitsForAStartingJobAndAJobStartWaitsForTheClean) {
  // The optional lets the test end the hold at a chosen moment with `reset`, since a `Hold` cannot
  // be assigned to.
  auto job = std::make_shared<std::optional<StorageCacheCleanGuard::Hold>>(
      run(guard_.lock_for_job_start()));
  auto dirs = *storage_cache_directories(*app_);
  // `run` blocks its thread, so the clean gets a thread of its own while the test keeps the job's
  // hold.
  auto cleaning = std::async(std::launch::async,
                             [&] { return run(storage_cache_clean(rt_, dirs, clearer_, guard_)); });
  // Still unfinished after 100 ms means the clean is waiting for the shared side to be given back.
  EXPECT_EQ(cleaning.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The handler's clear comes first and takes the clean's side itself, before the handler lets
  // go of its processing lock; the clean never waits for that lock while holding the guard.
  EXPECT_EQ(clearer_->reasons.size(), 1u);
  job->reset();
  // Getting the result also makes sure that the first clean has released the guard before the
  // second half begins.
  EXPECT_EQ(cleaning.get(), 0u);

  // The other way round: a clean in progress holds a job start back.
  auto clean_hold =
      std::make_shared<std::optional<StorageCacheCleanGuard::Hold>>(run(guard_.lock_for_clean()));
  EXPECT_TRUE(guard_.clean_running());
  auto starting = std::async(std::launch::async, [&] { return run(guard_.lock_for_job_start()); });
  EXPECT_EQ(starting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  clean_hold->reset();
  auto started = starting.get();
  // `started` still holds the shared side here, which does not count as a running clean.
  EXPECT_FALSE(guard_.clean_running());
}

}  // namespace
}  // namespace tw::features::storagecache
