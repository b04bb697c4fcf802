// The headless shell's notification-area icons: image reading, which pointer events open the
// menu, and the handlers on the main thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "platform/shell/tray.h"

namespace tw::platform::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempXdg;

// A PNG signature and header chunk for `width` × `height`, then `tail`.
std::string png_head(std::uint32_t width, std::uint32_t height, std::string tail = "rest") {
  std::string s("\x89PNG\r\n\x1A\n", 8);
  // The length is given because the literal begins with zero bytes; read as a plain C string it
  // would be empty.
  s += std::string("\0\0\0\x0D", 4) + "IHDR";
  // Each size is written as four bytes, highest first: 48 becomes 00 00 00 30 in hexadecimal.
  for (std::uint32_t v : {width, height})
    for (int shift : {24, 16, 8, 0})
      s += static_cast<char>((v >> shift) & 0xFF);
  return s + tail;
}

TEST(TrayImageTest, APngIsKeptWholeWithTheSizeOfItsHeaderAndAnythingElseIsRefused) {
  TempXdg xdg;
  const auto path = xdg.root() / "icon.png";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(path, std::ios::binary) << png_head(32, 48);
  auto image = tray_image_from_path(path);
  ASSERT_TRUE(image) << image.error().full_text();
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->height, 48u);
  const std::string head = png_head(32, 48);
  // The kept bytes include the tail after the header, 28 in all: 24 of signature and header, then
  // the four of "rest".
  EXPECT_EQ(image->bytes, std::vector<std::uint8_t>(head.begin(), head.end()));

  struct Row {
    const char* name;
    std::string bytes;
  };
  std::string wrong_chunk = png_head(32, 32);
  // Offset 12 follows the 8 signature bytes and the 4 length bytes. Everything else stays valid,
  // so this row fails on the chunk type alone.
  wrong_chunk.replace(12, 4, "IDAT");
  const Row refused[] = {
      {"text", "not an image\n"},
      {"empty", ""},
      {"signature only", std::string("\x89PNG\r\n\x1A\n", 8)},
      {"header cut short", png_head(32, 32).substr(0, 20)},
      {"another first chunk", wrong_chunk},
      {"no width", png_head(0, 32)},
  };
  // The rows stop at different checks: the cut header has 20 of the 24 bytes needed, while the
  // last row passes the header check and is refused for its zero width.
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << row.bytes;
    auto r = tray_image_from_path(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "tray-image-not-png path=" + path.string());
  }
  auto missing = tray_image_from_path(xdg.root() / "none.png");
  ASSERT_FALSE(missing);
  // Only the start is compared, because the rest holds the path and the system's own message.
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("tray-image-read path="));
}

class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    app_ = *Builder().build(testing::test_context());
    running_.emplace(app_);
  }
  // The loop thread is joined first: the handlers it runs write to members of this fixture, which
  // must still exist then.
  ~TrayTest() override {
    running_.reset();
    app_.reset();
  }
  // Both handlers capture the fixture and record what they receive, after checking that they run
  // on the app's main thread. The two image bytes are no PNG, which is fine here because `build`
  // does not look at them.
  TrayIconOptions options(bool menu_on_left_click) {
    return {.id = "main",
            .tooltip = "tip",
            .image = {1, 1, {1, 2}},
            .menu = {{{.id = "a", .title = "A"}}},
            .menu_on_left_click = menu_on_left_click,
            .on_menu_event =
                [this](App& app, const TrayMenuEvent& e) {
                  EXPECT_TRUE(app.is_main_thread());
                  chosen_.push_back(e.id);
                },
            .on_icon_event =
                [this](App& app, const TrayIconEvent& e) {
                  EXPECT_TRUE(app.is_main_thread());
                  heard_.push_back(e);
                }};
  }
  // Events are queued, so the loop is drained before the flag is read. The icon "main" must exist,
  // as the snapshot is used without a check.
  bool menu_open() {
    running_->drain();
    return app_->tray().snapshot("main")->menu_open;
  }

  // Declared first and so destroyed last: the temporary folders and variables are in place before
  // the app is built and outlast it.
  TempXdg xdg_;
  std::shared_ptr<App> app_;
  std::optional<RunningApp> running_;
  // This and `heard_` are filled on the app's main thread without a lock, so tests read them only
  // after a drain.
  std::vector<std::string> chosen_;
  std::vector<TrayIconEvent> heard_;
};

TEST_F(TrayTest, APressOfTheRightButtonOrOfTheLeftWhereItIsAllowedOpensTheMenu) {
  struct Row {
    const char* name;
    TrayIconEvent event;
    bool left_opens;
    bool opens;
  };
  using K = TrayIconEventKind;
  using B = MouseButton;
  using S = MouseButtonState;
  // Position is given in one row; the others leave it at its default, and the handler must receive
  // it unchanged either way.
  const Row rows[] = {
      {"right press", {K::kClick, B::kRight, S::kDown, {5, 6}}, false, true},
      {"right release", {K::kClick, B::kRight, S::kUp}, false, false},
      {"left press", {K::kClick, B::kLeft, S::kDown}, false, false},
      {"left press, menu on left", {K::kClick, B::kLeft, S::kDown}, true, true},
      {"left release, menu on left", {K::kClick, B::kLeft, S::kUp}, true, false},
      {"middle press", {K::kClick, B::kMiddle, S::kDown}, true, false},
      {"right double click", {K::kDoubleClick, B::kRight, S::kDown}, false, false},
      {"enter", {K::kEnter, B::kRight, S::kDown}, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new app, since the id "main" would be taken and an open menu would carry
    // over. The old loop is stopped before `heard_` is cleared, so nothing can still write to it.
    running_.reset();
    app_.reset();
    heard_.clear();
    app_ = *Builder().build(testing::test_context());
    running_.emplace(app_);
    ASSERT_TRUE(app_->tray().build(options(row.left_opens)));
    app_->tray().raise_icon_event("main", row.event);
    EXPECT_EQ(menu_open(), row.opens);
    // The handler hears every event, whether the shell opened the menu or not.
    ASSERT_EQ(heard_.size(), 1u);
    EXPECT_EQ(heard_[0].position, row.event.position);
  }
  // A choice closes the open menu and reaches the menu handler with the id as the user gave it.
  app_->tray().raise_icon_event("main", {K::kClick, B::kRight, S::kDown});
  // The app is the one from the last row, whose enter event left the menu closed, so this press
  // alone must have opened it.
  ASSERT_TRUE(menu_open());
  // The menu has just one item, "a"; "x" shows that the id is not checked against the items.
  app_->tray().choose_menu_item("main", "x");
  EXPECT_FALSE(menu_open());
  EXPECT_THAT(chosen_, ::testing::ElementsAre("x"));
  // An icon that does not exist hears nothing.
  app_->tray().choose_menu_item("other", "a");
  running_->drain();
  EXPECT_THAT(chosen_, ::testing::ElementsAre("x"));
}

TEST_F(TrayTest, OneIconPerIdAndAFailingCallChangesNothing) {
  auto& tray = app_->tray();
  ASSERT_TRUE(tray.build(options(false)));
  // The second icon differs in its left-click setting, so the snapshot below shows that the first
  // one was kept and not overwritten.
  EXPECT_FALSE(tray.build(options(true)));
  EXPECT_THAT(tray.ids(), ::testing::ElementsAre("main"));
  EXPECT_FALSE(tray.snapshot("main")->menu_on_left_click);

  tray.fail_call(TrayCall::kSetTooltip, "tooltip refused");
  EXPECT_EQ(tray.set_tooltip("main", "new").error().message(), "tooltip refused");
  tray.fail_call(TrayCall::kSetMenu, "menu refused");
  EXPECT_EQ(tray.set_menu("main", {}).error().message(), "menu refused");
  // Both calls were refused, so the tooltip and the single menu item from `options` must still be
  // there.
  EXPECT_EQ(tray.snapshot("main")->tooltip, "tip");
  EXPECT_EQ(tray.snapshot("main")->menu.items.size(), 1u);

  // Clearing the texts lets the same two calls succeed, which shows that the failures came from
  // the injection.
  tray.fail_call(TrayCall::kSetTooltip, std::nullopt);
  tray.fail_call(TrayCall::kSetMenu, std::nullopt);
  ASSERT_TRUE(tray.set_tooltip("main", "new"));
  ASSERT_TRUE(tray.set_menu("main", {}));
  EXPECT_EQ(tray.snapshot("main")->tooltip, "new");
  EXPECT_TRUE(tray.snapshot("main")->menu.items.empty());
  EXPECT_FALSE(tray.set_menu("other", {}));
  tray.fail_call(TrayCall::kBuild, "build refused");
  auto other = options(true);
  // The id is changed to a free one, so that the refusal cannot come from the check for a taken
  // id.
  other.id = "other";
  EXPECT_EQ(tray.build(std::move(other)).error().message(), "build refused");
  EXPECT_FALSE(tray.contains("other"));
}

}  // namespace
}  // namespace tw::platform::shell
