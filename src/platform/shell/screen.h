// The screen the headless shell's windows stand on: the display monitors (bounds, work area and
// effective DPI, in physical pixels), which of them is the primary, and the mouse pointer. The
// desktop shell would ask the window system for these; here they are state that tests set, and
// each read can be made to fail as the system call it stands for can.
//
// A new screen has one 1920 × 1080 monitor at the origin with a work area of 1920 × 1040 (a
// taskbar below) at 96 DPI, and the pointer at its origin.
//
//   auto& screen = app.screen();
//   screen.set_monitors({{.bounds = {0, 0, 3840, 2160}, .work_area = {0, 0, 3840, 2100},
//                         .dpi = 192}});
//   screen.set_cursor_position({2000, 1000});
//   auto monitor = screen.monitor_from_point({2000, 1000}, MonitorFallback::kNearest);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.h"

namespace tw::platform::shell {

struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPoint&, const PhysicalPoint&) = default;
};

// Right and bottom are exclusive.
struct PhysicalRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

struct Monitor {
  PhysicalRect bounds;
  PhysicalRect work_area;
  // The effective DPI; 0 stands for a monitor whose DPI the system cannot tell.
  std::uint32_t dpi = 96;
};

// Which monitor a point lookup answers when no monitor holds the point.
enum class MonitorFallback { kNearest, kPrimary };

// The reads a test can make fail (`fail_call`).
enum class ScreenCall { kCursorPosition, kMonitorNearest, kMonitorInfo, kMonitorDpi };

class Screen {
 public:
  Screen();

  // Replaces the monitors; `primary` indexes them. An empty list leaves no monitor at all.
  void set_monitors(std::vector<Monitor> monitors, std::size_t primary = 0);
  void set_cursor_position(PhysicalPoint point);
  // While a text is set, `call` fails with it (a nearest lookup then finds no monitor, even one
  // holding the point).
  void fail_call(ScreenCall call, std::optional<std::string> text);

  Result<PhysicalPoint> cursor_position() const;
  // The index of the monitor holding `point`, else the one the fallback names: the nearest
  // monitor by distance, or the primary. Fails when there is none.
  Result<std::size_t> monitor_from_point(PhysicalPoint point, MonitorFallback fallback) const;
  Result<PhysicalRect> monitor_work_area(std::size_t monitor) const;
  Result<std::uint32_t> monitor_dpi(std::size_t monitor) const;

 private:
  Result<void> injected(ScreenCall call) const;
  Result<const Monitor*> monitor_at(std::size_t index) const;

  mutable std::mutex mutex_;
  std::vector<Monitor> monitors_;
  std::size_t primary_ = 0;
  PhysicalPoint cursor_;
  std::map<ScreenCall, std::string> failures_;
};

}  // namespace tw::platform::shell
