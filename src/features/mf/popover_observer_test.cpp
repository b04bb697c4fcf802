/*
 * Sends pop-over file changes through a real channel to a running observer task and compares the
 * calls that reach a recording manager. The task works on the runtime's own threads, so a
 * successful send says nothing about whether the change has been handled. The tests therefore wait
 * for a call or a visibility read before they compare or change the state. The last test starts no
 * task and looks at the sending side alone.
 */
#include "features/mf/popover_observer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "features/popover/recording_manager.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/spawn_reported.h"
#include "support/wait_until.h"

namespace tw::features::mf {
namespace popover_observer_test {
namespace {

using popover::PopoverShowReason;
using popover::PopoverVisibilityAction;
using popover::PopoverVisibilityState;
using popover::testing::ManagerCall;
using popover::testing::RecordingManager;
using popover::testing::ResizeForContent;
using popover::testing::UpdateAtCursor;
namespace source = common::source;

constexpr auto kAdded = PopoverFilesChangeKind::files_added;
constexpr auto kRemoved = PopoverFilesChangeKind::files_removed;

using tw::testing::wait_until;

class PopoverObserverTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the manager already reports ShownForDrag
  // when the task starts.
  PopoverObserverTest() {
    auto [observer, receiver] = popover_observer_channel();
    observer_ = std::move(observer);
    runtime::spawn_reported(rt_.executor(), popover_observer_task(std::move(receiver), manager_),
                            "popover-observer-test-task");
  }
  Result<void> notify(PopoverFilesChangeKind kind, common::MediaFileSource from, bool has_files) {
    return runtime::block_on(
        rt_.executor(), popover_observer_notify(observer_, {kind, std::move(from), has_files}));
  }
  // Waits for n or more calls; a surplus call shows up in the equality check that follows, not
  // here.
  bool wait_for_calls(std::size_t n) {
    return wait_until([&] { return manager_->calls().size() >= n; });
  }

  // Declared first and so destroyed last: the observer and the fixture's hold on the manager go
  // while the executor still exists.
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<RecordingManager> manager_ = [] {
    auto manager = std::make_shared<RecordingManager>();
    manager->set_visibility(PopoverVisibilityState::ShownForDrag);
    return manager;
  }();
  PopoverObserver observer_;
};

TEST_F(PopoverObserverTest, OnlyChangesFromThePopoverWindowReachTheManager) {
  for (common::MediaFileSource from : {common::MediaFileSource(source::MainWindow{true}),
                                       common::MediaFileSource(source::FsContextMenuAddFiles{}),
                                       common::MediaFileSource(source::WatchDirectories{}),
                                       common::MediaFileSource(source::ClipboardMonitor{})}) {
    ASSERT_TRUE(notify(kAdded, from, true));
    ASSERT_TRUE(notify(kRemoved, from, false));
  }
  // This ninth notice marks the end of the eight that must do nothing. Without it there would be
  // no moment at which the absence of calls could be checked.
  ASSERT_TRUE(notify(kAdded, source::PopoverWindow{}, true));
  ASSERT_TRUE(wait_for_calls(1));
  // The task takes changes in order, so every earlier change was dropped before any read.
  EXPECT_EQ(manager_->visibility_reads(), 1u);
  EXPECT_EQ(manager_->calls(), (std::vector<ManagerCall>{UpdateAtCursor{
                                   PopoverVisibilityAction::Show, PopoverShowReason::Drag}}));
}

TEST_F(PopoverObserverTest, APopoverShownForADragIsShownOrHiddenByWhetherPopoverFilesRemain) {
  ASSERT_TRUE(notify(kAdded, source::PopoverWindow{}, true));
  ASSERT_TRUE(notify(kRemoved, source::PopoverWindow{}, false));
  ASSERT_TRUE(wait_for_calls(2));
  EXPECT_EQ(manager_->calls(),
            (std::vector<ManagerCall>{
                UpdateAtCursor{PopoverVisibilityAction::Show, PopoverShowReason::Drag},
                UpdateAtCursor{PopoverVisibilityAction::Hide, PopoverShowReason::Drag}}));
}

// The manager resizes only a pop-over shown for processing; the observer asks in every other state.
TEST_F(PopoverObserverTest, InEveryOtherStateThePopoverIsAskedToResizeOncePerChange) {
  for (auto state : {PopoverVisibilityState::ShownForProcessing,
                     PopoverVisibilityState::ShownByUser, PopoverVisibilityState::Hidden}) {
    // Nothing waits between rounds, so a change may be read under a later state. That does no
    // harm, since all three states lead to the same call, and ShownForDrag is replaced before the
    // first notice.
    manager_->set_visibility(state);
    ASSERT_TRUE(notify(kAdded, source::PopoverWindow{}, true));
    ASSERT_TRUE(notify(kRemoved, source::PopoverWindow{}, false));
  }
  // Three states with two changes each make six calls.
  ASSERT_TRUE(wait_for_calls(6));
  EXPECT_EQ(manager_->calls(), std::vector<ManagerCall>(6, ResizeForContent{}));
}

TEST_F(PopoverObserverTest, AFailedVisibilityReadDropsTheChange) {
  manager_->fail_visibility_reads("windows-popover-state get-visibility-state lock-poisoned");
  ASSERT_TRUE(notify(kAdded, source::PopoverWindow{}, true));
  // The failing read must have happened before the state is replaced; otherwise the first change
  // could be read successfully and add a second call.
  ASSERT_TRUE(wait_until([&] { return manager_->visibility_reads() == 1; }));
  manager_->set_visibility(PopoverVisibilityState::ShownForProcessing);
  ASSERT_TRUE(notify(kRemoved, source::PopoverWindow{}, false));
  ASSERT_TRUE(wait_for_calls(1));
  // The single call belongs to the second change: the task outlives a failed read and does not
  // retry the change it dropped.
  EXPECT_EQ(manager_->calls(), (std::vector<ManagerCall>{ResizeForContent{}}));
}

TEST(PopoverObserver, ANoticeAfterTheTaskEndedFailsAndIsLost) {
  runtime::Runtime rt{{.worker_threads = 1}};
  // The receiver is moved into an inner scope and destroyed there, which closes the channel before
  // anything is sent.
  auto [observer, receiver] = popover_observer_channel();
  { auto gone = std::move(receiver); }
  auto sent = runtime::block_on(
      rt.executor(), popover_observer_notify(observer, {kAdded, source::PopoverWindow{}, true}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().chain(),
            (std::vector<std::string>{"mf-popover-observer-send-error", "channel closed"}));
}

}  // namespace
}  // namespace popover_observer_test
}  // namespace tw::features::mf
