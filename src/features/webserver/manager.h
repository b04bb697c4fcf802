// The web-server manager: starts the one loopback server from the user's
// `EmbeddedWebserverSettings`, remembers the running server's port and switches, restarts it
// when the settings change, and turns the running port into the front end's URLs.
//
// The `Manager` is application state, registered by the setup hook with no server. Restarts are
// serialised by its restart lock, a first-come, first-served coroutine lock held from taking the
// old server out until the new one is stored, so two settings changes never run two servers or
// race for one port; the settings change that must read, store and restart as one step holds it
// itself (`restart_lock`, then `webserver_restart_holding_lock`). A restart awaits the old serve
// task, which ends within the grace period (3 s unless the options say otherwise) however its
// clients behave.
//
// There is no "webserver-state-lock-poisoned" failure: C++ locks do not poison.
//
//   app.manage(std::make_shared<Manager>(app.weak_from_this()));
//   auto config = webserver_start(*app.state<Manager>(), settings);   // {port, switches}
//   TW_CO_RETURN_IF_ERROR(co_await webserver_restart(*app.state<Manager>(), new_settings));
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "features/sharedstate/shared_app_state.h"
#include "features/usersettings/embedded_webserver_settings.h"
#include "features/webserver/server.h"
#include "platform/shell/app.h"
#include "service/sql/async_once_cell.h"
#include "utils/channel.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::webserver::manager {

struct WebserverRuntimeConfig {
  std::uint16_t port = 0;  // the port actually bound, never 0
  bool http_api_enabled = false;
  bool mcp_enabled = false;
  friend bool operator==(const WebserverRuntimeConfig&, const WebserverRuntimeConfig&) = default;
};

constexpr auto wire_description(wire::For<WebserverRuntimeConfig>) {
  using namespace tw::wire;
  using C = WebserverRuntimeConfig;
  return record("WebserverRuntimeConfig", field("port", &C::port),
                field("httpApiEnabled", &C::http_api_enabled),
                field("mcpEnabled", &C::mcp_enabled));
}

struct ManagerOptions {
  // How long a stopping server lets a request run before it takes its connection.
  std::chrono::milliseconds grace{3000};
  // Test seam for bind and accept failures.
  std::shared_ptr<ServerFaults> faults;
};

class Manager {
 public:
  explicit Manager(std::weak_ptr<platform::shell::App> app, ManagerOptions options = {});
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The lock that serialises restarts; see the header comment.
  service::sql::AsyncMutex& restart_lock() { return restart_lock_; }

 private:
  struct TaskEnd {
    std::optional<std::string> failure;  // what escaped the serve task, if anything
  };
  struct WebserverRuntime {
    std::optional<Sender<Shutdown>> shutdown;
    Receiver<TaskEnd> task;
    WebserverRuntimeConfig config;
  };

  friend Result<WebserverRuntimeConfig> webserver_start(
      Manager&, const usersettings::EmbeddedWebserverSettings&);
  friend boost::asio::awaitable<Result<void>> webserver_restart_holding_lock(
      Manager&, usersettings::EmbeddedWebserverSettings);
  friend Result<WebserverRuntimeConfig> webserver_runtime_config(const Manager&);

  std::weak_ptr<platform::shell::App> app_;
  ManagerOptions options_;
  mutable std::mutex mutex_;
  std::optional<WebserverRuntime> running_;
  service::sql::AsyncMutex restart_lock_;
};

// Binds and starts serving in the background; must run inside the async run time. Stores the
// new server (a server stored before is told to stop, not awaited). Failures:
// "webserver-manual-port-invalid" (manual port 0, before any socket), the bind keys of
// `bind_loopback_listener`, "webserver-fsproxy-router-create" over
// "fsproxy-fs-handler-init-failed"; nothing is stored then and the listener is closed.
Result<WebserverRuntimeConfig> webserver_start(
    Manager& manager, const usersettings::EmbeddedWebserverSettings& settings);

// Stops the running server, awaits its task and starts one with `settings`; takes the restart
// lock. "webserver-restart-join-error " and the failure's text when the old task failed (no new
// server then), else the start's error.
boost::asio::awaitable<Result<void>> webserver_restart(
    Manager& manager, usersettings::EmbeddedWebserverSettings settings);
// The same for a caller that holds `restart_lock()` already.
boost::asio::awaitable<Result<void>> webserver_restart_holding_lock(
    Manager& manager, usersettings::EmbeddedWebserverSettings settings);

// The initialisation step: with no server running, reads the settings from the user-settings
// store and starts one; a failed start is reported as "init-app-failed-webserver-manager".
boost::asio::awaitable<void> webserver_init(std::shared_ptr<platform::shell::App> app);

// The running server's configuration; "webserver-runtime-config-unavailable" while none runs.
Result<WebserverRuntimeConfig> webserver_runtime_config(const Manager& manager);

// The front end's URLs for the running server; webserver_runtime_config's error while none runs.
Result<sharedstate::SharedAppState> webserver_runtime_endpoints(const platform::shell::App& app);

}  // namespace tw::features::webserver::manager
