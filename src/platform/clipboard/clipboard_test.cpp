// The headless clipboard: refused opens and their retries, changes taking effect at close with
// one announcement each, reads and writes that need the clipboard open, and the file-list
// question that does not.
#include "platform/clipboard/clipboard.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw::platform::clipboard {
namespace {

TEST(HeadlessClipboardTest, AnOpenWhileAnotherHoldsItIsRetriedThenRefused) {
  HeadlessClipboard clipboard({.tries = 3, .interval = std::chrono::milliseconds(1)});
  ASSERT_TRUE(clipboard.open("them"));
  auto r = clipboard.open("us");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), kHeldByAnotherProgram);
  clipboard.close("us");  // a holder that does not hold it closes nothing
  EXPECT_EQ(clipboard.holder(), "them");
  clipboard.close("them");
  ASSERT_TRUE(clipboard.open("us"));
  clipboard.close("us");
  using K = Access::Kind;
  EXPECT_EQ(clipboard.accesses(), (std::vector<Access>{{K::kOpened, "them"},
                                                       {K::kRefused, "us"},
                                                       {K::kRefused, "us"},
                                                       {K::kRefused, "us"},
                                                       {K::kClosed, "them"},
                                                       {K::kOpened, "us"},
                                                       {K::kClosed, "us"}}));
}

TEST(HeadlessClipboardTest, ChangesTakeEffectAtCloseWithOneAnnouncementEach) {
  auto clipboard = std::make_shared<HeadlessClipboard>();
  std::vector<std::uint64_t> announced;
  const auto listener =
      clipboard->add_change_listener([&](std::uint64_t s) { announced.push_back(s); });
  const auto first = clipboard->sequence();

  EXPECT_FALSE(clipboard->set_text("closed"));  // not open
  {
    auto opened = Opened::open(*clipboard, "us");
    ASSERT_TRUE(opened);
    ASSERT_TRUE(clipboard->set_text("a"));
    ASSERT_TRUE(clipboard->add_file_list({"/x"}));
    EXPECT_EQ(clipboard->text().value(), "a");  // seen by the holder at once
    EXPECT_EQ(clipboard->content(), Content{});
  }
  EXPECT_EQ(clipboard->content(),
            (Content{.text = "a", .file_list = std::vector<std::string>{"/x"}}));
  {
    auto opened = Opened::open(*clipboard, "us");  // a read changes nothing
    ASSERT_TRUE(clipboard->has_file_list().value());
  }
  OtherProgram other(clipboard);
  other.refuse_next_placing();
  EXPECT_FALSE(other.copy_text("refused"));  // emptied, then refused: nothing changes
  EXPECT_EQ(clipboard->content().text, "a");
  ASSERT_TRUE(other.copy_files({"/y"}));
  EXPECT_EQ(clipboard->content(), (Content{.file_list = std::vector<std::string>{"/y"}}));

  EXPECT_EQ(announced, (std::vector<std::uint64_t>{first + 1, first + 2}));
  clipboard->remove_change_listener(listener);
  ASSERT_TRUE(other.copy_text("unheard"));
  EXPECT_EQ(announced.size(), 2u);
  EXPECT_EQ(clipboard->sequence(), first + 3);
}

TEST(HeadlessClipboardTest, AFileListIsSeenWithoutOpeningOnceItsOpeningHasClosed) {
  auto clipboard = std::make_shared<HeadlessClipboard>();
  OtherProgram other(clipboard);
  EXPECT_FALSE(clipboard->file_list_available());
  ASSERT_TRUE(other.copy_files({"/y"}));
  ASSERT_TRUE(other.hold());
  EXPECT_TRUE(clipboard->file_list_available());  // held by another, still answered
  ASSERT_TRUE(clipboard->empty());                // the holder's change is not yet in force
  EXPECT_TRUE(clipboard->file_list_available());
  other.release();
  EXPECT_FALSE(clipboard->file_list_available());
  EXPECT_EQ(clipboard->accesses().size(), 4u);  // none of the questions opened it
}

}  // namespace
}  // namespace tw::platform::clipboard
