// The drag probe on the headless desktop: what drags of other programs report through it, the
// window it places, and its start and end with each refusal of the desktop.
#include "features/dragndrop/windows/ole_probe.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/wait_until.h"

namespace tw::features::dragndrop::windows {
namespace {

namespace dragdrop = platform::dragdrop;
namespace msgloop = platform::msgloop;
using dragdrop::Point;

// One probe thread on its own desktop, started and stopped as the drag manager does.
class ProbeHarness {
 public:
  ~ProbeHarness() { stop(); }

  ProbeStartReport start(bool receive_start = true) {
    stop();
    auto [reports_tx, reports_rx] = make_unbounded_channel<ProbeReport>();
    auto [start_tx, start_rx] = make_unbounded_channel<ProbeStartReport>();
    reports = std::move(reports_rx);
    if (!receive_start) start_rx = {};
    thread_ = std::thread([this, tx = std::move(reports_tx), st = std::move(start_tx)]() mutable {
      windows_dragndrop_probe_thread_main(desktop, std::move(tx), std::move(st));
    });
    if (!receive_start) {
      thread_.join();
      return fail("not received");
    }
    auto report = start_rx.receive();
    if (!report) return fail("the start channel closed without a report");
    if (*report) started = **report;
    return *report;
  }

  void stop() {
    if (!thread_.joinable()) return;
    (void)messages->post_message(started.window, PROBE_MSG_QUIT);
    thread_.join();
  }

  bool show_at(std::int32_t x, std::int32_t y) {
    if (!messages->post_message(started.window, PROBE_MSG_SHOW_AT,
                                static_cast<std::uintptr_t>(static_cast<std::intptr_t>(x)), y))
      return false;
    return testing::wait_until([&] {
      const auto a = messages->attributes(started.window);
      return a && a->shown && a->x == x && a->y == y;
    });
  }

  bool hide() {
    if (!messages->post_message(started.window, PROBE_MSG_HIDE)) return false;
    return testing::wait_until([&] { return !messages->attributes(started.window)->shown; });
  }

  std::vector<ProbeReport> drain() {
    std::vector<ProbeReport> out;
    for (auto r = reports.try_receive(); r.status == ReceiveStatus::kValue;
         r = reports.try_receive())
      out.push_back(std::move(*r.value));
    return out;
  }

  bool reports_closed() { return reports.try_receive().status == ReceiveStatus::kClosed; }

  std::shared_ptr<msgloop::MessageSystem> messages =
      std::make_shared<msgloop::MessageSystem>(nullptr);
  dragdrop::Desktop desktop{messages};
  Receiver<ProbeReport> reports;
  ProbeStarted started;

 private:
  std::thread thread_;
};

std::string names(const std::vector<ProbeReport>& reports) {
  std::string out;
  for (const auto& r : reports) {
    if (!out.empty()) out += ",";
    switch (r.kind) {
      case ProbeReport::Kind::kFiles:
        out += "Files(";
        for (const auto& p : r.paths)
          out += p + " ";
        out += r.alt_pressed ? "alt)" : "no-alt)";
        break;
      case ProbeReport::Kind::kEmpty:
        out += "Empty";
        break;
      case ProbeReport::Kind::kLeft:
        out += "Left";
        break;
    }
  }
  return out;
}

TEST(OleProbeTest, ExternalDragsOverTheProbeReportWhatTheyCarryAndAreNeverAccepted) {
  const dragdrop::DataObject three{.files = std::vector<std::string>{"/a.mp4", "", "/c.png"}};
  struct Case {
    const char* name;
    dragdrop::DataObject data;
    bool alt_at_entry;
    std::function<void(dragdrop::Desktop&)> drag;  // the drag begins over the probe at (120, 120)
    const char* reports;
  };
  const Case cases[] = {
      {"no file list", {}, false, [](auto&) {}, "Empty"},
      {"three names, one empty", three, false, [](auto&) {}, "Files(/a.mp4 /c.png no-alt)"},
      {"a file list without names",
       {.files = std::vector<std::string>{""}},
       false,
       [](auto&) {},
       "Empty"},
      {"alt held at the entry", three, true, [](auto&) {}, "Files(/a.mp4 /c.png alt)"},
      {"alt pressed after the entry", three, false,
       [](dragdrop::Desktop& d) {
         d.set_alt_pressed(true);
         d.move_external_drag({125, 125});
         d.move_external_drag({130, 126});
       },
       "Files(/a.mp4 /c.png no-alt)"},
      {"leaving the probe", three, false,
       [](dragdrop::Desktop& d) {
         d.move_external_drag({400, 400});
       },
       "Files(/a.mp4 /c.png no-alt),Left"},
      {"leaving and entering again",
       {},
       false,
       [](dragdrop::Desktop& d) {
         d.move_external_drag({400, 400});
         d.move_external_drag({110, 110});
       },
       "Empty,Left,Empty"},
      {"released over the probe", three, false,
       [](dragdrop::Desktop& d) {
         d.move_external_drag({121, 121});
         d.release_external_drag();
       },
       "Files(/a.mp4 /c.png no-alt)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeHarness h;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.show_at(100, 100));
    h.desktop.set_alt_pressed(c.alt_at_entry);
    h.desktop.begin_external_drag({120, 120}, c.data);
    h.desktop.set_alt_pressed(false);
    c.drag(h.desktop);
    h.desktop.release_external_drag();
    EXPECT_EQ(names(h.drain()), c.reports);
    const auto effects = h.desktop.answered_effects();
    EXPECT_FALSE(effects.empty());
    for (const auto effect : effects)
      EXPECT_EQ(effect, dragdrop::kDropEffectNone);
  }
}

TEST(OleProbeTest, TheProbeCoversSixtyFourPixelsAboveEverythingAndIsEnteredOnlyWhileShown) {
  ProbeHarness h;
  ASSERT_TRUE(h.start());
  const auto other = h.desktop.place_window({-100, 0, 900, 800}, 4242);
  const auto hidden = h.messages->attributes(h.started.window);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->shown);
  EXPECT_EQ(h.desktop.window_from_point({10, 10}), other);

  ASSERT_TRUE(h.show_at(-20, 300));
  const auto shown = *h.messages->attributes(h.started.window);
  EXPECT_EQ((std::pair{shown.width, shown.height}), (std::pair{kProbeSize, kProbeSize}));
  EXPECT_TRUE(shown.topmost);
  EXPECT_TRUE(shown.no_activate);
  EXPECT_TRUE(shown.tool_window);
  EXPECT_EQ(shown.layered_alpha, std::uint8_t{1});
  for (const Point p : {Point{-20, 300}, Point{43, 363}, Point{0, 330}})
    EXPECT_EQ(h.desktop.window_from_point(p), h.started.window) << p.x << "," << p.y;
  for (const Point p : {Point{44, 300}, Point{-20, 364}, Point{-21, 300}})
    EXPECT_EQ(h.desktop.window_from_point(p), other) << p.x << "," << p.y;
  EXPECT_EQ(h.desktop.window_process(h.started.window), h.desktop.current_process_id());

  ASSERT_TRUE(h.hide());
  h.desktop.begin_external_drag({0, 310}, {.files = std::vector<std::string>{"/a.mp4"}});
  h.desktop.move_external_drag({5, 320});
  h.desktop.release_external_drag();
  EXPECT_TRUE(h.drain().empty());
  EXPECT_TRUE(h.desktop.answered_effects().empty());
}

TEST(OleProbeTest, StartsAndEndsGivingBackWhatItTookAtEveryRefusal) {
  struct Case {
    const char* name;
    std::function<void(ProbeHarness&)> fault;
    std::vector<std::string> chain;  // empty: the start succeeds
  };
  const Case cases[] = {
      {"no fault", [](ProbeHarness&) {}, {}},
      {"OLE refused",
       [](ProbeHarness& h) { h.desktop.fail_next_ole_initialize("0x8001010E"); },
       {kProbeOleInitializeError, "0x8001010E"}},
      {"class refused",
       [](ProbeHarness& h) { h.messages->fail_next_class_registration("Access is denied."); },
       {"windows-dragndrop-probe-register-window-class: Access is denied."}},
      {"window refused",
       [](ProbeHarness& h) { h.messages->fail_next_window_creation("Not enough memory."); },
       {"windows-dragndrop-probe-create-window: Not enough memory."}},
      {"drop target refused",
       [](ProbeHarness& h) { h.desktop.fail_next_drop_target_registration("0x80040101"); },
       {kProbeRegisterDropTargetError, "0x80040101"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeHarness h;
    c.fault(h);
    const auto first = h.start();
    if (c.chain.empty()) {
      ASSERT_TRUE(first) << first.error().full_text();
      EXPECT_NE(first->thread_id, 0u);
      EXPECT_TRUE(h.desktop.has_drop_target(first->window));
      h.stop();
    } else {
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error().chain(), c.chain);
    }
    // Whatever happened, nothing is left behind: no window, no drop target, OLE uninitialised,
    // and the report channel closed because the drop target was released for the last time.
    EXPECT_TRUE(h.messages->windows().empty());
    EXPECT_EQ(h.desktop.ole_initialized_threads(), 0u);
    EXPECT_TRUE(h.reports_closed());
    // The next start succeeds, so the class is registered at most once and a refused
    // registration is tried again.
    const auto second = h.start();
    ASSERT_TRUE(second) << second.error().full_text();
    h.stop();
    EXPECT_TRUE(h.messages->windows().empty());
  }
}

TEST(OleProbeTest, AStartReportNobodyReceivesEndsTheThreadWithItsGuardReleased) {
  ProbeHarness h;
  EXPECT_FALSE(h.start(/*receive_start=*/false));
  EXPECT_TRUE(h.messages->windows().empty());
  EXPECT_EQ(h.desktop.ole_initialized_threads(), 0u);
  EXPECT_TRUE(h.reports_closed());
}

TEST(OleProbeTest, TheReportChannelClosesOnlyAtTheDropTargetsLastRelease) {
  ProbeHarness h;
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.show_at(0, 0));
  // A drag under way holds its own reference while it calls the target; the registration and
  // the thread hold theirs until the thread ends.
  h.desktop.begin_external_drag({10, 10}, {});
  EXPECT_EQ(names(h.drain()), "Empty");
  EXPECT_EQ(h.reports.try_receive().status, ReceiveStatus::kEmpty);
  h.desktop.release_external_drag();
  h.stop();
  EXPECT_FALSE(h.desktop.has_drop_target(h.started.window));
  EXPECT_TRUE(h.reports_closed());
}

}  // namespace
}  // namespace tw::features::dragndrop::windows
