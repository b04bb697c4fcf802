#include "features/analytics/client.h"

namespace tw::features::analytics::client {

AnalyticsClient::AnalyticsClient(std::weak_ptr<platform::shell::App> app, storage::Storage storage,
                                 usersettings::storage::Storage user_settings,
                                 std::shared_ptr<service::http::HttpClient> http,
                                 ServiceSettings settings, std::string app_version)
    : app_(std::move(app)),
      storage_(std::move(storage)),
      user_settings_(std::move(user_settings)),
      http_(std::move(http)),
      settings_(std::move(settings)),
      app_version_(std::move(app_version)) {}

Result<AnalyticsClient> analytics_client_new(
    platform::shell::App& app, const zodovud::config::AnalyticsConfig& config,
    storage::Storage storage, usersettings::storage::Storage user_settings,
    Result<std::shared_ptr<service::http::HttpClient>> http, std::string app_version) {
  ServiceSettings settings{
      .posthog_api_url = config.posthog_api_url,
      .posthog_api_key = config.posthog_api_key,
      .posthog_library_name = config.posthog_library_name,
  };
  if (!http) return fail(std::move(http).error().context(kNewAnalyticsClientKey));
  return AnalyticsClient(app.weak_from_this(), std::move(storage), std::move(user_settings),
                         std::move(*http), std::move(settings), std::move(app_version));
}

}  // namespace tw::features::analytics::client
