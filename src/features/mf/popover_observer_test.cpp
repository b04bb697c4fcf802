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

using popover::PopoverVisibility;
using popover::testing::ManagerCall;
using popover::testing::RecordingManager;
using popover::testing::Resize;
using popover::testing::UpdateAtCursor;
namespace source = common::source;

constexpr auto kAdded = PopoverFilesChangeKind::files_added;
constexpr auto kRemoved = PopoverFilesChangeKind::files_removed;

using tw::testing::wait_until;

class PopoverObserverTest : public ::testing::Test {
 protected:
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
  bool wait_for_calls(std::size_t n) {
    return wait_until([&] { return manager_->calls().size() >= n; });
  }

  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<RecordingManager> manager_ = std::make_shared<RecordingManager>();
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
  ASSERT_TRUE(notify(kAdded, source::PopoverWindow{}, true));
  ASSERT_TRUE(wait_for_calls(1));
  // The task takes changes in order, so every earlier change was dropped before any read.
  EXPECT_EQ(manager_->visibility_reads(), 1u);
  EXPECT_EQ(manager_->calls(), (std::vector<ManagerCall>{UpdateAtCursor{0, false, true}}));
}

TEST_F(PopoverObserverTest, AHiddenPopoverIsShownOrHiddenByWhetherPopoverFilesRemain) {
  ASSERT_TRUE(notify(kAdded, source::PopoverWindow{}, true));
  ASSERT_TRUE(notify(kRemoved, source::PopoverWindow{}, false));
  ASSERT_TRUE(wait_for_calls(2));
  EXPECT_EQ(manager_->calls(), (std::vector<ManagerCall>{UpdateAtCursor{0, false, true},
                                                         UpdateAtCursor{1, false, true}}));
}

TEST_F(PopoverObserverTest, AShownPopoverIsResizedOncePerChange) {
  manager_->set_visibility(PopoverVisibility::shown);
  ASSERT_TRUE(notify(kAdded, source::PopoverWindow{}, true));
  ASSERT_TRUE(notify(kRemoved, source::PopoverWindow{}, false));
  ASSERT_TRUE(notify(kAdded, source::PopoverWindow{}, true));
  ASSERT_TRUE(wait_for_calls(3));
  EXPECT_EQ(manager_->calls(), (std::vector<ManagerCall>{Resize{}, Resize{}, Resize{}}));
}

TEST_F(PopoverObserverTest, AFailedVisibilityReadDropsTheChange) {
  manager_->fail_visibility_reads("windows-popover-state get-visibility-state lock-poisoned");
  ASSERT_TRUE(notify(kAdded, source::PopoverWindow{}, true));
  ASSERT_TRUE(wait_until([&] { return manager_->visibility_reads() == 1; }));
  manager_->set_visibility(PopoverVisibility::shown);
  ASSERT_TRUE(notify(kRemoved, source::PopoverWindow{}, false));
  ASSERT_TRUE(wait_for_calls(1));
  EXPECT_EQ(manager_->calls(), (std::vector<ManagerCall>{Resize{}}));
}

TEST(PopoverObserver, ANoticeAfterTheTaskEndedFailsAndIsLost) {
  runtime::Runtime rt{{.worker_threads = 1}};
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
