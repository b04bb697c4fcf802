/*
 * Turns pointer messages on a window's overlay into hover and press state, page events and the
 * maximise toggle. install_caption_overlay makes a window's entry first and its overlay second;
 * afterwards overlay_window_proc finds the entry by overlay id, while
 * caption_overlay_update_region finds it by application and label. Both change the entry under the
 * registry lock, carry a PendingEvent copy out and send it once the lock is free. That order
 * matters because the mutex is not recursive and releasing the pointer capture leads back into
 * overlay_window_proc, which locks again.
 */
#include "ui/appearance/caption_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tw::ui::appearance {
namespace {

namespace shell = platform::shell;
using features::appearance::WindowsHitTestRect;
using Key = std::pair<const shell::App*, std::string>;

struct Registry {
  std::mutex mutex;
  // The App pointer in the key serves only as an address to compare and is not dereferenced; the
  // application is reached through the entry's weak pointer.
  std::map<Key, WindowsHitTestState> entries;
};

Registry& registry() {
  // Allocated once and never deleted, so a window event that arrives during process exit still
  // finds a live mutex and map.
  static Registry* instance = new Registry();
  return *instance;
}

// What an event carries, copied under the lock and sent after it.
struct PendingEvent {
  std::weak_ptr<shell::App> app;
  std::string label;
  bool hovered = false;
  bool pressed = false;
};

// Call it with the lock held and after the flags are changed, since it copies the values the page
// will see. The armed flag stays internal.
PendingEvent event_of(const WindowsHitTestState& entry) {
  return {entry.app, entry.label, entry.hovered, entry.pressed};
}

void send(const std::optional<PendingEvent>& event) {
  if (!event) return;
  auto app = event->app.lock();
  if (!app) return;
  nlohmann::ordered_json state = {{"hovered", event->hovered}, {"pressed", event->pressed}};
  // A page that cannot be told keeps its old looks; nothing else depends on it.
  (void)app->emit_to(event->label, kCaptionButtonStateChangedEvent, nlohmann::json(state));
}

// Runs `change` on the entry whose overlay is `overlay`, under the lock; its answer (an event to
// send) and the entry's key come back. Nothing without such an entry.
template <class F>
std::optional<std::pair<Key, std::optional<PendingEvent>>> with_overlay_entry(std::uint64_t overlay,
                                                                              F change) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [key, entry] : r.entries) {
    // The map is ordered by application and label, so an overlay id needs a scan; an entry whose
    // overlay is still unset matches no id. In the result, an empty outer optional means no entry,
    // an empty inner one means that nothing changed.
    if (entry.overlay == overlay) return std::pair{key, change(entry)};
  }
  return std::nullopt;
}

std::optional<Key> key_of(std::uint64_t overlay) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& [key, entry] : r.entries)
    if (entry.overlay == overlay) return key;
  return std::nullopt;
}

// Gives nothing when the entry is erased, the application has gone or the label no longer names a
// window. The lock covers only the copy of the weak pointer, not the call into the shell.
std::optional<shell::Window> window_of(const Key& key) {
  auto& r = registry();
  std::weak_ptr<shell::App> weak;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(key);
    if (it == r.entries.end()) return std::nullopt;
    weak = it->second.app;
  }
  auto app = weak.lock();
  return app ? app->get_window(key.second) : std::nullopt;
}

std::optional<PendingEvent> set_hovered(WindowsHitTestState& entry, bool hovered) {
  // Repeated move messages over the button stop here, so the page hears of a hover once and not
  // for each movement.
  if (entry.hovered == hovered) return std::nullopt;
  entry.hovered = hovered;
  return event_of(entry);
}

std::optional<int> window_hit_test(const shell::Window& window, shell::PhysicalPoint pointer) {
  const auto s = window.snapshot();
  const double scale = s.scale_factor > 0 ? s.scale_factor : 1.0;
  // Each edge is rounded from its own sum so that errors do not add up: at scale 1.5, x 1 and
  // width 101 give left 2 and right 153, where a separately rounded width would end at 154.
  const auto px = [scale](double v) { return static_cast<std::int32_t>(std::lround(v * scale)); };
  const shell::PhysicalRect rect{px(s.position.x), px(s.position.y),
                                 px(s.position.x + s.inner_size.width),
                                 px(s.position.y + s.inner_size.height)};
  // No system frame exists here, so the band is the scaled 8 pixels.
  return resize_border_hit_test(rect, pointer, static_cast<std::uint32_t>(std::lround(96 * scale)),
                                s.maximized, FrameMetrics{});
}

}  // namespace

std::optional<int> resize_border_hit_test(shell::PhysicalRect window, shell::PhysicalPoint pointer,
                                          std::uint32_t dpi, bool maximized, FrameMetrics metrics) {
  if (maximized) return std::nullopt;
  const int fx = metrics.frame_x + metrics.padded_border;
  const int fy = metrics.frame_y + metrics.padded_border;
  const int m = dpi == 0 ? 8 : static_cast<int>(std::lround(8.0 * dpi / 96.0));
  // With zero metrics, dpi 144 gives a band of 12 pixels, while dpi 24 gives 2, which is raised to
  // 4.
  auto band = [](int w) { return w < 5 ? 4 : w; };
  // The sums below are done in 64 bits, so an edge close to the 32-bit limits cannot overflow.
  const std::int64_t bx = band(std::max(fx, m));
  const std::int64_t by = band(std::max(fy, m));
  const std::int64_t x = pointer.x;
  const std::int64_t y = pointer.y;
  const bool left = window.left <= x && x < window.left + bx;
  // The far edge is exclusive: for a window from 0 to 100 with bands of 8, the left band is 0 to
  // 7, the right band 92 to 99, and 100 is outside.
  const bool right = window.right - bx <= x && x < window.right;
  const bool top = window.top <= y && y < window.top + by;
  const bool bottom = window.bottom - by <= y && y < window.bottom;
  // In a window 10 pixels wide with bands of 8, x = 5 lies in both side bands, so neither
  // direction can be chosen.
  if ((left && right) || (top && bottom)) return std::nullopt;
  // Corners come before sides, because a corner point also passes both single-side tests.
  if (top && left) return kHitTopLeft;
  if (top && right) return kHitTopRight;
  if (bottom && left) return kHitBottomLeft;
  if (bottom && right) return kHitBottomRight;
  if (left) return kHitLeft;
  if (right) return kHitRight;
  if (top) return kHitTop;
  if (bottom) return kHitBottom;
  return std::nullopt;
}

Result<void> install_caption_overlay(shell::Window window) {
  auto app = window.app();
  if (!app) return fail(fmt::format("windows-hit-test-window-handle-error {}", window.label()));
  const Key key{app.get(), window.label()};
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // An entry of an application that has gone (its windows never destroyed) is no entry.
    if (auto it = r.entries.find(key); it != r.entries.end() && it->second.app.lock() == app)
      return {};
    // Assigning, not just inserting, replaces the stale entry left when a new application is
    // allocated at the address of an old one.
    r.entries.insert_or_assign(key, WindowsHitTestState{.app = app, .label = window.label()});
  }
  window.set_hit_test_procedure(&window_hit_test);
  // The window's destruction is the last message of both the overlay and its window.
  window.on_window_event([key](const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::kDestroyed) return;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries.erase(key);
  });
  auto overlay = window.create_overlay(&overlay_window_proc);
  if (!overlay)
    return fail(std::move(overlay)
                    .error()
                    .context("windows-hit-test-create-overlay-window-error")
                    .context(fmt::format("windows-hit-test-create-overlay-error {}", key.second)));
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The lock was free while the overlay was made, so the entry is looked up again; one erased by
  // the window's destruction in the meantime is not brought back.
  if (auto it = r.entries.find(key); it != r.entries.end()) it->second.overlay = *overlay;
  return {};
}

std::int64_t overlay_window_proc(std::uint64_t overlay, shell::OverlayMessage message) {
  using M = shell::OverlayMessage;
  switch (message) {
    case M::kHitTest:
    case M::kNonClientMouseMove: {
      // A hit test counts as hovering too, so the state is right even before the first move
      // message.
      auto found =
          with_overlay_entry(overlay, [](WindowsHitTestState& e) { return set_hovered(e, true); });
      if (!found) return 0;
      send(found->second);
      return message == M::kHitTest ? kHitMaximizeButton : 0;
    }
    case M::kNonClientMouseLeave: {
      auto found =
          with_overlay_entry(overlay, [](WindowsHitTestState& e) { return set_hovered(e, false); });
      if (found) send(found->second);
      return 0;
    }
    case M::kLeftButtonDown: {
      auto found = with_overlay_entry(overlay, [](WindowsHitTestState& e) {
        std::optional<PendingEvent> event;
        // The first press sets all three flags and sends one event; a repeated press with all of
        // them set sends none.
        if (!e.hovered || !e.pressed || !e.armed) {
          e.hovered = e.pressed = e.armed = true;
          event = event_of(e);
        }
        return event;
      });
      if (!found) return 0;
      send(found->second);
      // Capturing the pointer lets the overlay receive the button-up even when the pointer has
      // left it.
      if (auto window = window_of(found->first)) (void)window->capture_overlay_pointer();
      return 0;
    }
    case M::kLeftButtonUp: {
      const auto key = key_of(overlay);
      if (!key) return 0;
      auto window = window_of(*key);
      // Releasing the capture first sends the capture-lost message, which clears `pressed`.
      if (window) (void)window->release_overlay_pointer();
      bool armed = false;
      auto found = with_overlay_entry(overlay, [&](WindowsHitTestState& e) {
        std::optional<PendingEvent> event;
        // In a normal click, `pressed` is already false here and `armed` still true, so `armed` is
        // what tells that this button-up ends a press begun on the overlay. It is read before it
        // is cleared, so one press toggles the window once.
        armed = e.armed;
        if (e.pressed || e.armed) {
          e.pressed = e.armed = false;
          event = event_of(e);
        }
        return event;
      });
      if (found) send(found->second);
      if (armed && window) (void)window->set_maximized(!window->snapshot().maximized);
      return 0;
    }
    case M::kCaptureChanged: {
      auto found = with_overlay_entry(overlay, [](WindowsHitTestState& e) {
        std::optional<PendingEvent> event;
        if (e.pressed) {
          // `armed` is left alone, because the button-up handler causes this message itself and
          // still has to read that flag.
          e.pressed = false;
          event = event_of(e);
        }
        return event;
      });
      if (found) send(found->second);
      return 0;
    }
  }
  return 0;
}

Result<void> caption_overlay_update_region(shell::App& app, const std::string& label,
                                           std::optional<WindowsHitTestRect> rect) {
  auto window = app.get_window(label);
  if (!window) return {};
  const Key key{&app, label};
  std::optional<std::uint64_t> overlay;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(key);
    if (it == r.entries.end())
      return fail(fmt::format("windows-hit-test-update-missing-window-error {}", label));
    // The rectangle is stored even when the window has no overlay; the call then succeeds without
    // moving or sending anything.
    it->second.region = rect;
    overlay = it->second.overlay;
  }
  if (!overlay) return {};
  if (rect) {
    // The difference is taken in 64 bits and limited to the 32-bit range: 10 to 56 gives 46, and a
    // reversed 56 to 10 gives 0.
    const auto side = [](std::int64_t from, std::int64_t to) {
      const std::int64_t size = to - from;
      return static_cast<std::int32_t>(
          size < 1 ? 0 : std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
    };
    (void)window->place_overlay(rect->left, rect->top, side(rect->left, rect->right),
                                side(rect->top, rect->bottom));
  } else {
    (void)window->place_overlay(0, 0, 0, 0);
  }
  // Looks the entry up afresh, since it may have been erased while the overlay was being placed;
  // then no event goes out.
  const auto update = [&](auto change) {
    std::optional<PendingEvent> event;
    {
      auto& r = registry();
      std::lock_guard lock(r.mutex);
      if (auto it = r.entries.find(key); it != r.entries.end()) event = change(it->second);
    }
    send(event);
  };
  if (!rect) {
    update([](WindowsHitTestState& e) -> std::optional<PendingEvent> {
      if (!e.hovered && !e.pressed && !e.armed) return std::nullopt;
      e.hovered = e.pressed = e.armed = false;
      return event_of(e);
    });
  }
  // Sent without testing for a change, so the page learns the current state after each region
  // update that gets this far.
  update([](WindowsHitTestState& e) -> std::optional<PendingEvent> { return event_of(e); });
  return {};
}

std::optional<WindowsHitTestState> caption_overlay_entry(const shell::App& app,
                                                         const std::string& label) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(Key{&app, label});
  if (it == r.entries.end()) return std::nullopt;
  return it->second;
}

}  // namespace tw::ui::appearance
