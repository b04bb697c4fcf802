/*
 * Creates windows from the fixture's configuration records and compares the shell's snapshots with
 * the look those records call for. The built-in records go through one table; later tests vary one
 * condition at a time, such as blur, the taskbar flag, an owner or a backdrop that fails. A
 * created window stays registered in `app_` after its handle is dropped, so tests look it up again
 * by label and cannot create the same label twice while it is open. The last test hands the
 * initialisation scripts to a Node tool and checks what the pages read back.
 */
#include "ui/appearance/window_appearance.h"

#include <nlohmann/json.hpp>

#include "features/dockicon/runtime_state.h"
#include "support/node_tool.h"
#include "ui/appearance/appearance_test_support.h"

namespace tw::ui::appearance {
namespace {

namespace shell = platform::shell;
namespace l10n = features::l10n;
using testing::AppearanceTest;
using ::testing::ElementsAre;
using zodovud::config::WindowConfig;
using zodovud::config::WindowConfigDefault;

// Compared as exact text, so the spacing and the three decimals of the alpha count. The alpha byte
// 204 gives 204 / 255 = 0.8, written `0.800`.
constexpr char kMainScript[] =
    R"js(window.__TARNWHISTLE_WINDOW_APPEARANCE = Object.freeze({"tintColor":"rgba(13, 13, 13, 0.800)"});)js";

class WindowAppearanceTest : public AppearanceTest {
 protected:
  // A reference into `config_`, so a change made through it is seen by a later
  // `create(config_.app_windows.settings)`. `std::get` throws when the record holds another
  // alternative of the variant.
  WindowConfigDefault& settings_record() {
    return std::get<WindowConfigDefault>(config_.app_windows.settings);
  }
};

// `record` points into `config_` and is not owned. `ordinary` decides eight expectations at once:
// true wants a resizable, minimisable window with shadow and backdrop that is focused at creation;
// false wants one that stays on top, is off the taskbar and accepts the first mouse click.
struct Expected {
  const WindowConfig* record;
  std::string title;
  std::string url;
  shell::Size size;
  std::optional<shell::Size> min_size;
  bool ordinary;
};

TEST_F(WindowAppearanceTest, TheFiveBuiltInRecordsGiveTheirWindowsTheirLook) {
  const auto& w = config_.app_windows;
  const shell::Tint tint{13, 13, 13, 204};
  const Expected rows[] = {
      {&w.main, "Tarnwhistle", "/", {880, 740}, shell::Size{880, 340}, true},
      {&w.settings, "Settings", "/settings", {1000, 680}, shell::Size{1000, 680}, true},
      {&w.debug_traces, "Debug traces", "/debug-traces", {1000, 600}, shell::Size{1000, 600}, true},
      {&w.media_preview,
       "Media preview",
       "/media-preview",
       {800, 600},
       shell::Size{600, 300},
       true},
      {&w.popover, "Tarnwhistle drop zone", "/popover", {234, 126}, std::nullopt, false},
  };
  for (const auto& row : rows) {
    const std::string& label = row.record->label();
    auto created = create(*row.record);
    ASSERT_TRUE(created) << label << ": " << created.error().full_text();
    const auto s = created->snapshot();
    EXPECT_EQ(s.label, label);
    EXPECT_EQ(s.title, row.title) << label;
    EXPECT_EQ(s.url, row.url) << label;
    EXPECT_EQ(s.inner_size, row.size) << label;
    EXPECT_EQ(s.min_inner_size, row.min_size) << label;
    EXPECT_FALSE(s.decorations) << label;
    EXPECT_FALSE(s.visible) << label;
    EXPECT_EQ(s.resizable, row.ordinary) << label;
    EXPECT_EQ(s.minimizable, row.ordinary) << label;
    EXPECT_EQ(s.always_on_top, !row.ordinary) << label;
    EXPECT_EQ(s.focused_at_creation, row.ordinary) << label;
    EXPECT_EQ(s.shadow, row.ordinary) << label;
    EXPECT_EQ(s.skip_taskbar, !row.ordinary) << label;
    EXPECT_EQ(s.accept_first_mouse, !row.ordinary) << label;
    EXPECT_EQ(s.corner_radius, std::nullopt) << label;
    EXPECT_EQ(s.owner, std::nullopt) << label;
    EXPECT_EQ(s.backdrop, row.ordinary ? std::optional(tint) : std::nullopt) << label;
    ASSERT_EQ(s.init_scripts.size(), 1u) << label;
  }
  // The loop's handles are gone by now; the lookup by label relies on the windows living on
  // without them.
  EXPECT_EQ(window("main").init_scripts[0], kMainScript);
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(WindowAppearanceTest, BlurOffLaysNoBackdropAndARadiusIsTheOnlyEffect) {
  auto& record = settings_record();
  record.blur_enabled = false;
  auto plain = create(config_.app_windows.settings);
  ASSERT_TRUE(plain) << plain.error().full_text();
  EXPECT_EQ(plain->snapshot().backdrop, std::nullopt);
  EXPECT_EQ(plain->snapshot().corner_radius, std::nullopt);

  // A copy, so that the radius does not reach the record in `config_`; and another label than
  // `settings`, whose window is still open.
  auto rounded_record = config_.app_windows.debug_traces;
  std::get<WindowConfigDefault>(rounded_record).radius = 12;
  auto rounded = create(rounded_record);
  ASSERT_TRUE(rounded) << rounded.error().full_text();
  EXPECT_EQ(rounded->snapshot().corner_radius, 12);
  EXPECT_TRUE(rounded->snapshot().decorations == false && rounded->snapshot().shadow);
}

TEST_F(WindowAppearanceTest, TheTaskbarFlagIsReadOnceAtCreation) {
  const auto taskbar = std::make_shared<features::dockicon::RuntimeState>();
  // The application shares this state with the test, so each `set_hidden` below changes what the
  // next creation reads.
  app_->manage(taskbar);
  taskbar->set_hidden(true);
  ASSERT_TRUE(create(config_.app_windows.settings));
  EXPECT_TRUE(window("settings").skip_taskbar);
  taskbar->set_hidden(false);
  // The flag is off now, yet the window keeps the value it was created with; only a new window
  // sees the change, as `main` shows next.
  EXPECT_TRUE(window("settings").skip_taskbar);
  ASSERT_TRUE(create(config_.app_windows.main));
  EXPECT_FALSE(window("main").skip_taskbar);
  taskbar->set_hidden(true);
  EXPECT_FALSE(window("main").skip_taskbar);
  // The pop-over never has a button, whatever the flag says.
  taskbar->set_hidden(false);
  ASSERT_TRUE(create(config_.app_windows.popover));
  EXPECT_TRUE(window("popover").skip_taskbar);
}

TEST_F(WindowAppearanceTest, AnOwnerIsKeptAndOneThatIsGoneGivesNoWindow) {
  auto main = create(config_.app_windows.main);
  ASSERT_TRUE(main);
  auto owned = create(config_.app_windows.settings, *main);
  ASSERT_TRUE(owned) << owned.error().full_text();
  EXPECT_EQ(owned->snapshot().owner, "main");

  ASSERT_TRUE(main->destroy());
  running_->drain();
  // `main` is still a handle, but to a destroyed window. That becomes the inner cause, under the
  // context that names the owner step.
  auto orphan = create(config_.app_windows.debug_traces, *main);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "window-set-parent");
  EXPECT_THAT(orphan.error().chain(),
              ElementsAre("window-set-parent", "window `main` is destroyed"));
  // The refusal must leave nothing registered under the label, or a later attempt would meet the
  // duplicate-label error.
  EXPECT_FALSE(app_->get_window("debug_traces"));
}

TEST_F(WindowAppearanceTest, ASecondWindowOfOneLabelIsRefusedWithTheShellsText) {
  ASSERT_TRUE(create(config_.app_windows.settings));
  auto second = create(config_.app_windows.settings);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "window-build-error a window with label `settings` already exists");
}

TEST_F(WindowAppearanceTest, AnUnavailableBackdropIsReportedOnceAndTheWindowReturned) {
  // Makes the backdrop fail for `main` for as long as this object lives, so it has to stand before
  // the creation.
  shell::ScopedWindowOperationFailure unavailable(*app_, shell::WindowOperation::kApplyBackdrop,
                                                  "main",
                                                  "the backdrop is unavailable on this system");
  auto main = create(config_.app_windows.main);
  ASSERT_TRUE(main) << main.error().full_text();
  EXPECT_EQ(main->snapshot().backdrop, std::nullopt);
  const auto reports = reports_.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].key, "windows-decorations-window-apply-acrylic-error");
  EXPECT_THAT(reports[0].causes, ElementsAre("apply-acrylic-error main",
                                             "the backdrop is unavailable on this system"));
}

// The page global in a real browser engine: the scripts run before the page's own, the object
// is frozen, and the pop-over's transparent tint reads as such.
TEST_F(WindowAppearanceTest, HeadlessChromiumPagesReadTheFrozenAppearance) {
  nlohmann::json windows = nlohmann::json::array();
  for (const auto* record : {&config_.app_windows.main, &config_.app_windows.popover}) {
    auto created = create(*record);
    ASSERT_TRUE(created);
    windows.push_back(
        {{"label", record->label()}, {"initScripts", created->snapshot().init_scripts}});
  }
  const auto run = tw::testing::run_node_tool("window_init_scripts_browser.cjs", {windows.dump()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // With exceptions off, malformed output gives a discarded value, so the test fails showing the
  // tool's text and does not throw.
  const auto seen = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << run.out;
  const auto& main = seen.at("main");
  EXPECT_EQ(main.at("tintColor"), "rgba(13, 13, 13, 0.800)");
  EXPECT_EQ(main.at("frozen"), true);
  EXPECT_EQ(main.at("afterAssignment"), "rgba(13, 13, 13, 0.800)");
  EXPECT_EQ(main.at("keys"), nlohmann::json::array({"tintColor"}));
  EXPECT_EQ(seen.at("popover").at("tintColor"), "rgba(0, 0, 0, 0.000)");
  EXPECT_EQ(seen.at("popover").at("frozen"), true);
}

}  // namespace
}  // namespace tw::ui::appearance
