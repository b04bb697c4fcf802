// The analytics client: the long-lived service through which every analytics event leaves the
// program. It holds the analytics service's three settings (ingestion URL, project key, library
// name), the application's version, an HTTP client of its own, copies of the analytics and
// user-settings stores and the four rate gates that every send passes.
//
// An `AnalyticsClient` is a handle: copies share the HTTP client, the stores' shared parts and the
// four gate cells, which start empty and are filled by the first send that needs each. The setup
// hook builds it once, starts its two background tasks (client_tasks.h) with copies and then
// registers it. The send (client_send.h) maps, gates and posts through it.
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
#include "utils/ratelimit.h"
#include "zodovud/config/models.h"

#include <memory>
#include <mutex>
#include <string>

namespace tw::features::analytics::client {

inline constexpr char kNewAnalyticsClientKey[] = "new-analytics-client";

// A once-only cell of one gate, shared by every copy of the client; the first send that needs the
// gate builds it.
template <class Gate>
struct GateCell {
  std::mutex lock;
  std::shared_ptr<Gate> gate;
};
using DirectGateCell = GateCell<ratelimit::DirectGate>;
using KeyGateCell = GateCell<ratelimit::KeyGate>;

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
  DirectGateCell& primary_direct_gate() const { return *primary_direct_; }
  KeyGateCell& primary_key_gate() const { return *primary_key_; }
  DirectGateCell& secondary_direct_gate() const { return *secondary_direct_; }
  KeyGateCell& secondary_key_gate() const { return *secondary_key_; }
  // The gates' clock; a gate takes it when it is built.
  const std::shared_ptr<const ratelimit::MonotonicClock>& gate_clock() const { return gate_clock_; }
  void set_gate_clock(std::shared_ptr<const ratelimit::MonotonicClock> clock) {
    gate_clock_ = std::move(clock);
  }

 private:
  std::weak_ptr<platform::shell::App> app_;
  storage::Storage storage_;
  usersettings::storage::Storage user_settings_;
  std::shared_ptr<service::http::HttpClient> http_;
  ServiceSettings settings_;
  std::string app_version_;
  std::shared_ptr<DirectGateCell> primary_direct_ = std::make_shared<DirectGateCell>();
  std::shared_ptr<KeyGateCell> primary_key_ = std::make_shared<KeyGateCell>();
  std::shared_ptr<DirectGateCell> secondary_direct_ = std::make_shared<DirectGateCell>();
  std::shared_ptr<KeyGateCell> secondary_key_ = std::make_shared<KeyGateCell>();
  std::shared_ptr<const ratelimit::MonotonicClock> gate_clock_ =
      ratelimit::steady_monotonic_clock();
};

// Copies the three settings in their order and takes the given HTTP client; a failure to make
// the HTTP client (`http` holds its error) fails with "new-analytics-client" over it.
Result<AnalyticsClient> analytics_client_new(
    platform::shell::App& app, const zodovud::config::AnalyticsConfig& config,
    storage::Storage storage, usersettings::storage::Storage user_settings,
    Result<std::shared_ptr<service::http::HttpClient>> http, std::string app_version);

}  // namespace tw::features::analytics::client
