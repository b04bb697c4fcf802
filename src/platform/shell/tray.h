// The notification-area icons of the headless shell. A desktop shell on Linux would publish each
// icon as a StatusNotifierItem; here an icon is state that tests read and drive:
// - icons by id, each with its tooltip, its image (width, height and the PNG file's bytes), its
//   menu (items with id, title, enabled state and accelerator), whether the left button opens
//   that menu, and whether the menu is open now;
// - a menu-event handler, called with the chosen item's id, and an icon-event handler, called
//   with every pointer event on the icon (kind, button, button state, position); both run on the
//   application's main thread;
// - a right-button press opens the menu before the icon handler hears it, as does a left-button
//   press on an icon built with the menu on the left button; choosing an item closes it.
// `choose_menu_item` and `raise_icon_event` stand for the user; `fail_call` makes one operation
// fail as the system call it stands for can. Images are kept, not drawn: `tray_image_from_path`
// checks the PNG signature and the header chunk and takes the size from there.
//
//   auto image = TW_TRY(tray_image_from_path(path));
//   TW_TRY(app.tray().build({.id = "main", .tooltip = "Tarnwhistle", .image = image, ...}));
//   app.tray().raise_icon_event("main", {.kind = TrayIconEventKind::kClick,
//                                        .button = MouseButton::kRight,
//                                        .button_state = MouseButtonState::kDown});
//   app.tray().choose_menu_item("main", "quit");   // the handler runs on the main thread
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/plugins.h"
#include "platform/shell/screen.h"
#include "utils/error.h"

namespace tw::platform::shell {

class App;

struct TrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;
  bool operator==(const TrayImage&) const = default;
};

// The file read whole: "tray-image-read path={path}" over the system's message when it cannot be
// read, "tray-image-not-png path={path}" when it does not start with the PNG signature and a
// header chunk.
Result<TrayImage> tray_image_from_path(const std::filesystem::path& path);

struct TrayMenuItem {
  std::string id;
  std::string title;
  bool enabled = true;
  std::optional<ShortcutCombination> accelerator;
  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayMenu {
  std::vector<TrayMenuItem> items;
  bool operator==(const TrayMenu&) const = default;
};

enum class TrayIconEventKind { kClick, kDoubleClick, kEnter, kMove, kLeave };
enum class MouseButton { kLeft, kRight, kMiddle };
enum class MouseButtonState { kUp, kDown };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::kClick;
  MouseButton button = MouseButton::kLeft;
  MouseButtonState button_state = MouseButtonState::kUp;
  PhysicalPoint position;
};

struct TrayMenuEvent {
  std::string id;  // the chosen item's
};

using TrayMenuEventHandler = std::function<void(App&, const TrayMenuEvent&)>;
using TrayIconEventHandler = std::function<void(App&, const TrayIconEvent&)>;

struct TrayIconOptions {
  std::string id;
  std::string tooltip;
  TrayImage image;
  TrayMenu menu;
  bool menu_on_left_click = true;
  TrayMenuEventHandler on_menu_event;
  TrayIconEventHandler on_icon_event;
};

// What a test reads of an icon.
struct TrayIconSnapshot {
  std::string id;
  std::string tooltip;
  TrayImage image;
  TrayMenu menu;
  bool menu_on_left_click = true;
  bool menu_open = false;
};

// The operations a test can make fail (`fail_call`).
enum class TrayCall { kBuild, kSetTooltip, kSetMenu };

class Tray {
 public:
  explicit Tray(App& app) : app_(app) {}

  // Fails for an id that is taken.
  Result<void> build(TrayIconOptions options);
  bool contains(std::string_view id) const;
  Result<void> set_tooltip(std::string_view id, std::string tooltip);
  // Replaces the menu; an open one closes.
  Result<void> set_menu(std::string_view id, TrayMenu menu);

  std::vector<std::string> ids() const;
  std::optional<TrayIconSnapshot> snapshot(std::string_view id) const;

  // The user picks `item_id` in the icon's menu (any text: a stale or foreign id reaches the
  // handler as it is). Queued to the main thread; nothing for an unknown icon.
  void choose_menu_item(std::string_view id, std::string item_id);
  // The pointer does `event` on the icon. Queued to the main thread; nothing for an unknown icon.
  void raise_icon_event(std::string_view id, TrayIconEvent event);

  // While a text is set, `call` fails with it and changes nothing.
  void fail_call(TrayCall call, std::optional<std::string> text);

 private:
  struct Icon {
    TrayIconOptions options;
    bool menu_open = false;
  };
  Result<void> injected(TrayCall call) const;

  App& app_;
  mutable std::mutex mutex_;
  std::map<std::string, Icon, std::less<>> icons_;
  std::map<TrayCall, std::string> failures_;
};

}  // namespace tw::platform::shell
