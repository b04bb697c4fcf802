// The caption-button overlay of the ordinary windows on the headless shell: its installation by
// the window creation, the region command through the command table, the pointer messages the
// shell raises on it, the resize borders, and the command racing the main thread.
#include "features/appearance/caption_overlay_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/l10n/localiser.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "ui/appearance/caption_overlay.h"
#include "ui/appearance/window_appearance.h"
#include "zodovud/config/config.h"

namespace tw::features::appearance {
namespace {

namespace shell = platform::shell;
namespace overlay = ui::appearance;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using M = shell::OverlayMessage;

struct State {
  bool hovered = false;
  bool pressed = false;
  bool operator==(const State&) const = default;
};
void PrintTo(const State& s, std::ostream* os) {
  *os << "{" << s.hovered << ", " << s.pressed << "}";
}

class CaptionOverlayTest : public ::testing::Test {
 protected:
  CaptionOverlayTest() {
    shell::set_async_runtime(rt_);
    config_ = *zodovud::config::read_app_config();
    auto binding = std::make_shared<commands::AppBinding>();
    shell::Builder builder;
    builder.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding));
    app_ = *builder.build(shell::testing::test_context());
    binding->bind(app_);
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(config_));
    app_->manage(std::make_shared<l10n::Localiser>());
    running_.emplace(app_);
    main_ = create(config_.app_windows.main);
  }
  ~CaptionOverlayTest() override {
    running_.reset();
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }

  shell::Window create(const zodovud::config::WindowConfig& record) {
    std::optional<Result<shell::Window>> made;
    running_->on_main(
        [&] { made = overlay::window_apply_appearance(*app_, record, std::nullopt); });
    EXPECT_TRUE(made && *made);
    return made && *made ? **made : shell::Window();
  }
  Result<Json> region(Json value, const std::string& label = "main") {
    auto answer = app_->invoke("main", "feature_appearance_update_windows_caption_overlay_region",
                               {{"label", label}, {"region", std::move(value)}});
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
  }
  // Raises a message on the main window's overlay, as the system would, on the main thread.
  std::int64_t message(M m, shell::Window window = {}) {
    if (!window) window = main_;
    std::int64_t answer = 0;
    running_->on_main([&] { answer = window.simulate_overlay_message(m); });
    return answer;
  }
  // The states sent to `label`, in order, and the log cleared.
  std::vector<State> events(const std::string& label = "main") {
    std::vector<State> found;
    for (const auto& e : app_->emitted()) {
      if (e.event != overlay::kCaptionButtonStateChangedEvent || e.target != label) continue;
      EXPECT_EQ(e.payload.dump(),
                Json({{"hovered", e.payload.at("hovered")}, {"pressed", e.payload.at("pressed")}})
                    .dump());
      found.push_back({e.payload.at("hovered").get<bool>(), e.payload.at("pressed").get<bool>()});
    }
    app_->clear_emitted();
    return found;
  }
  std::optional<shell::OverlayChild> child(const shell::Window& window) {
    return window.snapshot().overlay;
  }

  analytics::ScopedRecordingReports reports_;
  runtime::Runtime rt_{{.worker_threads = 4}};
  zodovud::config::TarnwhistleConfig config_;
  std::shared_ptr<shell::App> app_;
  std::optional<shell::RunningApp> running_;
  shell::Window main_;
};

TEST_F(CaptionOverlayTest, EveryOrdinaryWindowGetsOneEntryAndOneOverlayThePopoverNone) {
  ASSERT_TRUE(overlay::caption_overlay_entry(*app_, "main"));
  const auto first = child(main_);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::tie(first->x, first->y, first->width, first->height), std::tuple(0, 0, 0, 0));
  running_->on_main([&] { EXPECT_TRUE(overlay::install_caption_overlay(main_)); });
  EXPECT_EQ(child(main_)->id, first->id);
  EXPECT_EQ(overlay::caption_overlay_entry(*app_, "main")->overlay, first->id);

  const auto popover = create(config_.app_windows.popover);
  EXPECT_FALSE(overlay::caption_overlay_entry(*app_, "popover"));
  EXPECT_FALSE(child(popover));

  auto plain = config_.app_windows.settings;
  std::get<zodovud::config::WindowConfigDefault>(plain).blur_enabled = false;
  const auto settings = create(plain);
  EXPECT_TRUE(overlay::caption_overlay_entry(*app_, "settings"));
  EXPECT_TRUE(child(settings));
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(CaptionOverlayTest, AnOverlayThatCannotBeMadeIsReportedAndTheEntryKept) {
  std::optional<shell::Window> traces;
  {
    shell::ScopedWindowOperationFailure refused(*app_, shell::WindowOperation::kCreateOverlay,
                                                "debug_traces", "no child");
    traces = create(config_.app_windows.debug_traces);
  }
  ASSERT_EQ(reports_.keys(), std::vector<std::string>{overlay::kHitTestInstallErrorKey});
  EXPECT_EQ(reports_.reports()[0].causes,
            (std::vector<std::string>{"windows-hit-test-create-overlay-error debug_traces",
                                      "windows-hit-test-create-overlay-window-error", "no child"}));
  EXPECT_TRUE(traces->show());
  EXPECT_FALSE(child(*traces));
  ASSERT_TRUE(region({{"maximizeButton", {10, 0, 56, 32}}}, "debug_traces"));
  const auto entry = overlay::caption_overlay_entry(*app_, "debug_traces");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->region, (WindowsHitTestRect{10, 0, 56, 32}));
  EXPECT_FALSE(child(*traces));
  EXPECT_TRUE(events("debug_traces").empty());
  // Its borders stand all the same.
  std::optional<int> code;
  running_->on_main([&] { code = traces->simulate_non_client_hit_test({0, 0}); });
  EXPECT_EQ(code, overlay::kHitTopLeft);
}

TEST_F(CaptionOverlayTest, TheRegionCommandPlacesTheOverlayAndSendsTheState) {
  struct Row {
    const char* name;
    Json region;
    bool hovered_before;
    std::tuple<int, int, int, int> placed;
    std::vector<State> sent;
  };
  const Row rows[] = {
      {"object",
       Json::parse(R"({"maximizeButton":{"left":10,"top":0,"right":56,"bottom":32,"x":1}})"),
       false,
       {10, 0, 46, 32},
       {{false, false}}},
      {"array",
       Json::parse(R"({"maximizeButton":[10,0,56,32]})"),
       false,
       {10, 0, 46, 32},
       {{false, false}}},
      {"one element", Json::parse(R"([[10,0,56,32]])"), false, {10, 0, 46, 32}, {{false, false}}},
      {"right before left",
       Json::parse(R"({"maximizeButton":[10,0,5,32]})"),
       false,
       {10, 0, 0, 32},
       {{false, false}}},
      {"unchanged, hovered",
       Json::parse(R"({"maximizeButton":[10,0,56,32]})"),
       true,
       {10, 0, 46, 32},
       {{true, false}}},
      {"null",
       Json::parse(R"({"maximizeButton":null})"),
       true,
       {0, 0, 0, 0},
       {{false, false}, {false, false}}},
      {"absent", Json::object(), true, {0, 0, 0, 0}, {{false, false}, {false, false}}},
      {"absent, nothing set", Json::object(), false, {0, 0, 0, 0}, {{false, false}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.hovered_before) {
      ASSERT_TRUE(region({{"maximizeButton", {10, 0, 56, 32}}}));
      EXPECT_EQ(message(M::kHitTest), overlay::kHitMaximizeButton);
    }
    events();
    auto answer = region(row.region);
    ASSERT_TRUE(answer) << answer.error().full_text();
    EXPECT_EQ(*answer, nullptr);
    const auto placed = child(main_);
    ASSERT_TRUE(placed);
    EXPECT_EQ(std::tie(placed->x, placed->y, placed->width, placed->height), row.placed);
    EXPECT_TRUE(placed->above_page);
    EXPECT_EQ(events(), row.sent);
    ASSERT_TRUE(region(Json::object()));
    ASSERT_TRUE(message(M::kNonClientMouseLeave) == 0);
  }
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(CaptionOverlayTest, ArgumentsLabelsAndWindowsTheCommandDoesNotTake) {
  for (const char* bad : {R"({"maximizeButton":{"left":1.5,"top":0,"right":1,"bottom":1}})",
                          R"({"maximizeButton":[2147483648,0,1,1]})"}) {
    auto answer = region(Json::parse(bad));
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message().find("invalid args `region`"), std::string::npos)
        << answer.error().message();
  }
  EXPECT_EQ(*region({{"maximizeButton", {1, 1, 2, 2}}}, "nowhere"), nullptr);
  EXPECT_TRUE(reports_.keys().empty());
  create(config_.app_windows.popover);
  EXPECT_EQ(*region({{"maximizeButton", {1, 1, 2, 2}}}, "popover"), nullptr);
  ASSERT_EQ(reports_.keys(), std::vector<std::string>{overlay::kUpdateRegionErrorKey});
  EXPECT_EQ(reports_.reports()[0].causes,
            std::vector<std::string>{"windows-hit-test-update-missing-window-error popover"});
  reports_.sink().clear();
  auto media = create(config_.app_windows.media_preview);
  ASSERT_TRUE(media.destroy());
  running_->drain();
  EXPECT_FALSE(overlay::caption_overlay_entry(*app_, "media_preview"));
  EXPECT_EQ(*region({{"maximizeButton", {1, 1, 2, 2}}}, "media_preview"), nullptr);
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(CaptionOverlayTest, PointerMessagesFollowHoverAndPressAndAClickToggles) {
  ASSERT_TRUE(region({{"maximizeButton", {10, 0, 56, 32}}}));
  struct Row {
    const char* name;
    std::vector<M> messages;
    std::vector<State> sent;
    bool maximized;
  };
  const Row rows[] = {
      {"passing over",
       {M::kHitTest, M::kHitTest, M::kNonClientMouseMove, M::kHitTest, M::kHitTest,
        M::kNonClientMouseLeave},
       {{true, false}, {false, false}},
       false},
      {"a click",
       {M::kHitTest, M::kLeftButtonDown, M::kLeftButtonUp},
       {{true, false}, {true, true}, {true, false}, {true, false}},
       true},
      {"a second click restores",
       {M::kLeftButtonDown, M::kLeftButtonUp},
       {{true, true}, {true, false}, {true, false}},
       false},
      {"released elsewhere",
       {M::kLeftButtonDown, M::kNonClientMouseLeave, M::kLeftButtonUp},
       {{true, true}, {false, true}, {false, false}, {false, false}},
       true},
      {"capture lost after a press",
       {M::kLeftButtonDown, M::kCaptureChanged, M::kLeftButtonUp},
       {{true, true}, {true, false}, {true, false}},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    events();
    for (const auto m : row.messages)
      message(m);
    EXPECT_EQ(events(), row.sent);
    EXPECT_EQ(main_.snapshot().maximized, row.maximized);
    EXPECT_FALSE(child(main_)->captured);
  }
  // An overlay no entry records: nothing changes.
  const auto before = *overlay::caption_overlay_entry(*app_, "main");
  running_->on_main([&] {
    EXPECT_EQ(overlay::overlay_window_proc(child(main_)->id + 1000, M::kLeftButtonDown), 0);
  });
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(overlay::caption_overlay_entry(*app_, "main")->armed, before.armed);
}

TEST(ResizeBorders, TheBandsOfTheWindowRectangle) {
  const shell::PhysicalRect window{100, 100, 500, 400};
  struct Row {
    const char* name;
    shell::PhysicalRect rect;
    shell::PhysicalPoint pointer;
    std::uint32_t dpi;
    bool maximized;
    overlay::FrameMetrics metrics;
    std::optional<int> code;
  };
  const Row rows[] = {
      {"top left", window, {100, 100}, 96, false, {}, 13},
      {"top right", window, {499, 107}, 96, false, {}, 14},
      {"bottom left", window, {107, 399}, 96, false, {}, 16},
      {"bottom right", window, {492, 392}, 96, false, {}, 17},
      {"left", window, {100, 250}, 96, false, {}, 10},
      {"right", window, {495, 250}, 96, false, {}, 11},
      {"top", window, {300, 107}, 96, false, {}, 12},
      {"bottom", window, {300, 392}, 96, false, {}, 15},
      {"just inside the band", window, {108, 250}, 96, false, {}, std::nullopt},
      {"inside", window, {300, 250}, 96, false, {}, std::nullopt},
      {"outside", window, {99, 250}, 96, false, {}, std::nullopt},
      {"maximised", window, {100, 100}, 96, true, {}, std::nullopt},
      {"narrow: both bands", {100, 100, 110, 400}, {105, 250}, 96, false, {}, std::nullopt},
      {"dpi 144: m 12", window, {111, 250}, 144, false, {}, 10},
      {"dpi 144: past m", window, {112, 250}, 144, false, {}, std::nullopt},
      {"dpi 0: m 8", window, {107, 250}, 0, false, {}, 10},
      {"dpi 0: past m", window, {108, 250}, 0, false, {}, std::nullopt},
      {"dpi 30: width 4", window, {103, 250}, 30, false, {}, 10},
      {"dpi 30: past 4", window, {104, 250}, 30, false, {}, std::nullopt},
      {"frame 5 + 5", window, {109, 250}, 96, false, {5, 5, 5}, 10},
      {"frame 5 + 5: past", window, {110, 250}, 96, false, {5, 5, 5}, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(
        overlay::resize_border_hit_test(row.rect, row.pointer, row.dpi, row.maximized, row.metrics),
        row.code)
        << row.name;
  }
}

// Region commands from command tasks race hit tests and clicks on the main thread: no deadlock,
// and the last state sent is the entry's.
TEST_F(CaptionOverlayTest, RegionCommandsAndPointerMessagesInterleaveWithoutADeadlock) {
  ASSERT_TRUE(region({{"maximizeButton", {10, 0, 56, 32}}}));
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 250; ++i) {
        const Json rect = (i + w) % 5 == 0 ? Json(nullptr) : Json({10, 0, 56 + i % 3, 32});
        auto answer =
            app_->invoke("main", "feature_appearance_update_windows_caption_overlay_region",
                         {{"label", "main"}, {"region", {{"maximizeButton", rect}}}});
        ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
        ASSERT_TRUE(answer.get());
      }
    });
  }
  const M cycle[] = {M::kHitTest, M::kLeftButtonDown, M::kLeftButtonUp, M::kNonClientMouseLeave};
  for (int i = 0; i < 1000; ++i)
    running_->on_main([&] { main_.simulate_overlay_message(cycle[i % 4]); });
  for (auto& worker : workers)
    worker.join();
  // A command's copy of the state may be sent after a later change of the main thread; the next
  // command sends the state as it stands.
  ASSERT_TRUE(region({{"maximizeButton", {10, 0, 56, 32}}}));
  running_->drain();
  const auto sent = events();
  ASSERT_FALSE(sent.empty());
  const auto entry = *overlay::caption_overlay_entry(*app_, "main");
  EXPECT_EQ(sent.back(), (State{entry.hovered, entry.pressed}));
  EXPECT_TRUE(reports_.keys().empty());
}

}  // namespace
}  // namespace tw::features::appearance
