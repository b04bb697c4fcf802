/*
 * Checks two dialog classes that answer with no user present. ScriptedDialogs replays the answers
 * and failures a test queues beforehand, falls back to a cancelling answer once a queue is empty,
 * and logs the options of each call in asked(). HeadlessDialogs needs no script and picks its
 * answer from the button set.
 */
#include "platform/dialogs/dialogs.h"

#include <gtest/gtest.h>

#include <thread>

namespace tw::platform::dialogs {
namespace {

TEST(ScriptedDialogsTest, AnswersInOrderThenAsCancelledAndRecordsWhatWasAsked) {
  ScriptedDialogs d;
  d.answer_open(std::vector<std::filesystem::path>{"/a.mp4", "/b.mp4"});
  d.answer_open(std::vector<std::filesystem::path>{"/c.mp4", "/d.mp4"});
  d.answer_save("/out/x.json");
  d.answer_message(MessageAnswer::kYes);

  // The failure takes its turn behind the two answers queued above, so it reaches the third
  // open_files call, not the first.
  d.fail_open("no display");
  EXPECT_EQ((*d.open_files({.multiple = true}))->size(), 2u);
  EXPECT_EQ((*d.open_files({.multiple = false}))->size(), 1u);  // a single pick stays single
  EXPECT_EQ(d.open_files({}).error().message(), "no display");
  EXPECT_EQ(*d.open_files({}), std::nullopt);  // queue empty: cancelled
  EXPECT_EQ(d.save_file({.file_name = "x.json"}), std::filesystem::path("/out/x.json"));
  EXPECT_FALSE(d.save_file({}));
  EXPECT_EQ(*d.message({.buttons = MessageButtons::kYesNo}), MessageAnswer::kYes);
  EXPECT_EQ(*d.message({.buttons = MessageButtons::kYesNo}), MessageAnswer::kNo);
  // Four open, two save and two message calls make 8: failed and unscripted calls are logged too.
  // The log keeps call order across dialog kinds, which puts the first save at index 4.
  ASSERT_EQ(d.asked().size(), 8u);
  EXPECT_EQ(std::get<SaveOptions>(d.asked()[4]).file_name, "x.json");
}

TEST(HeadlessDialogsTest, CancelsPickersAndTakesTheSafeButton) {
  HeadlessDialogs d;
  EXPECT_EQ(*d.open_files({}), std::nullopt);
  EXPECT_FALSE(d.save_file({}));
  EXPECT_EQ(*d.message({.buttons = MessageButtons::kOk}), MessageAnswer::kOk);
  EXPECT_EQ(*d.message({.buttons = MessageButtons::kOkCancel}), MessageAnswer::kCancel);
  EXPECT_EQ(*d.message({.buttons = MessageButtons::kYesNo}), MessageAnswer::kNo);
  // Nobody can confirm: dismissed, so nothing that waits on a confirmation goes ahead.
  EXPECT_EQ(*d.message({.buttons = MessageButtons::kConfirmCancel}), MessageAnswer::kDismissed);
}

TEST(ScriptedDialogsTest, AFailedOrHeldMessageAnswersOnlyWhenTheTestSaysSo) {
  ScriptedDialogs d;
  d.fail_message("no display");
  auto held = d.hold_message();
  const MessageOptions confirm{.message = "Quit?",
                               .kind = MessageKind::kWarning,
                               .buttons = MessageButtons::kConfirmCancel,
                               .confirm_label = "Quit",
                               .cancel_label = "Stay",
                               .owner = "main"};
  EXPECT_EQ(d.message(confirm).error().message(), "no display");

  std::optional<Result<MessageAnswer>> answer;
  // A held message blocks its caller until give(), so it needs its own thread. That thread writes
  // answer, so join() must come before the value is read.
  std::thread shown([&] { answer = d.message(confirm); });
  ASSERT_TRUE(held->wait_shown(std::chrono::seconds(10)));
  EXPECT_FALSE(answer.has_value());
  held->give(MessageAnswer::kConfirm);
  shown.join();
  EXPECT_EQ(**answer, MessageAnswer::kConfirm);
  // Queue empty again: dismissed, the confirmation's own default.
  EXPECT_EQ(*d.message(confirm), MessageAnswer::kDismissed);
  const auto asked = std::get<MessageOptions>(d.asked()[1]);
  EXPECT_EQ(asked.owner, "main");
  EXPECT_EQ(asked.confirm_label, "Quit");
  EXPECT_EQ(asked.cancel_label, "Stay");
}

}  // namespace
}  // namespace tw::platform::dialogs
