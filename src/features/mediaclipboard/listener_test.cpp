// The listener task, one pass per notification burst, over the headless clipboard with another
// program on it, the recording hand-over, the recording pop-over manager and a sleeper that does
// not wait: what is handed over, which of the program's own paths are skipped, how often the
// clipboard is opened, the retries of a held clipboard, the reports of a failed pass, bursts, a
// busy processing lock, and when the pop-over shows.
#include "features/mediaclipboard/auto_compression.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>
#include <string>

#include "features/analytics/report.h"
#include "features/frontend_events/rust_error_event.h"
#include "features/mediaclipboard/test_support.h"
#include "features/popover/recording_manager.h"
#include "features/usersettings/command_test_support.h"
#include "lib/runtime/block_on.h"
#include "utils/manual_sleeper.h"

namespace tw::features::mediaclipboard {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::string>;
using Millis = std::vector<std::chrono::milliseconds>;
namespace layer = platform::clipboard;

constexpr char kShowPopover[] = "clipboard_auto_compression_show_popover_enabled";
const Paths kThree = {"/c/a.mp4", "/c/b.mp4", "/c/c.mp4"};

// References into the locals of `run`, so a row can change its parts, monitor and channel just
// before the listener starts.
struct Context {
  testing::MonitorParts& parts;
  ClipboardAutoCompression& monitor;
  // The run's own sending end; a row that keeps a copy keeps the channel open.
  Sender<ClipboardNotification>& notifications;
  // Owned by `run` and outlives the pass, so a lock put here stays taken until the outcome has
  // been gathered.
  std::optional<service::sql::AsyncMutex::Guard>& held_lock;
};

struct Outcome {
  std::vector<Paths> handed;
  std::set<std::string> ignored_after;
  std::size_t opens = 0;
  std::vector<std::vector<std::string>> reports;  // each report's chain
  std::vector<frontend_events::RustFrontendError> shown;
  bool popover = false;
  Millis sleeps;
};

class ListenerTest : public usersettings::testing::SettingsCommandsFixture {
 protected:
  // The app is given the recording manager before a test body runs, so a pop-over the listener
  // shows ends up in `manager_` and can be counted.
  ListenerTest() { app_->manage<popover::Manager>(manager_); }

  // One notification, then the channel closes; the listener runs until it has ended.
  Outcome run(testing::MonitorParts& parts, const std::set<std::string>& ignored,
              const std::function<void(Context&)>& prepare) {
    analytics::ScopedRecordingReports reports;
    frontend_events::ScopedRecordingRustErrors shown;
    ClipboardAutoCompression monitor = parts.record(app_);
    // Written without the runtime state's mutex, because no listener task exists yet.
    monitor.runtime_state->state.ignore_next_paths.insert(ignored.begin(), ignored.end());
    auto [tx, rx] = make_channel<ClipboardNotification>(1);
    std::optional<service::sql::AsyncMutex::Guard> held_lock;
    Context context{parts, monitor, tx, held_lock};
    prepare(context);
    // Preparing a row touches the clipboard too; only what happens from here on is counted.
    parts.clipboard->clear_accesses();
    const std::size_t popovers_before = manager_->calls().size();
    // Queued before the listener starts. It fills the channel's single place and is still
    // delivered after the sending end is dropped.
    EXPECT_EQ(tx.try_send(ClipboardNotification{}), SendStatus::kOk);
    // The listener blocks a thread of its own, so this one can drop the sending end and put a
    // limit on the wait. `done` is declared after everything the lambda refers to, and the
    // destructor of such a future waits for its task, so those references stay valid.
    auto done = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
      runtime::block_on(rt_.executor(),
                        clipboard_auto_compression_handle_update(monitor, std::move(rx)));
    });
    { auto dropped = std::move(tx); }
    // The listener ends when the last sending end is gone, so a row that copied the sender must
    // release its copy or this wait runs out.
    EXPECT_EQ(done.wait_for(20s), std::future_status::ready);

    Outcome out;
    for (const auto& call : parts.hand_over->calls()) {
      EXPECT_TRUE(std::holds_alternative<common::source::ClipboardMonitor>(call.source));
      EXPECT_EQ(call.mode, mf::NewFilesMode::trigger_if_idle);
      out.handed.emplace_back();
      for (const auto& item : call.items)
        out.handed.back().push_back(item.absolute_path);
    }
    out.ignored_after = {monitor.runtime_state->state.ignore_next_paths.begin(),
                         monitor.runtime_state->state.ignore_next_paths.end()};
    // Counts attempts, not successes: an open refused because another program holds the clipboard
    // counts as well. Closing entries and the other program's own accesses are left out.
    for (const auto& access : parts.clipboard->accesses())
      out.opens +=
          access.holder != parts.other.name() && access.kind != layer::Access::Kind::kClosed;
    for (const auto& report : reports.reports()) {
      EXPECT_EQ(report.key, kAutoCompressionUpdateErrorKey);
      out.reports.push_back(report.causes);
    }
    out.shown = shown.events();
    // Compared with the earlier count because all rows of a test share one manager.
    out.popover = manager_->calls().size() > popovers_before;
    out.sleeps = parts.sleeper.sleeps();
    return out;
  }

  std::shared_ptr<popover::testing::RecordingManager> manager_ =
      std::make_shared<popover::testing::RecordingManager>();
};

// A failed assertion leaves only this helper, not the row that called it.
void copy(Context& c, const Paths& files) {
  ASSERT_TRUE(c.parts.other.copy_files(files));
}

TEST_F(ListenerTest, EachPassHandsOverWhatTheClipboardHoldsOrReportsWhyNot) {
  // Every failed pass shows this same event, whatever the cause; the cause itself is only in the
  // reported chain.
  const frontend_events::RustFrontendError shown{kAutoCompressionUpdateErrorKey,
                                                 kCopiedFilesMessage};
  // Outermost context first, down to the reason the clipboard layer gave.
  const std::vector<std::string> held_chain = {kExtractPathsKey, kClipboardOpenError,
                                               layer::kHeldByAnotherProgram};
  struct Row {
    const char* name;
    std::function<void(Context&)> prepare;
    // Paths match by their components, so "/c//b.mp4/" skips "/c/b.mp4". A pass that skips
    // something empties the whole set, the unrelated "/elsewhere/x.mp4" included, while one
    // without a match leaves "/d/b.mp4" in place.
    std::set<std::string> ignored;
    bool show_popover;
    // expected
    std::vector<Paths> handed;
    std::set<std::string> ignored_after;
    // 0 means the pass ended without trying to open the clipboard, as for copied text or a taken
    // lock.
    std::size_t opens;
    std::vector<std::vector<std::string>> reports;
    bool popover;
    // The settling delay comes first, even in passes that then find nothing to do; each 80 ms
    // after it is a pause between two attempts to open.
    Millis sleeps;
  };
  const Row rows[] = {
      {"copied text",
       [](Context& c) { ASSERT_TRUE(c.parts.other.copy_text("hello")); },
       {},
       true,
       {},
       {},
       0,
       {},
       false,
       {200ms}},
      {"three files, one of them skipped once",
       [](Context& c) { copy(c, kThree); },
       {"/c//b.mp4/", "/elsewhere/x.mp4"},
       false,
       {{"/c/a.mp4", "/c/c.mp4"}},
       {},
       1,
       {},
       false,
       {200ms}},
      {"three files, none in the set",
       [](Context& c) { copy(c, kThree); },
       {"/d/b.mp4"},
       false,
       {kThree},
       {"/d/b.mp4"},
       1,
       {},
       false,
       {200ms}},
      {"an empty entry is left out",
       [](Context& c) {
         // The empty entry is dropped without a report and the other two keep their order.
         copy(c, {"/c/a.mp4", "", "/c/c.mp4"});
       },
       {},
       false,
       {{"/c/a.mp4", "/c/c.mp4"}},
       {},
       1,
       {},
       false,
       {200ms}},
      {"held by another program past the pass",
       [](Context& c) {
         copy(c, kThree);
         // Never released, so all five attempts fail with four pauses between them, and the pass
         // ends in one report instead of trying on.
         ASSERT_TRUE(c.parts.other.hold());
       },
       {},
       true,
       {},
       {},
       5,
       {held_chain},
       false,
       {200ms, 80ms, 80ms, 80ms, 80ms}},
      {"held for 100 ms",
       [](Context& c) {
         copy(c, kThree);
         ASSERT_TRUE(c.parts.other.hold());
         // Shared because the hook runs after this lambda has returned, and copies of the hook
         // must add to the same total.
         auto paused = std::make_shared<std::chrono::milliseconds>(0);
         c.parts.sleeper.on_sleep([&parts = c.parts, paused](std::chrono::milliseconds d) {
           // The settling delay does not count towards the 100 ms; only the pauses after a refused
           // open do.
           if (d != kExtractPause) return;
           *paused += d;
           // After the first pause the total is 80 ms and the clipboard stays held; after the
           // second it is 160 ms and is let go, so the third attempt succeeds.
           if (*paused >= 100ms) parts.other.release();
         });
       },
       {},
       false,
       {kThree},
       {},
       3,
       {},
       false,
       {200ms, 80ms, 80ms}},
      {"changes during the settling delay",
       [](Context& c) {
         copy(c, kThree);
         // A second sending end keeps the channel open during the settling delay, although `run`
         // drops its own.
         auto more =
             std::make_shared<std::optional<Sender<ClipboardNotification>>>(c.notifications);
         c.parts.sleeper.on_sleep([&parts = c.parts, more](std::chrono::milliseconds d) {
           // Acts in the first settling delay only; once the sender is reset, later calls do
           // nothing.
           if (d != kSettlingDelay || !*more) return;
           // Four more changes arrive before the clipboard is read. One pass with a single 200 ms
           // delay covers them all and hands over just the last list.
           for (int i = 0; i < 4; ++i) {
             ASSERT_TRUE(parts.other.copy_files({"/c/last.mp4"}));
             (void)(*more)->try_send(ClipboardNotification{});
           }
           // Without this the hook would keep the channel open and the listener would go on
           // waiting for notifications.
           more->reset();
         });
       },
       {},
       false,
       {{"/c/last.mp4"}},
       {},
       1,
       {},
       false,
       {200ms}},
      {"processing lock taken",
       [](Context& c) {
         copy(c, kThree);
         auto taken = c.monitor.processing_lock->try_lock();
         ASSERT_TRUE(taken.has_value());
         // Moved out of the lambda, since the guard would otherwise free the lock on return,
         // before the listener runs. The pass then drops the change without opening the clipboard
         // or reporting.
         c.held_lock.emplace(std::move(*taken));
       },
       {},
       true,
       {},
       {},
       0,
       {},
       false,
       {200ms}},
      {"hand-over fails",
       [](Context& c) {
         copy(c, kThree);
         // The failing call is still recorded, so the row expects the three paths as handed over
         // along with the report.
         c.parts.hand_over->fail_calls("refused");
       },
       {},
       true,
       {kThree},
       {},
       1,
       {{kHandleNewFilesKey, "refused"}},
       false,
       {200ms}},
      {"pop-over: one added, asked for",
       [](Context& c) {
         copy(c, kThree);
         c.parts.hand_over->answer("/c/a.mp4", mf::add_status::Skipped{"unsupported"});
         // `AlreadyExists` counts as added for the pop-over; this one answer among two skipped
         // files is enough to show it.
         c.parts.hand_over->answer("/c/b.mp4", mf::add_status::AlreadyExists{"f1"});
         c.parts.hand_over->answer("/c/c.mp4", mf::add_status::Skipped{"unsupported"});
       },
       {},
       true,
       {kThree},
       {},
       1,
       {},
       true,
       {200ms}},
      {"pop-over: one added, not asked for",
       [](Context& c) { copy(c, kThree); },
       {},
       false,
       {kThree},
       {},
       1,
       {},
       false,
       {200ms}},
      {"pop-over: all skipped, asked for",
       [](Context& c) {
         copy(c, kThree);
         // With every file skipped the pop-over stays away even though the setting asks for it.
         for (const auto& path : kThree)
           c.parts.hand_over->answer(path, mf::add_status::Skipped{"unsupported"});
       },
       {},
       true,
       {kThree},
       {},
       1,
       {},
       false,
       {200ms}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The settings store is shared by the rows, so each one writes the switch instead of relying
    // on what the last row left.
    f_.put(kShowPopover, row.show_popover ? "true" : "false");
    testing::MonitorParts parts;
    const auto out = run(parts, row.ignored, row.prepare);
    EXPECT_EQ(out.handed, row.handed);
    EXPECT_EQ(out.ignored_after, row.ignored_after);
    EXPECT_EQ(out.opens, row.opens);
    EXPECT_EQ(out.reports, row.reports);
    EXPECT_EQ(out.shown, row.reports.empty()
                             ? std::vector<frontend_events::RustFrontendError>{}
                             : std::vector<frontend_events::RustFrontendError>{shown});
    EXPECT_EQ(out.popover, row.popover);
    EXPECT_EQ(out.sleeps, row.sleeps);
  }
}

// A stopped monitor's listener is cancelled wherever it waits, and the lock it held is free again.
TEST_F(ListenerTest, ACancelledListenerLetsGoOfTheProcessingLock) {
  testing::MonitorParts parts;
  ClipboardAutoCompression monitor = parts.record(app_);
  // Time stands still until the test advances it, so the pass can be stopped at a chosen wait.
  ManualSleeper clock;
  monitor.sleep = clock.sleeper();
  auto [tx, rx] = make_channel<ClipboardNotification>(1);
  ASSERT_TRUE(parts.other.copy_files(kThree));
  ASSERT_TRUE(parts.other.hold());  // the pass waits in its first pause
  auto task = runtime::spawn_abortable(
      rt_.executor(), clipboard_auto_compression_handle_update(monitor, std::move(rx)), "test");
  ASSERT_EQ(tx.try_send(ClipboardNotification{}), SendStatus::kOk);
  // The first wait is the settling delay.
  ASSERT_TRUE(tw::testing::wait_until([&] { return clock.waiting() == 1; }));
  clock.advance(kSettlingDelay);
  ASSERT_TRUE(tw::testing::wait_until([&] { return clock.waiting() == 1; }));
  // The lock stays taken during the pauses between attempts, not just while the clipboard is read.
  EXPECT_FALSE(monitor.processing_lock->try_lock().has_value());
  // `tx` is still alive here, so the listener ends through the abort and not through a closed
  // channel.
  task.abort();
  ASSERT_TRUE(tw::testing::wait_until([&] { return clock.waiting() == 0; }));
  // A successful try gives a guard that is dropped at once, so polling does not keep the lock.
  ASSERT_TRUE(
      tw::testing::wait_until([&] { return monitor.processing_lock->try_lock().has_value(); }));
  EXPECT_TRUE(parts.hand_over->calls().empty());
}

}  // namespace
}  // namespace tw::features::mediaclipboard
