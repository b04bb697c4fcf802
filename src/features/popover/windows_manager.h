// The pop-over window manager: the pop-over window's state and the work on it. Copies share the
// lock and the window state.
//
// The window state starts with its state value 3, which stands for a pop-over that was never
// shown: the manager answers the media-file list's visibility read from it (hidden). The window
// work (resizing, showing at the cursor or after files were added) comes with the pop-over window
// itself; until then there is no window to change and those requests do nothing.
//
//   auto manager = std::make_shared<windows::manager::Manager>(app, settings, config);
//   app.manage(manager);
//   app.manage<popover::Manager>(manager);
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "features/popover/manager.h"
#include "features/usersettings/storage.h"
#include "platform/shell/app.h"
#include "zodovud/config/models.h"

namespace tw::features::popover::windows::manager {

inline constexpr std::uint8_t kStateNeverShown = 3;

struct WindowState {
  std::optional<std::uint64_t> anchor;
  std::uint8_t state = kStateNeverShown;
  std::uint32_t request = 0;
  std::uint64_t generation = 0;
};

struct LockedWindowState {
  std::mutex mutex;
  WindowState value;
};

class Manager final : public popover::Manager {
 public:
  Manager(std::weak_ptr<platform::shell::App> app, usersettings::storage::Storage settings,
          zodovud::config::TarnwhistleConfig config)
      : app(std::move(app)), settings(std::move(settings)), config(std::move(config)) {}

  Result<PopoverVisibility> popover_state_get_visibility_state() override;
  void windows_popover_resize_if_shown() override {}
  void windows_popover_update_visibility_at_cursor(std::uint8_t, bool, bool) override {}
  void popover_show_after_files_added() override {}
  // The drag detection and the state listener come with the pop-over window's own work; until
  // then there is nothing to start or stop, and both succeed.
  Result<void> windows_popover_manager_activate() override { return {}; }
  Result<void> windows_popover_manager_deactivate() override { return {}; }

  std::weak_ptr<platform::shell::App> app;
  usersettings::storage::Storage settings;
  zodovud::config::TarnwhistleConfig config;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<LockedWindowState> window = std::make_shared<LockedWindowState>();
};

}  // namespace tw::features::popover::windows::manager
