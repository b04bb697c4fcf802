/*
 * Keeps the monitor list, primary index, pointer and injected failure texts behind one mutex, so
 * tests may change them while other threads read. Setters and reads hold that mutex for their
 * whole body, while the two private helpers take no lock and rely on the caller's. A read looks
 * for an injected failure first, then consults the state and copies its answer out before
 * unlocking.
 */
#include "platform/shell/screen.h"

#include <algorithm>
#include <limits>

namespace tw::platform::shell {
namespace {

constexpr char kNoMonitor[] = "no display monitor";

bool holds(const PhysicalRect& r, PhysicalPoint p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Squared distance from the point to the rectangle, 0 inside.
std::int64_t distance2(const PhysicalRect& r, PhysicalPoint p) {
  // The braces widen to 64 bits before subtracting, so far-apart 32-bit coordinates do not
  // overflow. The +1 follows from the exclusive right edge: for 0 to 1920, x = 1919 gives 0, x =
  // 1920 gives 1 and x = -1 gives 1.
  const std::int64_t dx = p.x < r.left ? std::int64_t{r.left} - p.x
                                       : (p.x >= r.right ? p.x - std::int64_t{r.right} + 1 : 0);
  const std::int64_t dy = p.y < r.top ? std::int64_t{r.top} - p.y
                                      : (p.y >= r.bottom ? p.y - std::int64_t{r.bottom} + 1 : 0);
  return dx * dx + dy * dy;
}

}  // namespace

Screen::Screen()
    : monitors_{Monitor{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .dpi = 96}} {
}

void Screen::set_monitors(std::vector<Monitor> monitors, std::size_t primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void Screen::set_cursor_position(PhysicalPoint point) {
  std::lock_guard lock(mutex_);
  cursor_ = point;
}

void Screen::fail_call(ScreenCall call, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  if (text)
    failures_[call] = std::move(*text);
  else
    failures_.erase(call);
}

// Call with `mutex_` held; locking here again would deadlock, as std::mutex is not recursive.
Result<void> Screen::injected(ScreenCall call) const {
  if (auto it = failures_.find(call); it != failures_.end()) return fail(it->second);
  return {};
}

Result<const Monitor*> Screen::monitor_at(std::size_t index) const {
  if (index >= monitors_.size()) return fail("invalid monitor handle");
  // Points into the vector, so it is valid only while the caller keeps the lock: `set_monitors`
  // replaces the elements.
  return &monitors_[index];
}

Result<PhysicalPoint> Screen::cursor_position() const {
  std::lock_guard lock(mutex_);
  TW_TRY(injected(ScreenCall::kCursorPosition));
  return cursor_;
}

Result<std::size_t> Screen::monitor_from_point(PhysicalPoint point,
                                               MonitorFallback fallback) const {
  std::lock_guard lock(mutex_);
  if (fallback == MonitorFallback::kNearest) TW_TRY(injected(ScreenCall::kMonitorNearest));
  for (std::size_t i = 0; i < monitors_.size(); ++i)
    if (holds(monitors_[i].bounds, point)) return i;
  if (fallback == MonitorFallback::kPrimary) {
    // `set_monitors` stores the index unchecked, so an index past the list, or an empty list, is
    // caught here.
    if (primary_ < monitors_.size()) return primary_;
    return fail(kNoMonitor);
  }
  std::optional<std::size_t> nearest;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < monitors_.size(); ++i) {
    // The strict comparison keeps the lowest index when two monitors are equally near.
    if (const auto d = distance2(monitors_[i].bounds, point); d < best) {
      best = d;
      nearest = i;
    }
  }
  if (!nearest) return fail(kNoMonitor);
  return *nearest;
}

Result<PhysicalRect> Screen::monitor_work_area(std::size_t monitor) const {
  std::lock_guard lock(mutex_);
  TW_TRY(injected(ScreenCall::kMonitorInfo));
  const auto* found = TW_TRY(monitor_at(monitor));
  return found->work_area;
}

Result<std::uint32_t> Screen::monitor_dpi(std::size_t monitor) const {
  std::lock_guard lock(mutex_);
  TW_TRY(injected(ScreenCall::kMonitorDpi));
  const auto* found = TW_TRY(monitor_at(monitor));
  return found->dpi;
}

}  // namespace tw::platform::shell
