/*
 * Exercises the decisions on single requests, then the whole loop with its channel. The fixture
 * runs one request to its end and reads the outcome from a shared log, the scripted dialogs and
 * the handler's stamps. Because the dialog is a task of its own, tests wait for it to be shown or
 * for its flag to clear before they check. The support object's log and dialogs carry over between
 * table rows, so rows compare against counts taken beforehand, while a new handler brings a new
 * flag and an empty stamp list.
 */
#include "features/terminateveto/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/terminateveto/exit_protocol.h"
#include "features/terminateveto/veto_test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/spawn_reported.h"
#include "support/wait_until.h"

namespace tw::features::terminateveto {
namespace {

namespace dialogs = platform::dialogs;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::VetoApp;
using tw::testing::wait_until;

constexpr char kQuit[] = "exit 2147483646";

// Copies under the mutex, since the handler's coroutines may be adding stamps on another thread.
std::vector<std::uint64_t> stamps_of(const Handler& h) {
  std::lock_guard lock(h.requests_timestamps->mutex);
  return {h.requests_timestamps->stamps.begin(), h.requests_timestamps->stamps.end()};
}

std::vector<dialogs::MessageOptions> messages(const dialogs::ScriptedDialogs& d) {
  std::vector<dialogs::MessageOptions> out;
  for (const auto& asked : d.asked())
    if (const auto* m = std::get_if<dialogs::MessageOptions>(&asked)) out.push_back(*m);
  return out;
}

class HandleNewRequestTest : public ::testing::Test {
 protected:
  // Returns once the decision is made and the application has been drained. A dialog the request
  // opened may still be pending, so callers wait for that separately.
  Result<void> request(const Handler& h, ExitRequest stamp) {
    auto r = runtime::block_on(veto_.runtime().executor(), handle_new_request(h, stamp));
    veto_.running->drain();
    return r;
  }
  bool dialog_closed(const Handler& h) {
    return wait_until([&] { return !h.dialog_open->load(); });
  }

  VetoApp veto_;
};

// The stamp list stays empty because the busy check comes before the recording.
TEST_F(HandleNewRequestTest, NothingBusyQuitsAtOnceWithoutStampOrDialog) {
  const Handler h = veto_.handler();
  ASSERT_TRUE(request(h, 5000));
  EXPECT_THAT(veto_.log->lines(), ElementsAre(kQuit));
  EXPECT_THAT(stamps_of(h), IsEmpty());
  EXPECT_THAT(veto_.dialogs->asked(), IsEmpty());
  EXPECT_EQ(veto_.attention->attention_requests, 0);
  EXPECT_FALSE(h.dialog_open->load());
}

TEST_F(HandleNewRequestTest, ABusyRequestAsksTheUserInAWarningOwnedByTheMainWindowWhileItExists) {
  veto_.work->busy = true;
  // The first round has no main window and expects no owner; the second creates one and expects
  // its label. The application is the same in both, so the order matters.
  for (const bool main_window : {false, true}) {
    if (main_window) {
      ASSERT_TRUE(veto_.app->create_window({.label = "main"}));
    }
    const Handler h = veto_.handler();
    const std::size_t asked_before = messages(*veto_.dialogs).size();
    ASSERT_TRUE(request(h, 1000));
    ASSERT_TRUE(wait_until([&] { return messages(*veto_.dialogs).size() == asked_before + 1; }));
    ASSERT_TRUE(dialog_closed(h));
    const auto asked = messages(*veto_.dialogs).back();
    EXPECT_EQ(asked.kind, dialogs::MessageKind::kWarning);
    EXPECT_EQ(asked.title, "");
    EXPECT_EQ(asked.message, "terminate_veto_dialog_message");
    // Confirm first and the default, cancel second.
    EXPECT_EQ(asked.buttons, dialogs::MessageButtons::kConfirmCancel);
    EXPECT_EQ(asked.confirm_label, "terminate_veto_dialog_confirm_button");
    EXPECT_EQ(asked.cancel_label, "terminate_veto_dialog_cancel_button");
    EXPECT_EQ(asked.owner, main_window ? std::optional<std::string>("main") : std::nullopt);
    EXPECT_THAT(stamps_of(h), ElementsAre(1000u));
    // Dismissed (nobody scripted an answer): nothing is cancelled and the program runs on.
    EXPECT_THAT(veto_.log->lines(), IsEmpty());
  }
  // One for each round: attention is asked for only when a dialog is about to open.
  EXPECT_EQ(veto_.attention->attention_requests, 2);
}

// In the first row all four stamps lie within 9000 ms, so the fourth forces. In the second, 12000
// pushes out 0 (0 + 10000 <= 12000) but keeps 4000 (14000 > 12000), leaving three. In the third, 0
// goes when 10000 arrives, so 11000 makes only three.
TEST_F(HandleNewRequestTest,
       TheFourthBusyRequestWithinTenSecondsForcesTheCleanUpThroughAnOpenDialog) {
  struct Row {
    std::vector<ExitRequest> stamps;
    std::vector<std::uint64_t> kept;
    bool forced;
  };
  const Row rows[] = {
      {{0, 3000, 6000, 9000}, {0, 3000, 6000, 9000}, true},
      {{0, 4000, 8000, 12000}, {4000, 8000, 12000}, false},
      // The window's bound is strict: 0 is exactly 10000 ms older than 10000 and goes with it.
      {{0, 5000, 10000, 11000}, {5000, 10000, 11000}, false},
  };
  veto_.work->busy = true;
  for (const auto& row : rows) {
    const Handler h = veto_.handler();
    // Held open for the whole row, so that every stamp after the first meets a dialog still
    // waiting for its answer.
    const auto held = veto_.dialogs->hold_message();
    const std::size_t asked_before = messages(*veto_.dialogs).size();
    const std::size_t log_before = veto_.log->lines().size();
    for (const ExitRequest stamp : row.stamps) {
      ASSERT_TRUE(request(h, stamp));
      // Only the first request opens a dialog; waiting for it here makes sure it is on screen
      // before the next stamp.
      if (stamp == row.stamps.front()) {
        ASSERT_TRUE(held->wait_shown(std::chrono::seconds(20)));
      }
    }
    EXPECT_THAT(stamps_of(h), ElementsAreArray(row.kept));
    // The later requests found the dialog open and added only stamps.
    EXPECT_EQ(messages(*veto_.dialogs).size(), asked_before + 1);
    // Holds for the forced row too: the clean-up leaves the flag alone, and only the dialog task
    // clears it.
    EXPECT_TRUE(h.dialog_open->load());
    const auto log = veto_.log->lines();
    const std::vector<std::string> added(log.begin() + static_cast<std::ptrdiff_t>(log_before),
                                         log.end());
    if (row.forced)
      EXPECT_THAT(added, ElementsAre("cancel terminate-veto-cleanup", kQuit));
    else
      EXPECT_THAT(added, IsEmpty());
    // Ends the row without a second clean-up, since a cancel answer does nothing more.
    held->give(dialogs::MessageAnswer::kCancel);
    ASSERT_TRUE(dialog_closed(h));
  }
  // One of the three rows forces, so exactly one cancel was made across them all.
  ASSERT_EQ(veto_.work->reasons().size(), 1u);
  EXPECT_EQ(veto_.work->reasons()[0], ext::engine::CancelJobReason{"terminate-veto-cleanup"});
}

TEST_F(HandleNewRequestTest, OnlyAConfirmationEndsTheWorkOtherAnswersLeaveTheProgramRunning) {
  struct Row {
    const char* name;
    std::optional<dialogs::MessageAnswer> answer;  // none: the dialog fails
    bool confirmed;
  };
  const Row rows[] = {
      {"confirm", dialogs::MessageAnswer::kConfirm, true},
      {"the system's OK", dialogs::MessageAnswer::kOk, true},
      {"cancel", dialogs::MessageAnswer::kCancel, false},
      {"dismissed", dialogs::MessageAnswer::kDismissed, false},
      {"dialog failed", std::nullopt, false},
  };
  veto_.work->busy = true;
  for (const auto& row : rows) {
    const Handler h = veto_.handler();
    // Scripted before the request, because the dialog task may ask as soon as it is spawned.
    if (row.answer)
      veto_.dialogs->answer_message(*row.answer);
    else
      veto_.dialogs->fail_message("no display");
    const std::size_t log_before = veto_.log->lines().size();
    const std::size_t asked_before = messages(*veto_.dialogs).size();
    ASSERT_TRUE(request(h, 1000)) << row.name;
    ASSERT_TRUE(dialog_closed(h)) << row.name;
    if (row.confirmed) {
      // The flag clears before the clean-up starts, so a closed dialog does not yet mean its two
      // log lines are there.
      ASSERT_TRUE(wait_until([&] { return veto_.log->lines().size() == log_before + 2; }));
      const auto log = veto_.log->lines();
      EXPECT_EQ(log[log_before], "cancel terminate-veto-cleanup") << row.name;
      EXPECT_EQ(log[log_before + 1], kQuit) << row.name;
      continue;
    }
    veto_.running->drain();
    EXPECT_EQ(veto_.log->lines().size(), log_before) << row.name;
    // The next busy request opens a new dialog.
    ASSERT_TRUE(request(h, 2000)) << row.name;
    // Two more than before the row: the dialog just answered or failed, and the new one. A flag
    // left set would keep the count at one.
    ASSERT_TRUE(wait_until([&] { return messages(*veto_.dialogs).size() == asked_before + 2; }))
        << row.name;
    ASSERT_TRUE(dialog_closed(h)) << row.name;
  }
}

// The busy check comes before both the stamp and the dialog flag, so an open dialog cannot hold up
// an exit once the work is done. The second stamp, 2000, is therefore not kept, and the late
// cancel answer changes nothing.
TEST_F(HandleNewRequestTest, WithTheDialogOpenAndTheJobsDoneTheNextRequestQuitsAtOnce) {
  veto_.work->busy = true;
  const Handler h = veto_.handler();
  const auto held = veto_.dialogs->hold_message();
  ASSERT_TRUE(request(h, 1000));
  ASSERT_TRUE(held->wait_shown(std::chrono::seconds(20)));
  veto_.work->busy = false;
  ASSERT_TRUE(request(h, 2000));
  EXPECT_THAT(veto_.log->lines(), ElementsAre(kQuit));
  EXPECT_THAT(stamps_of(h), ElementsAre(1000u));
  held->give(dialogs::MessageAnswer::kCancel);
  ASSERT_TRUE(dialog_closed(h));
}

// Hands out the given stamps one per reading, in order.
class SequenceClock final : public Clock {
 public:
  explicit SequenceClock(std::vector<std::int64_t> millis) : millis_(std::move(millis)) {}
  // Readings past the end repeat the last stamp instead of running off the vector.
  std::chrono::system_clock::time_point now() const override {
    const std::size_t i = next_.fetch_add(1);
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(millis_.at(std::min(i, millis_.size() - 1))));
  }
  std::size_t readings() const { return next_.load(); }

 private:
  std::vector<std::int64_t> millis_;
  // Atomic because request tasks and the test thread both use it, and mutable because `now` is
  // const.
  mutable std::atomic<std::size_t> next_{0};
};

// The first request, stamped 1000, joins 100, 200 and 300 as the fourth and forces a clean-up that
// is held. Five more requests then compete for a channel of capacity 1 while the loop cannot
// receive; none may be lost or restamped.
TEST(TerminateVetoLoopTest, RequestsSentWhileTheLoopIsHeldInACleanUpAllArriveInOrder) {
  VetoApp veto;
  auto [tx, rx] = make_channel<ExitRequest>(kExitRequestCapacity);
  veto.requests_tx = tx;
  tx = {};
  const auto clock = std::make_shared<SequenceClock>(
      std::vector<std::int64_t>{1000, 1001, 1002, 1003, 1004, 1005});
  const Handler h = veto.handler(clock);
  // The handler got its sending end from the support object, so the test can now drop this one.
  veto.requests_tx = {};
  runtime::spawn_reported(veto.runtime().executor(), terminate_veto_loop(h, std::move(rx)),
                          kLoopTaskKey);
  // Three earlier stamps make the first request force a clean-up, which the work holds.
  for (const std::uint64_t earlier : {100u, 200u, 300u})
    h.requests_timestamps->stamps.push_back(earlier);
  veto.work->busy = true;
  veto.work->hold_next_cancel = true;
  terminate_veto_request(h.requests_tx, h.services.clock);
  // A recorded reason shows the loop is inside the held cancel; only then do the other five
  // requests go out.
  ASSERT_TRUE(wait_until([&] { return veto.work->reasons().size() == 1; }));
  for (int i = 0; i < 5; ++i)
    terminate_veto_request(h.requests_tx, h.services.clock);
  // Six readings mean that all six tasks have taken their stamps while the loop is still held, so
  // the stamps cannot depend on when the loop gets to them.
  ASSERT_TRUE(wait_until([&] { return clock->readings() == 6; }));
  veto.work->release();
  // Each of the five arrives with its own stamp and, four busy stamps being in the window, forces
  // a clean-up of its own.
  ASSERT_TRUE(wait_until([&] { return veto.log->lines().size() == 12; }));
  // Six clean-ups write two lines each, hence the twelve waited for above. The oldest stamp, 100,
  // is only 905 ms behind 1005, so nothing leaves the window and all nine remain in order.
  EXPECT_THAT(stamps_of(h),
              ElementsAre(100u, 200u, 300u, 1000u, 1001u, 1002u, 1003u, 1004u, 1005u));
  // Every request was at least the fourth in the window, so none got as far as the dialog.
  EXPECT_THAT(messages(*veto.dialogs), IsEmpty());
}

}  // namespace
}  // namespace tw::features::terminateveto
