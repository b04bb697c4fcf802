/*
 * Starts, stops and replaces the application's loopback server and builds addresses from the port
 * it got. A start binds first, then builds the routers, spawns the serve task and stores a record
 * in `running_`: the shutdown sender, the receiver of the task's end message and the
 * configuration. A restart takes that record out, signals the old task, awaits its end message and
 * only then starts again. `mutex_` guards `running_` in short sections that never suspend, while
 * the restart lock spans a whole restart or the initial start.
 */
#include "features/webserver/manager.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <stdexcept>
#include <utility>

#include "features/analytics/report.h"
#include "features/fsproxy/router.h"
#include "features/mcpserver/router.h"
#include "features/mf/httpapi/router.h"
#include "features/usersettings/embedded_webserver_store.h"
#include "features/usersettings/storage.h"
#include "features/webserver/serve_task.h"
#include "utils/exception_text.h"
#include "zodovud/config/models.h"

namespace tw::features::webserver::manager {
namespace asio = boost::asio;
namespace shell = platform::shell;
using usersettings::EmbeddedWebserverSettings;

namespace {

std::string url_base(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace

Manager::Manager(std::weak_ptr<shell::App> app, ManagerOptions options)
    : app_(std::move(app)), options_(std::move(options)) {}

Manager::~Manager() = default;

Result<WebserverRuntimeConfig> webserver_start(Manager& manager,
                                               const EmbeddedWebserverSettings& settings) {
  std::uint16_t port = 0;
  if (const auto* manual = std::get_if<usersettings::EmbeddedWebserverPortManual>(&settings.port)) {
    if (manual->port == 0) return fail("webserver-manual-port-invalid");
    port = manual->port;
  }
  auto bound = bind_loopback_listener(shell::async_runtime().executor(), port,
                                      manager.options_.faults.get());
  if (!bound) return fail(std::move(bound).error());
  // The port comes from the bound listener, not from `port`: with the random setting `port` stays
  // 0, while the listener may hold, say, 41873.
  const WebserverRuntimeConfig config{bound->port, settings.http_api_enabled, settings.mcp_enabled};

  auto app = manager.app_.lock();
  if (!app) return fail("app-not-running");
  const fsproxy::RuntimeState fsproxy_runtime = *app->state<fsproxy::RuntimeState>();
  auto fsproxy_router = fsproxy::fsproxy_build_router(*app, fsproxy_runtime);
  if (!fsproxy_router)
    return fail(std::move(fsproxy_router).error().context("webserver-fsproxy-router-create"));
  std::optional<Router> mcp_router;
  if (settings.mcp_enabled) {
    // The guide names the endpoint of whichever server runs when it is read.
    auto endpoint = [weak = std::weak_ptr<shell::App>(app)]() -> Result<std::string> {
      auto running = weak.lock();
      if (!running) return fail("app-not-running");
      auto endpoints = webserver_runtime_endpoints(*running);
      if (!endpoints) return fail(std::move(endpoints).error());
      return endpoints->mcp_server_url;
    };
    mcp_router = mcpserver::mcp_build_router(app, {}, {.mcp_endpoint = std::move(endpoint)});
  }
  std::vector<DocumentedRouter> documented;
  documented.push_back(mf::httpapi::mf_httpapi_build_router(app));

  auto [shutdown_tx, shutdown_rx] = make_channel<Shutdown>(1);
  // With room for one message, the task can leave its end here before anyone waits for it; a
  // restart may come much later and still has to read it.
  auto [end_tx, end_rx] = make_channel<Manager::TaskEnd>(1);
  ServeTaskInputs inputs{
      .listener = std::move(bound->listener),
      .app = app,
      .documented_routers = std::move(documented),
      .fsproxy_router = std::move(*fsproxy_router),
      .mcp_router = std::move(mcp_router),
      .shutdown_rx = std::move(shutdown_rx),
      .http_api_enabled = settings.http_api_enabled,
      .port = config.port,
      .serve = {.grace = manager.options_.grace, .faults = manager.options_.faults},
  };
  asio::co_spawn(shell::async_runtime().executor(), webserver_serve_task(std::move(inputs)),
                 [end_tx = std::move(end_tx)](std::exception_ptr e) mutable {
                   // Runs once the serve task is over. A normal end sends an empty `failure`; an
                   // escaped exception is turned into text here, so a throw of `boom` makes the
                   // next restart fail with `webserver-restart-join-error boom`.
                   Manager::TaskEnd end;
                   if (e) end.failure = exception_text(e);
                   end_tx.try_send(std::move(end));
                 });

  std::optional<Manager::WebserverRuntime> previous;
  {
    std::lock_guard lock(manager.mutex_);
    // In a restart `previous` comes out empty, as the old record was taken out beforehand. It
    // holds a server only when a start is called directly while one is stored.
    previous =
        std::exchange(manager.running_,
                      Manager::WebserverRuntime{std::move(shutdown_tx), std::move(end_rx), config});
  }
  // `previous`, dropped here outside the lock, tells its server to stop.
  return config;
}

asio::awaitable<Result<void>> webserver_restart_holding_lock(Manager& manager,
                                                             EmbeddedWebserverSettings settings) {
  // The record is moved out and `mutex_` released before the wait below. A std::mutex must not be
  // held across `co_await`, since the coroutine may resume on another thread. From here until the
  // new start succeeds, `webserver_runtime_config` reports that no server runs.
  std::optional<Manager::WebserverRuntime> old;
  {
    std::lock_guard lock(manager.mutex_);
    old = std::exchange(manager.running_, std::nullopt);
  }
  if (old) {
    if (old->shutdown) {
      old->shutdown->try_send(Shutdown{});
      old->shutdown.reset();
    }
    auto end = co_await old->task.async_receive();
    // No message means the completion handler went away without sending one, so nothing shows that
    // the old server ended properly, and no new one is started.
    if (!end) co_return fail("webserver-restart-join-error task cancelled");
    if (end->failure) co_return fail("webserver-restart-join-error " + *end->failure);
  }
  auto started = webserver_start(manager, settings);
  if (!started) co_return fail(std::move(started).error());
  co_return Result<void>();
}

asio::awaitable<Result<void>> webserver_restart(Manager& manager,
                                                EmbeddedWebserverSettings settings) {
  // `turn` has to stay a named local: it holds the lock until the inner coroutine has finished,
  // including its wait for the old task.
  auto turn = co_await manager.restart_lock().lock();
  co_return co_await webserver_restart_holding_lock(manager, std::move(settings));
}

asio::awaitable<void> webserver_init(std::shared_ptr<shell::App> app) {
  auto manager = app->state<Manager>();
  auto turn = co_await manager->restart_lock().lock();
  // Checked with the restart lock held, so a restart that got in first has already stored its
  // server, and the initialisation leaves that one alone.
  if (webserver_runtime_config(*manager)) co_return;
  const auto store = app->state<usersettings::storage::Storage>();
  const auto settings =
      co_await usersettings::storage::usersettings_get_embedded_webserver_settings(*store);
  auto started = webserver_start(*manager, settings);
  if (!started)
    analytics::report_non_fatal_error("init-app-failed-webserver-manager", started.error());
}

Result<WebserverRuntimeConfig> webserver_runtime_config(const Manager& manager) {
  std::lock_guard lock(manager.mutex_);
  // `running_` says that a server was stored, not that it still listens: a serve task that ends by
  // itself leaves its record, and this keeps returning its port.
  if (!manager.running_) return fail("webserver-runtime-config-unavailable");
  return manager.running_->config;
}

Result<sharedstate::SharedAppState> webserver_runtime_endpoints(const shell::App& app) {
  const auto config = app.state<const zodovud::config::TarnwhistleConfig>();
  const auto manager = app.state<Manager>();
  auto runtime = webserver_runtime_config(*manager);
  if (!runtime) return fail(std::move(runtime).error());
  const fsproxy::RuntimeState fsproxy_runtime = *app.state<fsproxy::RuntimeState>();
  const std::string base = url_base(runtime->port);
  sharedstate::SharedAppState state;
  state.is_debug = false;
  state.fs_proxy_server_url = base + "/" + fsproxy_runtime.endpoint;
  state.embedded_web_server_url = base;
  // Filled in from the port alone. `mcp_enabled` is not consulted, so the address is given even
  // when no MCP route answers there.
  state.mcp_server_url = base + "/mcp";
  state.fs_proxy_secret = fsproxy_runtime.secret;
  state.output_file_custom_name_default_pattern =
      config->media_presets.output_file_custom_name_default_pattern;
  return state;
}

}  // namespace tw::features::webserver::manager
