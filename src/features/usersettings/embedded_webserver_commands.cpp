#include "features/usersettings/embedded_webserver_commands.h"

#include "features/usersettings/embedded_webserver_store.h"
#include "features/webserver/manager.h"
#include "service/kv_store/kv_table.h"

namespace tw::features::usersettings {
namespace asio = boost::asio;
namespace kv = tw::service::kv_store;
namespace manager = webserver::manager;

namespace {

// Reads the stored settings, lets `change` replace one member and applies the result, all under
// the restart lock, so that a concurrent change of another member is not lost.
template <class Change>
asio::awaitable<Result<EmbeddedWebserverChangedEvent>> change_settings(
    const WebserverServicePtr& service, Change change) {
  auto app = service->app();
  if (!app) co_return fail("app-not-running");
  const auto web = app->state<manager::Manager>();
  auto turn = co_await web->restart_lock().lock();
  auto settings = co_await storage::usersettings_get_embedded_webserver_settings(service->store());
  change(settings);
  co_return co_await usersettings_set_embedded_webserver_settings(*service, std::move(settings));
}

asio::awaitable<Result<bool>> store_flag(const WebserverServicePtr& service, std::string_view key,
                                         bool enabled) {
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(service->store().table(), std::string(key), enabled));
  co_return enabled;
}

}  // namespace

asio::awaitable<Result<EmbeddedWebserverChangedEvent>> usersettings_set_embedded_webserver_settings(
    const service::Service& service, EmbeddedWebserverSettings settings) {
  const auto table = service.store().table();
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(
      table, std::string(kEmbeddedWebserverHttpApiEnabledKey), settings.http_api_enabled));
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(
      table, std::string(kEmbeddedWebserverMcpEnabledKey), settings.mcp_enabled));
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(table, std::string(kEmbeddedWebserverPortKey), settings.port),
      "store-set-embedded-webserver-port");
  auto app = service.app();
  if (!app) co_return fail("app-not-running");
  const auto web = app->state<manager::Manager>();
  TW_CO_RETURN_IF_ERROR(co_await manager::webserver_restart_holding_lock(*web, settings));
  TW_CO_ASSIGN_OR_RETURN(auto shared, manager::webserver_runtime_endpoints(*app));
  EmbeddedWebserverChangedEvent event{std::move(settings), std::move(shared)};
  auto emitted =
      service.emit(kEmbeddedWebserverChangedEvent, nlohmann::json::parse(wire::write_json(event)));
  if (!emitted)
    co_return fail(
        std::move(emitted).error().context("usersettings-changed-emit embedded-webserver"));
  co_return event;
}

asio::awaitable<Result<bool>> feature_usersettings_get_embedded_webserver_http_api_enabled(
    WebserverServicePtr service) {
  auto s = co_await storage::usersettings_get_embedded_webserver_settings(service->store());
  co_return s.http_api_enabled;
}

asio::awaitable<Result<EmbeddedWebserverChangedEvent>>
feature_usersettings_set_embedded_webserver_http_api_enabled(bool enabled,
                                                             WebserverServicePtr service) {
  co_return co_await change_settings(
      service, [enabled](EmbeddedWebserverSettings& s) { s.http_api_enabled = enabled; });
}

asio::awaitable<Result<bool>> feature_usersettings_get_embedded_webserver_mcp_enabled(
    WebserverServicePtr service) {
  auto s = co_await storage::usersettings_get_embedded_webserver_settings(service->store());
  co_return s.mcp_enabled;
}

asio::awaitable<Result<EmbeddedWebserverChangedEvent>>
feature_usersettings_set_embedded_webserver_mcp_enabled(bool enabled, WebserverServicePtr service) {
  co_return co_await change_settings(
      service, [enabled](EmbeddedWebserverSettings& s) { s.mcp_enabled = enabled; });
}

asio::awaitable<Result<bool>>
feature_usersettings_get_embedded_webserver_http_api_show_popover_enabled(
    WebserverServicePtr service) {
  co_return co_await storage::usersettings_get_embedded_webserver_http_api_show_popover_enabled(
      service->store());
}

asio::awaitable<Result<bool>>
feature_usersettings_set_embedded_webserver_http_api_show_popover_enabled(
    bool enabled, WebserverServicePtr service) {
  co_return co_await store_flag(service, kEmbeddedWebserverHttpApiShowPopoverKey, enabled);
}

asio::awaitable<Result<bool>> feature_usersettings_get_embedded_webserver_mcp_show_popover_enabled(
    WebserverServicePtr service) {
  co_return co_await storage::usersettings_get_embedded_webserver_mcp_show_popover_enabled(
      service->store());
}

asio::awaitable<Result<bool>> feature_usersettings_set_embedded_webserver_mcp_show_popover_enabled(
    bool enabled, WebserverServicePtr service) {
  co_return co_await store_flag(service, kEmbeddedWebserverMcpShowPopoverKey, enabled);
}

asio::awaitable<Result<EmbeddedWebserverPortParams>>
feature_usersettings_get_embedded_webserver_port(WebserverServicePtr service) {
  auto s = co_await storage::usersettings_get_embedded_webserver_settings(service->store());
  co_return s.port;
}

asio::awaitable<Result<EmbeddedWebserverApiSecretParams>>
feature_usersettings_get_embedded_webserver_api_secret(WebserverServicePtr service) {
  TW_CO_ASSIGN_OR_RETURN(
      auto secret,
      co_await storage::usersettings_get_embedded_webserver_api_secret(service->store()));
  co_return EmbeddedWebserverApiSecretParams{std::move(secret)};
}

asio::awaitable<Result<EmbeddedWebserverChangedEvent>>
feature_usersettings_set_embedded_webserver_port(EmbeddedWebserverPortParams params,
                                                 WebserverServicePtr service) {
  auto replace_port = [params = std::move(params)](EmbeddedWebserverSettings& s) {
    s.port = params;
  };
  co_return co_await change_settings(service, std::move(replace_port));
}

asio::awaitable<Result<void>> feature_usersettings_set_embedded_webserver_api_secret(
    EmbeddedWebserverApiSecretParams params, WebserverServicePtr service) {
  co_return co_await storage::usersettings_set_embedded_webserver_api_secret(service->store(),
                                                                             std::move(params));
}

}  // namespace tw::features::usersettings
