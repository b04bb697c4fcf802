/*
 * Drives the relaunch drain with a sleeper the tests advance by hand and a recorder in place of
 * the real link handling. The fixture pushes and schedules as a launch does, lets the drain's wait
 * end, then looks at what was taken, which links are pending, which passed the gate and which
 * errors were reported. Drains, the main thread and the test run concurrently, so tests wait for a
 * condition before they compare. Three holds make the orderings repeatable: one after a drain's
 * take, one on the main thread and one on page loads.
 */
#include "features/relaunch/drain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "features/deeplinks/handler.h"
#include "features/deeplinks/recorded_links.h"
#include "lib/hooks.h"
#include "platform/shell/shell_testing.h"
#include "ui/windows/main_window.h"
#include "ui/windows/windows_test_support.h"
#include "utils/manual_sleeper.h"

namespace tw::features::relaunch {
namespace {

namespace shell = platform::shell;
using deeplinks::PendingDeeplink;
using ::testing::ElementsAre;
using ::testing::SizeIs;
using tw::testing::wait_until;
using namespace std::chrono_literals;

std::string link(int i) {
  return "tarnwhistle://open/" + std::to_string(i);
}

// What the drains took, and a hold that keeps the next drain right after its take.
struct Takes {
  std::mutex mutex;
  std::vector<std::vector<RelaunchEntry>> taken;
  std::optional<std::shared_future<void>> hold;
  std::atomic<int> held{0};

  // Runs in the drain as its `after_take`. It waits outside the lock, so `takes()` can still be
  // called while the drain is held.
  void record(const std::vector<RelaunchEntry>& entries) {
    std::optional<std::shared_future<void>> wait;
    {
      std::lock_guard lock(mutex);
      taken.push_back(entries);
      // Taking the hold out makes it catch one drain; the next passes freely.
      wait = std::exchange(hold, std::nullopt);
    }
    if (!wait) return;
    // Counted before the wait, so a test seeing 1 knows that the take is done and the flag is
    // still up.
    ++held;
    wait->wait();
  }
};

// Keeps the main thread busy until released, so that whatever is posted there waits.
class MainThreadHold {
 public:
  explicit MainThreadHold(shell::App& app) {
    app.run_on_main_thread([done = released_.get_future().share()] { done.wait(); });
  }
  // A test that stops at a failed assertion still frees the main thread.
  ~MainThreadHold() { release(); }
  void release() {
    // A second `set_value` on a promise throws, and the destructor calls this again after an
    // explicit release.
    if (!done_) released_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> released_;
  bool done_ = false;
};

class RelaunchDrainTest : public ui::windows::testing::WindowsTest {
 protected:
  explicit RelaunchDrainTest(bool with_deeplinks = true)
      : WindowsTest(nullptr, [this](shell::App& app, shell::Window& w,
                                    const shell::PageLoadEvent& e) { page_loaded(app, w, e); }) {
    Handler handler{app_};
    handler.sleep = sleeper_.sleeper();
    // Captures the shared pointer rather than the fixture, so the record stays alive as long as a
    // handler copy holds this function.
    handler.after_take = [takes = takes_](const std::vector<RelaunchEntry>& entries) {
      takes->record(entries);
    };
    relaunch_ = std::make_shared<Handler>(std::move(handler));
    app_->manage(relaunch_);
    links_->handle_url = recorded_.task();
    if (with_deeplinks) app_->manage(links_);
  }
  ~RelaunchDrainTest() override {
    // A drain still held must not outlive the fixture's run time waiting.
    std::lock_guard lock(takes_->mutex);
    takes_->hold.reset();
  }

  // What the composition root does with a launch.
  void launch(RelaunchEntry entry) {
    // Pushed before scheduling: if a drain is already scheduled, its take or its last look at the
    // queue finds the entry.
    relaunch_push(*relaunch_, std::move(entry));
    relaunch_schedule_drain(*relaunch_);
  }
  // Lets the one scheduled drain's wait end.
  void run_drain() {
    // Needs exactly one sleeping drain, and waits for it to reach its sleep before moving the
    // time.
    ASSERT_TRUE(wait_until([&] { return sleeper_.waiting() == 1; }));
    sleeper_.advance(kDrainDelay);
  }
  // Arms the hold for the next take; setting the returned promise lets the drain go on. A promise
  // destroyed unset makes the future ready as well, so a test that ends early does not leave the
  // drain waiting.
  std::promise<void> hold_next_take() {
    std::promise<void> release;
    std::lock_guard lock(takes_->mutex);
    takes_->hold = release.get_future().share();
    return release;
  }
  std::vector<std::vector<RelaunchEntry>> takes() {
    std::lock_guard lock(takes_->mutex);
    return takes_->taken;
  }
  // Every link that passed the deep-link gate so far, in order.
  std::vector<std::string> gate() { return recorded_.urls(); }
  std::vector<PendingDeeplink> waiting_links() {
    return deeplinks::deeplinks_pending_entries(*links_);
  }
  // A missing window counts as not shown, and a visible one without the focus does too.
  bool main_shown() {
    const auto main = window(ui::windows::main_window_label(*app_));
    return main && main->visible && main->focused;
  }
  // Leaves a main window that exists but is neither visible nor focused, so that a later
  // `main_shown()` proves the relaunch brought it forward.
  void show_then_put_away_main() {
    on_main([&] {
      ASSERT_TRUE(ui::windows::show_main_window(*app_, true));
      auto main = *app_->get_window(ui::windows::main_window_label(*app_));
      ASSERT_TRUE(main.hide());
      ASSERT_TRUE(main.simulate_focus_change(false));
    });
  }
  // Main thread. Held page loads are kept to be replayed; the others go to the program's hook.
  void page_loaded(shell::App& app, shell::Window& w, const shell::PageLoadEvent& e) {
    if (hold_page_loads_) {
      held_loads_.emplace_back(w, e);
      return;
    }
    lib::handle_main_page_loaded(ui::windows::main_window_label(app), app, w, e);
  }
  void replay_page_loads() {
    on_main([&] {
      // Lowered before the replay, or `page_loaded` would put the events back into the held list.
      hold_page_loads_ = false;
      for (auto& [w, e] : std::exchange(held_loads_, {}))
        page_loaded(*app_, w, e);
    });
  }

  ManualSleeper sleeper_;
  std::shared_ptr<Takes> takes_ = std::make_shared<Takes>();
  std::shared_ptr<Handler> relaunch_;
  std::shared_ptr<deeplinks::Handler> links_ =
      std::make_shared<deeplinks::Handler>(deeplinks::Handler{app_});
  deeplinks::testing::RecordedLinks recorded_;
  // Main thread only.
  bool hold_page_loads_ = false;
  std::vector<std::pair<shell::Window, shell::PageLoadEvent>> held_loads_;
};

TEST_F(RelaunchDrainTest, ABurstOfLaunchesIsOneDrainAfterTheDelayThatShowsTheMainWindow) {
  for (int i = 0; i < 3; ++i)
    launch({});
  // One drain waits for all three.
  ASSERT_TRUE(wait_until([&] { return sleeper_.waiting() == 1; }));
  // At 74 ms of the 75 nothing may have happened: the three entries still wait and there is no
  // window.
  sleeper_.advance(kDrainDelay - 1ms);
  drain();
  EXPECT_EQ(relaunch_pending_count(*relaunch_), 3u);
  EXPECT_FALSE(window(ui::windows::main_window_label(*app_)));
  sleeper_.advance(1ms);
  ASSERT_TRUE(wait_until([&] { return main_shown(); }));
  EXPECT_THAT(takes(), ElementsAre(SizeIs(3)));
  // The drain lowers the flag before it posts the show, so a shown window means that the flag is
  // down.
  EXPECT_FALSE(relaunch_->drain_scheduled->load());
  EXPECT_EQ(relaunch_pending_count(*relaunch_), 0u);
  drain();
  EXPECT_EQ(sleeper_.waiting(), 0u);
  EXPECT_TRUE(report_keys().empty());

  // The next launch, after the flag went down, schedules its own drain.
  launch({});
  run_drain();
  ASSERT_TRUE(wait_until([&] { return takes().size() == 2; }));
}

TEST_F(RelaunchDrainTest, ALaunchBetweenADrainsTakeAndItsFlagClearingCausesExactlyOneMoreDrain) {
  auto release = hold_next_take();
  launch({});
  run_drain();
  ASSERT_TRUE(wait_until([&] { return takes_->held == 1; }));
  // The flag is still up: this launch only adds its entry.
  launch({});
  // The first drain's sleep is over and the second launch found the flag up, so nobody sleeps.
  EXPECT_EQ(sleeper_.waiting(), 0u);
  release.set_value();
  // The held drain's last look at the queue schedules the next.
  run_drain();
  ASSERT_TRUE(wait_until([&] { return takes().size() == 2 && main_shown(); }));
  EXPECT_THAT(takes(), ElementsAre(SizeIs(1), SizeIs(1)));
  drain();
  EXPECT_EQ(sleeper_.waiting(), 0u);
  EXPECT_FALSE(relaunch_->drain_scheduled->load());
}

// Seventeen pushes into a queue of 16 drop link 0; links 1 to 16 arrive in order. The main window
// exists beforehand, so the links wait for the show and not for a page load.
TEST_F(RelaunchDrainTest, SeventeenLaunchesBeforeADrainLoseTheOldestWithOneReport) {
  show_then_put_away_main();
  for (int i = 0; i < 17; ++i)
    launch({link(i)});
  run_drain();
  ASSERT_TRUE(wait_until([&] { return gate().size() == 16; }));
  std::vector<std::string> expected;
  for (int i = 1; i < 17; ++i)
    expected.push_back(link(i));
  EXPECT_EQ(gate(), expected);
  EXPECT_THAT(takes(), ElementsAre(SizeIs(16)));
  EXPECT_THAT(report_keys(), ElementsAre(kQueueOverflowKey));
}

TEST_F(RelaunchDrainTest, ALinkWhileTheMainWindowExistsReachesTheGateOnlyOnceTheWindowIsShown) {
  show_then_put_away_main();
  // Taken after the window was prepared, since that preparation itself needs the main thread.
  MainThreadHold held(*app_);
  launch({"tarnwhistle://open"});
  run_drain();
  // The drain has queued the link for the show; the show waits for the main thread.
  ASSERT_TRUE(wait_until([&] { return !waiting_links().empty(); }));
  // `false` records that the main window existed when the drain looked, so the show releases the
  // link.
  EXPECT_THAT(waiting_links(), ElementsAre(PendingDeeplink{{"tarnwhistle://open"}, false}));
  EXPECT_TRUE(gate().empty());
  EXPECT_FALSE(main_shown());
  held.release();
  ASSERT_TRUE(wait_until([&] { return !gate().empty(); }));
  EXPECT_TRUE(main_shown());
  EXPECT_THAT(gate(), ElementsAre("tarnwhistle://open"));
  EXPECT_TRUE(waiting_links().empty());
}

TEST_F(RelaunchDrainTest, ALinkWhileTheMainWindowIsMissingWaitsForTheNewWindowsPageNotForAShow) {
  // Set on the main thread, where the page-load hook reads it.
  on_main([&] { hold_page_loads_ = true; });
  launch({"tarnwhistle://open"});
  run_drain();
  ASSERT_TRUE(wait_until([&] { return main_shown(); }));
  EXPECT_THAT(waiting_links(), ElementsAre(PendingDeeplink{{"tarnwhistle://open"}, true}));

  // A later show releases what waited for a show, and only that.
  deeplinks::deeplinks_add_pending(*links_, {{"tarnwhistle://shown"}, false});
  on_main([&] { relaunch_show_main_on_main_thread(*app_); });
  ASSERT_TRUE(wait_until([&] { return !gate().empty(); }));
  EXPECT_THAT(gate(), ElementsAre("tarnwhistle://shown"));
  EXPECT_THAT(waiting_links(), ElementsAre(PendingDeeplink{{"tarnwhistle://open"}, true}));

  // The new window's page finishes loading.
  replay_page_loads();
  ASSERT_TRUE(wait_until([&] { return gate().size() == 2; }));
  // The link queued first comes out last, because its page load was held back until after the
  // second show.
  EXPECT_THAT(gate(), ElementsAre("tarnwhistle://shown", "tarnwhistle://open"));
  EXPECT_TRUE(report_keys().empty());
}

// The links come in two drains of 9 and 8, because 17 launches before one drain would overflow the
// relaunch queue instead. Together they exceed the pending list's 16 places by one, so link 0 is
// lost there and the report carries the deep-link handler's key.
TEST_F(RelaunchDrainTest, SeventeenLinksWhileTheMainWindowIsMissingLoseTheFirstWithOneReport) {
  MainThreadHold held(*app_);
  // Two drains, the show of neither has run: both find the main window missing.
  for (int i = 0; i < 9; ++i)
    launch({link(i)});
  run_drain();
  // The first nine must have left the relaunch queue before more are pushed.
  ASSERT_TRUE(wait_until([&] { return waiting_links().size() == 9; }));
  for (int i = 9; i < 17; ++i)
    launch({link(i)});
  run_drain();
  ASSERT_TRUE(wait_until([&] { return takes().size() == 2 && waiting_links().size() == 16; }));
  EXPECT_THAT(report_keys(), ElementsAre(deeplinks::kPendingOverflowKey));
  for (const auto& entry : waiting_links())
    EXPECT_TRUE(entry.wait_for_page_load) << entry.urls.front();
  EXPECT_TRUE(gate().empty());

  // Now the posted shows run, the window is created, and its page load releases the 16 links in
  // order.
  held.release();
  ASSERT_TRUE(wait_until([&] { return gate().size() == 16; }));
  std::vector<std::string> expected;
  for (int i = 1; i < 17; ++i)
    expected.push_back(link(i));
  EXPECT_EQ(gate(), expected);
  EXPECT_THAT(report_keys(), ElementsAre(deeplinks::kPendingOverflowKey));
}

// One way for a drain to fail: its set-up, the launch that meets it, and the expected report and
// window state. The defaults describe a plain relaunch that still shows the main window.
struct FailureCase {
  std::string name;
  bool with_deeplinks = true;
  // Sets the failure up; what it returns keeps it in force.
  std::function<std::shared_ptr<void>(RelaunchDrainTest&, shell::App&)> arrange;
  RelaunchEntry entry;
  std::string key;
  std::string cause;  // the report's innermost cause
  bool main_shown = true;
};

class RelaunchFailureTest : public RelaunchDrainTest,
                            public ::testing::WithParamInterface<FailureCase> {
 public:
  RelaunchFailureTest() : RelaunchDrainTest(GetParam().with_deeplinks) {}
  // Public because the cases' `arrange` functions are not members and cannot reach the protected
  // helper.
  void arrange_shown_main() { show_then_put_away_main(); }
};

TEST_P(RelaunchFailureTest, IsReportedUnderItsKey) {
  const auto& c = GetParam();
  // Held to the end of the test, since destroying the guard would lift the failure; null for cases
  // that need no set-up.
  const auto guard = c.arrange ? c.arrange(*this, *app_) : nullptr;
  launch(c.entry);
  run_drain();
  ASSERT_TRUE(wait_until([&] { return !report_keys().empty(); }));
  // The report can come before the show: a missing handler or a refused link is reported before
  // the show is posted.
  if (c.main_shown) {
    ASSERT_TRUE(wait_until([&] { return main_shown(); }));
  }
  // Lets outstanding work finish first, so that a late second report would fail the exact
  // comparison.
  drain();
  EXPECT_THAT(report_keys(), ElementsAre(c.key));
  ASSERT_FALSE(causes(c.key).empty());
  EXPECT_EQ(causes(c.key).back(), c.cause);
  EXPECT_EQ(main_shown(), c.main_shown);
  EXPECT_TRUE(gate().empty());
  EXPECT_TRUE(waiting_links().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Drain, RelaunchFailureTest,
    ::testing::Values(
        FailureCase{.name = "NoDeepLinkHandler",
                    .with_deeplinks = false,
                    .entry = {"tarnwhistle://open"},
                    .key = kDeeplinkHandlerUnavailableKey,
                    .cause = kDeeplinkHandlerUnavailableKey},
        FailureCase{.name = "MainThreadPostFails",
                    .arrange = [](RelaunchDrainTest&, shell::App& app) -> std::shared_ptr<void> {
                      // With the post refused the show never runs, so no main window is created.
                      // The expected cause repeats the key because the drain builds its error text
                      // from the key and the post's error.
                      return std::make_shared<shell::ScopedMainThreadPostFailure>(app,
                                                                                  "loop ended");
                    },
                    .key = kMainThreadPostErrorKey,
                    .cause = "single-instance-relaunch-main-thread-post-error loop ended",
                    .main_shown = false},
        FailureCase{.name = "ShowFails",
                    .arrange = [](RelaunchDrainTest& t, shell::App& app) -> std::shared_ptr<void> {
                      // The window must be prepared before the failure is put in force, because
                      // the preparation shows it. The cast holds since these cases run in
                      // `RelaunchFailureTest` alone.
                      static_cast<RelaunchFailureTest&>(t).arrange_shown_main();
                      return std::make_shared<shell::ScopedWindowOperationFailure>(
                          app, shell::WindowOperation::kShow, "main", "show refused");
                    },
                    .key = kShowMainErrorKey,
                    .cause = "show refused",
                    .main_shown = false},
        FailureCase{.name = "LinkTheGateRefuses",
                    .entry = {"https://example.org/"},
                    .key = deeplinks::kIgnoredKey,
                    .cause = "ignored-deeplink reason=unsupported-single-instance-deeplink "
                             "url=[\"https://example.org/\"]"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tw::features::relaunch
