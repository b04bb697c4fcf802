// Test support for the watch-folder runtime: the runtime over real folders in a temporary root,
// a real user-settings store with a stored test manifest and real inotify, with a recording settle
// pass and clock (`WatchHandlerTest`), and the same with a selected saved preset, the recording
// hand-over and pop-over manager for the settle pass itself (`SettlePassTest`).
//
//   class MyTest : public watch_handler_testing::SettlePassTest {};
//   pend(in_ / "a.mp4"); ASSERT_TRUE(pass());
#pragma once

#include "features/watchdirectories/handler.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "features/analytics/report.h"
#include "features/frontend_events/rust_error_event.h"
#include "features/mediapresets/preset_rows.h"
#include "features/mf/recording_hand_over.h"
#include "features/popover/recording_manager.h"
#include "features/usersettings/command_test_support.h"
#include "features/usersettings/watch_directories_settings.h"
#include "features/watchdirectories/intake.h"
#include "features/watchdirectories/settle.h"
#include "features/watchdirectories/watch_directory_keys.h"
#include "platform/fswatch/test_support.h"
#include "support/wait_until.h"
#include "zodovud/path/fs.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace watch_handler_testing {

using namespace tw::features::watchdirectories;
namespace fs = std::filesystem;
namespace fswatch = tw::platform::fswatch;
namespace analytics = tw::features::analytics;
using tw::Error;
using tw::Result;
using tw::testing::wait_until;
using Json = nlohmann::json;

// Replaces the real settle pass in `WatchHandlerTest`: it notes which paths were pending on each
// call and ends in the way `script` laid down. `mutex_` guards every field, since the task under
// test and the test itself may run on different threads.
class RecordingPass final : public SettlePass {
 public:
  boost::asio::awaitable<Result<void>> settle_pending_paths(Handler handler) override {
    std::vector<std::string> pending;
    {
      // The paths are copied out and this lock is released before `mutex_` is taken, so the two
      // locks are never held together. Neither is held when paths are removed below.
      std::lock_guard lock(handler.runtime_state->mutex);
      for (const auto& [path, p] : handler.runtime_state->state.pending_paths)
        pending.push_back(path);
    }
    // Sorted so that a test can compare the list without depending on the map's iteration order.
    std::ranges::sort(pending);
    int pass = 0;
    bool failing = false, draining = false;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(pending);
      // Counted after the push, so the first pass is number 1. With `script(3, 1)` pass 1 fails,
      // pass 2 succeeds but leaves its paths pending, and pass 3 and later ones remove them.
      // Failure wins where the two ranges overlap.
      pass = static_cast<int>(seen_.size());
      failing = pass <= fail_passes_;
      draining = !failing && pass >= drain_from_;
    }
    // A failed pass still shows up in `seen()`, and its paths stay pending.
    if (failing) co_return tw::fail("pass failed");
    // Removes just the paths copied above; one that became pending meanwhile is left for a later
    // pass.
    if (draining)
      for (const auto& path : pending)
        watch_directories_remove_pending_path(handler, path);
    co_return Result<void>();
  }
  // The test's timer does not wait, unless told to sleep for real (a file kept pending by real
  // inotify would otherwise spin the task).
  boost::asio::awaitable<void> wait(const Handler&, std::chrono::milliseconds interval) override {
    bool sleeps = false;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the choice to sleep, so `waits()` lists intervals that were skipped as
      // well.
      waits_.push_back(interval);
      sleeps = sleeps_;
    }
    // The flag was copied under the lock because a mutex must not stay locked across `co_await`:
    // the coroutine may resume on another thread.
    if (!sleeps) co_return;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  void sleep_between_passes() {
    std::lock_guard lock(mutex_);
    sleeps_ = true;
  }
  // Passes from `pass` on (counted from 1) remove what they saw; the first `failing` fail.
  void script(int drain_from, int failing = 0) {
    // Pass numbers run on from the object's first pass and are not reset here. After four passes,
    // `script(5)` makes the very next one drain.
    std::lock_guard lock(mutex_);
    drain_from_ = drain_from;
    fail_passes_ = failing;
  }
  std::vector<std::vector<std::string>> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> seen_;
  std::vector<std::chrono::milliseconds> waits_;
  // By default no pass fails and the first one already drains.
  int drain_from_ = 1;
  int fail_passes_ = 0;
  bool sleeps_ = false;
};

// Time stands at 100 s until a test changes `at`. The field has no lock, so move it while no other
// thread reads the clock.
class FakeClock final : public MonotonicClock {
 public:
  MonotonicInstant now() override { return at; }
  MonotonicInstant at{std::chrono::seconds(100)};
};

class RealClock final : public MonotonicClock {
 public:
  MonotonicInstant now() override { return std::chrono::steady_clock::now(); }
};

// Base for tests that drive the runtime through `handler_`. Nothing is watched until a test stores
// `settings` and calls `reload`.
class WatchHandlerTest : public tw::features::usersettings::testing::SettingsCommandsFixture {
 protected:
  WatchHandlerTest() {
    f_.store_manifest();  // png image, mp4 video, gif gif, pdf pdf
    // `EXPECT_TRUE` because the `ASSERT` macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(f_.run(storage::init_table(handler_.watch_store)));
    fs::create_directories(in_ / "sub");
    fs::create_directories(root_ / "in2");
  }

  // The sender goes into the handler and the receiver waits in `receiver_` for `start_event_task`.
  // A second call replaces a receiver still held there, while the new handler shares the same
  // `pass_`, `clock_` and database.
  Handler new_handler() {
    auto [tx, rx] = tw::make_unbounded_channel<fswatch::WatchEvent>();
    receiver_.emplace(std::move(rx));
    auto handler =
        watch_directories_handler_new(app_, f_.store, std::move(tx), nullptr, watch_store());
    handler.settle_pass = pass_;
    handler.clock = clock_;
    return handler;
  }

  tw::features::watchdirectories::storage::Storage watch_store() {
    auto table = *tw::service::kv_store::kv_store_table_new(f_.db, "media_presets");
    tw::features::mediapresets::Storage presets(
        tw::features::mediapresets::PresetRows(table, "{input}"),
        tw::features::predefinedpresets::storage::Storage(f_.manifest_store));
    return *storage::watch_directories_store_new(f_.db, "watch_directories_settings", presets);
  }

  // Stores the values as text, the folder list as a JSON array; an empty list becomes `[]`. Call
  // `reload` afterwards to apply them.
  void settings(bool enabled, const std::vector<std::string>& list) {
    f_.put("enable_watch_directories", enabled ? "true" : "false");
    f_.put("watch_directories", Json(list).dump());
  }
  Result<void> reload() { return f_.run(watch_directories_start_watcher(handler_)); }

  // Runs `f` under the runtime's lock and returns its result by value. `f` should not call the
  // other state helpers, which take the same lock again.
  template <class F>
  auto with_state(F f) {
    std::lock_guard lock(handler_.runtime_state->mutex);
    return f(handler_.runtime_state->state);
  }
  std::vector<std::string> watched() {
    return with_state([](RuntimeState& s) { return s.watched_directories; });
  }
  bool has_watcher() {
    return with_state([](RuntimeState& s) { return s.watcher != nullptr; });
  }
  // Everything is checked under one lock, so the answer describes a single moment.
  bool all_empty() {
    return with_state([](RuntimeState& s) {
      return !s.watcher && s.watched_directories.empty() && s.files_by_path.empty() &&
             s.paths_by_file_identity.empty() && s.removed_file_identities.empty() &&
             s.known_directories.empty() && s.pending_paths.empty();
    });
  }
  std::vector<std::string> pending() {
    auto out = with_state([](RuntimeState& s) {
      std::vector<std::string> p;
      for (const auto& [path, pp] : s.pending_paths)
        p.push_back(path);
      return p;
    });
    std::ranges::sort(out);
    return out;
  }
  // Empty when the path cannot be read, so take the identity before deleting or renaming a file.
  // The birth time tells apart two files that got the same inode number one after the other.
  static std::optional<FileIdentity> identity_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino),
                        watch_directories_birth_time(p.string())};
  }
  // Unlike the shell command, this truncates an existing file and rewrites its five bytes, keeping
  // its inode. The parent folder must exist, or nothing is written and no error shows.
  static void touch(const fs::path& p) { std::ofstream(p) << "media"; }
  void start_event_task() {
    // Moves the receiver out, so call this once per `new_handler`.
    app_->spawn(watch_directories_handle_events(handler_, std::move(*receiver_)));
  }

  fs::path root_ = f_.xdg.data().parent_path() / "w";
  fs::path in_ = root_ / "in";
  std::shared_ptr<RecordingPass> pass_ = std::make_shared<RecordingPass>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::optional<tw::Receiver<fswatch::WatchEvent>> receiver_;
  // Must stay below `pass_`, `clock_` and `receiver_`: members are initialised in declaration
  // order and `new_handler` uses all three.
  Handler handler_ = new_handler();
  analytics::ScopedRecordingReports reports_;
  tw::features::frontend_events::ScopedRecordingRustErrors rust_errors_;
};

// The settle pass, driven pass by pass over a baseline of real files, the test's clock, a
// selected saved preset, the recording hand-over and the recording pop-over manager.
class SettlePassTest : public WatchHandlerTest {
 protected:
  SettlePassTest() {
    namespace presets = tw::features::mediapresets;
    auto table = *tw::service::kv_store::kv_store_table_new(f_.db, "media_presets");
    EXPECT_TRUE(f_.run(tw::service::kv_store::kv_store_create_table(table)));
    auto put = [&](std::string key, std::string text) {
      EXPECT_TRUE(f_.run(tw::service::kv_store::kv_store_set_text(table, key, text)));
    };
    // The id `a` here, in the selected id and in the reusable keys below must agree. The selected
    // id is stored as a JSON string, hence its inner quotes.
    put(std::string(presets::kItemsKey), R"([{"id":"a","displayName":"A","orderIndex":0}])");
    put(std::string(presets::kSelectedIdKey), R"("a")");
    put(presets::media_presets_reusable_key("a", "output_directory"), R"({"type":"sameAsInput"})");
    put(presets::media_presets_reusable_key("a", "output_file_name"),
        R"({"type":"buildFromPattern","pattern":"{input}"})");
    put(presets::media_presets_reusable_key("a", "input_file_behaviour"), R"({"type":"keep"})");
    put(presets::media_presets_reusable_key("a", "enable_copy_fs_metadata"), "false");
    // Set before `reload()`, so that any copy of the handler made from there on carries the
    // recorder.
    handler_.hand_over = hand_over_;
    app_->manage<tw::features::popover::Manager>(manager_);
    f_.put("drop_directories_depth", R"({"type":"unlimited"})");
    // Only `in_` is watched; `in2` exists on disk but is not listed.
    settings(true, {in_.string()});
    EXPECT_TRUE(reload());
  }

  // One pass; the test's clock then moves on by one interval, so that the next pass is the next
  // turn of every path looked at.
  Result<void> pass() {
    // Calls the real settle pass directly, so `pass_` records nothing here. The clock moves on
    // even after a failure: it reads 100 s plus one interval after the first pass, plus two after
    // the second.
    auto r = f_.run(settle_pending_paths(handler_));
    clock_->at += kSettleInterval;
    return r;
  }
  void pend(const fs::path& p) {
    // A path already pending keeps its entry and the progress in it; the file itself is not
    // touched.
    with_state([&](RuntimeState& s) { s.pending_paths.try_emplace(p.string()); });
  }
  bool known(const fs::path& p) {
    // Matches the exact path text, so pass the path spelled as the runtime stores it.
    return with_state([&](RuntimeState& s) { return s.files_by_path.contains(p.string()); });
  }
  // The paths of every hand-over, in order.
  std::vector<std::vector<std::string>> handed() {
    // One inner list per call, items in the order given: a call with a and b, then one with c,
    // gives [[a, b], [c]].
    std::vector<std::vector<std::string>> out;
    for (const auto& call : hand_over_->calls()) {
      out.emplace_back();
      for (const auto& item : call.items)
        out.back().push_back(item.absolute_path);
    }
    return out;
  }

  std::shared_ptr<tw::features::mf::testing::RecordingHandOver> hand_over_ =
      std::make_shared<tw::features::mf::testing::RecordingHandOver>();
  std::shared_ptr<tw::features::popover::testing::RecordingManager> manager_ =
      std::make_shared<tw::features::popover::testing::RecordingManager>();
};

}  // namespace watch_handler_testing
