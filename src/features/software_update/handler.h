// The software-update handler: what the update commands and the scheduler share: the application
// handle, a copy of the software-update store, a copy of the run-time state and the wall clock
// that stamps the last check (the system's unless a test sets one).
//
// A `Handler` is a handle: copies share the store's table and the run-time state's slot. The setup
// hook builds it once and registers it.
//
//   Handler handler(app.weak_from_this(), *app.state<storage::Storage>(),
//                   *app.state<runtime_state::RuntimeState>());
#pragma once

#include "features/software_update/runtime_state.h"
#include "features/software_update/storage.h"
#include "platform/shell/shell.h"
#include "utils/clock.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tw::features::software_update::handler {

// Where the running program lies: its folder (the executable with resources/ beside it), its
// executable's name and the update helper built beside it.
struct InstallTarget {
  std::filesystem::path folder;
  std::string executable;
  std::filesystem::path helper;
};

class Handler {
 public:
  Handler(std::weak_ptr<platform::shell::App> app, storage::Storage storage,
          runtime_state::RuntimeState state, std::shared_ptr<const Clock> clock = system_clock())
      : app_(std::move(app)),
        storage_(std::move(storage)),
        state_(std::move(state)),
        clock_(std::move(clock)) {}

  // Weak: the App owns the handler through its registry.
  const std::weak_ptr<platform::shell::App>& app() const { return app_; }
  const storage::Storage& storage() const { return storage_; }
  const runtime_state::RuntimeState& state() const { return state_; }
  const std::shared_ptr<const Clock>& clock() const { return clock_; }
  // The running program's unless a test names another.
  const std::optional<InstallTarget>& install_target() const { return install_target_; }
  void set_install_target(InstallTarget target) { install_target_ = std::move(target); }

 private:
  std::weak_ptr<platform::shell::App> app_;
  storage::Storage storage_;
  runtime_state::RuntimeState state_;
  std::shared_ptr<const Clock> clock_;
  std::optional<InstallTarget> install_target_;
};

}  // namespace tw::features::software_update::handler
