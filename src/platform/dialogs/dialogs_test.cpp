#include "platform/dialogs/dialogs.h"

#include <gtest/gtest.h>

namespace tw::platform::dialogs {
namespace {

TEST(ScriptedDialogsTest, AnswersInOrderThenAsCancelledAndRecordsWhatWasAsked) {
  ScriptedDialogs d;
  d.answer_open(std::vector<std::filesystem::path>{"/a.mp4", "/b.mp4"});
  d.answer_open(std::vector<std::filesystem::path>{"/c.mp4", "/d.mp4"});
  d.answer_save("/out/x.json");
  d.answer_message(MessageAnswer::kYes);

  EXPECT_EQ(d.open_files({.multiple = true})->size(), 2u);
  EXPECT_EQ(d.open_files({.multiple = false})->size(), 1u);  // a single pick stays single
  EXPECT_FALSE(d.open_files({}));                            // queue empty: cancelled
  EXPECT_EQ(d.save_file({.file_name = "x.json"}), std::filesystem::path("/out/x.json"));
  EXPECT_FALSE(d.save_file({}));
  EXPECT_EQ(d.message({.buttons = MessageButtons::kYesNo}), MessageAnswer::kYes);
  EXPECT_EQ(d.message({.buttons = MessageButtons::kYesNo}), MessageAnswer::kNo);
  ASSERT_EQ(d.asked().size(), 7u);
  EXPECT_EQ(std::get<SaveOptions>(d.asked()[3]).file_name, "x.json");
}

TEST(HeadlessDialogsTest, CancelsPickersAndTakesTheSafeButton) {
  HeadlessDialogs d;
  EXPECT_FALSE(d.open_files({}));
  EXPECT_FALSE(d.save_file({}));
  EXPECT_EQ(d.message({.buttons = MessageButtons::kOk}), MessageAnswer::kOk);
  EXPECT_EQ(d.message({.buttons = MessageButtons::kOkCancel}), MessageAnswer::kCancel);
  EXPECT_EQ(d.message({.buttons = MessageButtons::kYesNo}), MessageAnswer::kNo);
}

}  // namespace
}  // namespace tw::platform::dialogs
