// The analytics client: the long-lived service through which every analytics event leaves the
// program. It holds the analytics service's three settings (ingestion URL, project key, library
// name), the application's version, an HTTP client of its own, copies of the analytics and
// user-settings stores and the four rate gates that every send passes.
//
// An `AnalyticsClient` is a handle: copies share the HTTP client, the stores' shared parts and the
// four gate cells, which start empty and are filled by the first send that needs each. The setup
// hook builds it once, starts its two background tasks (client_tasks.h) with copies and then
// registers it. Mapping, gating and sending come with the analytics client's subsystem.
//
// The project key is a secret: it leaves the program only in a request body, and never reaches a
// log, an error text or a report.
//
//   auto client = TW_TRY(analytics_client_new(app, config.analytics, store, settings, http,
//   "0.1.0"));
#pragma once

#include "features/analytics/storage.h"
#include "features/usersettings/storage.h"
#include "platform/shell/shell.h"
#include "service/http/http_client.h"
#include "utils/error.h"
#include "zodovud/config/models.h"

#include <memory>
#include <mutex>
#include <string>

namespace tw::features::analytics::client {

inline constexpr char kNewAnalyticsClientKey[] = "new-analytics-client";

// A send quota; built by the analytics client's subsystem.
class RateGate;

// A once-only cell of one gate, shared by every copy of the client.
struct GateCell {
  std::mutex lock;
  std::shared_ptr<RateGate> gate;
};

// The analytics service's three settings, copied from the configuration.
struct ServiceSettings {
  std::string posthog_api_url;
  std::string posthog_api_key;  // a secret
  std::string posthog_library_name;
};

class AnalyticsClient {
 public:
  AnalyticsClient(std::weak_ptr<platform::shell::App> app, storage::Storage storage,
                  usersettings::storage::Storage user_settings,
                  std::shared_ptr<service::http::HttpClient> http, ServiceSettings settings,
                  std::string app_version);

  // Weak: the App owns the client through its registry.
  const std::weak_ptr<platform::shell::App>& app() const { return app_; }
  const storage::Storage& storage() const { return storage_; }
  const usersettings::storage::Storage& user_settings() const { return user_settings_; }
  const std::shared_ptr<service::http::HttpClient>& http() const { return http_; }
  const ServiceSettings& settings() const { return settings_; }
  const std::string& app_version() const { return app_version_; }
  GateCell& primary_direct_gate() const { return *gates_[0]; }
  GateCell& primary_key_gate() const { return *gates_[1]; }
  GateCell& secondary_direct_gate() const { return *gates_[2]; }
  GateCell& secondary_key_gate() const { return *gates_[3]; }

 private:
  std::weak_ptr<platform::shell::App> app_;
  storage::Storage storage_;
  usersettings::storage::Storage user_settings_;
  std::shared_ptr<service::http::HttpClient> http_;
  ServiceSettings settings_;
  std::string app_version_;
  std::shared_ptr<GateCell> gates_[4];
};

// Copies the three settings in their order and takes the given HTTP client; a failure to make
// the HTTP client (`http` holds its error) fails with "new-analytics-client" over it.
Result<AnalyticsClient> analytics_client_new(
    platform::shell::App& app, const zodovud::config::AnalyticsConfig& config,
    storage::Storage storage, usersettings::storage::Storage user_settings,
    Result<std::shared_ptr<service::http::HttpClient>> http, std::string app_version);

}  // namespace tw::features::analytics::client
