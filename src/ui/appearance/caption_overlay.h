// The caption-button overlay of the ordinary windows: a child laid over the maximise button the
// page draws, which answers the hit test as a maximise button, follows hover and press of the
// pointer, tells the page with "windows-caption-button-state-changed" {"hovered", "pressed"} so
// that it can draw the button's looks, and toggles maximise and restore on a click. The same
// installation gives the frameless window its resize borders.
//
// Linux has no system caption, no subclassing and no mouse capture: the shell models the overlay
// child as window state (a rectangle in physical client pixels, above the page once placed) and
// raises the pointer messages a system would send on it (`Window::simulate_overlay_message`,
// `Window::simulate_non_client_hit_test`); a window's destruction stands for the last message of
// both the overlay and its window, and takes the entry with it. The program's side is what
// follows: one entry per ordinary window in a process-wide registry behind one lock, the
// overlay's procedure, the resize-border test and the region update. The registry lock is never
// held while a window is moved, maximised or restored, or an event is sent.
//
//   TW_TRY(install_caption_overlay(window));                       // on the main thread
//   caption_overlay_update_region(app, "main", WindowsHitTestRect{10, 0, 56, 32});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "features/appearance/caption_overlay_region.h"
#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::ui::appearance {

inline constexpr char kCaptionButtonStateChangedEvent[] = "windows-caption-button-state-changed";
inline constexpr char kHitTestInstallErrorKey[] = "windows-hit-test-install-error";
inline constexpr char kUpdateRegionErrorKey[] = "windows-caption-overlay-update-region-error";

// The hit codes the overlay and the resize borders answer.
inline constexpr int kHitMaximizeButton = 9;
inline constexpr int kHitLeft = 10;
inline constexpr int kHitRight = 11;
inline constexpr int kHitTop = 12;
inline constexpr int kHitTopLeft = 13;
inline constexpr int kHitTopRight = 14;
inline constexpr int kHitBottom = 15;
inline constexpr int kHitBottomLeft = 16;
inline constexpr int kHitBottomRight = 17;

// One ordinary window's overlay and the pointer's state on it.
struct WindowsHitTestState {
  std::optional<std::uint64_t> overlay;
  std::weak_ptr<platform::shell::App> app;
  std::string label;
  std::optional<features::appearance::WindowsHitTestRect> region;
  bool hovered = false;
  // The left button went down on the overlay and the overlay holds the capture.
  bool pressed = false;
  // The left button went down on the overlay and has not come up yet.
  bool armed = false;
};

// Gives the window its entry, its resize borders and its overlay (at 0, 0, 0 × 0); a window
// that has an entry is left as it is. An overlay that cannot be made fails with
// "windows-hit-test-create-overlay-error {label}" over
// "windows-hit-test-create-overlay-window-error", the entry and the borders kept. Main thread.
Result<void> install_caption_overlay(platform::shell::Window window);

// The overlay's procedure, for every overlay: a message for an overlay no entry records gets the
// default answer (0) and changes nothing.
std::int64_t overlay_window_proc(std::uint64_t overlay, platform::shell::OverlayMessage message);

// The frame the system would draw at the window's dpi (clamped to at least 96).
struct FrameMetrics {
  int frame_x = 0;
  int frame_y = 0;
  int padded_border = 0;
};

// The resize border under the pointer (screen pixels) of a window with the rectangle `window`:
// a hit code of 10 to 17, or nothing (also for a maximised window, and where the opposite bands
// overlap). Each band is the larger of the frame and 8 × dpi / 96 (8 at dpi 0), and at least 4.
std::optional<int> resize_border_hit_test(platform::shell::PhysicalRect window,
                                          platform::shell::PhysicalPoint pointer, std::uint32_t dpi,
                                          bool maximized, FrameMetrics metrics);

// The region command's body after its arguments are read: stores the rectangle (or none) of the
// labelled window's entry, moves its overlay there (0 × 0 without one, the flags then cleared)
// and sends the current state. An unknown label does nothing; a window without an entry fails
// with "windows-hit-test-update-missing-window-error {label}".
Result<void> caption_overlay_update_region(
    platform::shell::App& app, const std::string& label,
    std::optional<features::appearance::WindowsHitTestRect> rect);

// A copy of the window's entry, if it has one (tests).
std::optional<WindowsHitTestState> caption_overlay_entry(const platform::shell::App& app,
                                                         const std::string& label);

}  // namespace tw::ui::appearance
