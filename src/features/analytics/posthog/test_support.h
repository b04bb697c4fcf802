// Test support for the analytics service's form: the analytics client as the setup hook builds it
// (the built-in settings with a test key and a loopback URL; nothing is posted), over a real
// encrypted key-value file in temporary XDG folders, an application holding the main window's
// status, a manual clock and a run time to map on.
//
//   class MyTest : public PosthogTest {};
//   auto mapped = map(AppLaunch{});
//   auto body = body_of(mapped);   // the request body as a JSON value
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "features/analytics/client.h"
#include "features/analytics/main_window_status.h"
#include "features/analytics/posthog/mapping.h"
#include "features/analytics/storage.h"
#include "features/usersettings/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "lib/startup_checkpoints.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_support.h"
#include "service/http/curl_http_client.h"
#include "service/kv_store/kv_table.h"
#include "utils/clock.h"
#include "zodovud/config/config.h"

namespace tw::features::analytics::posthog::testing {

inline constexpr char kTestApiKey[] = "phc_test0key0that0must0stay0in0request0bodies00";
inline constexpr char kTestAppVersion[] = "1.2.3";
// 2025-12-16T00:00:00.123 UTC.
inline constexpr std::int64_t kTestNowMillis = 1765843200123;

// Sets TZ for the object's lifetime and restores it after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

class PosthogTest : public ::testing::Test {
 protected:
  PosthogTest() {
    lib::reset_startup_checkpoint_registry_for_tests();
    check(run(storage::analytics_store_init_table(store)));
    app->manage(status);
  }
  ~PosthogTest() override {
    lib::reset_startup_checkpoint_registry_for_tests();
    run(service::kv_store::kv_store_close(settings.db));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt.executor(), std::move(task));
  }
  static void check(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }

  zodovud::config::AnalyticsConfig analytics_config() const {
    auto config = zodovud::config::read_app_config();
    if (!config) throw std::runtime_error(config.error().full_text());
    auto analytics = config->analytics;
    analytics.posthog_api_key = kTestApiKey;
    analytics.posthog_api_url = api_url;
    return analytics;
  }
  client::AnalyticsClient new_client(storage::Storage analytics_store) {
    std::shared_ptr<service::http::HttpClient> http =
        std::make_shared<service::http::CurlHttpClient>(
            settings.blocking.get_executor(),
            service::http::CurlHttpClientOptions{.allow_loopback_http = true});
    auto made = client::analytics_client_new(*app, analytics_config(), std::move(analytics_store),
                                             settings.store, http, kTestAppVersion);
    if (!made) throw std::runtime_error(made.error().full_text());
    return *made;
  }
  storage::Storage reopened_store() {
    return *storage::analytics_store_new(settings.db, "analytics", settings.manifest_store);
  }

  CommonProperties common() {
    auto made = run(analytics_common_properties(client, clock));
    if (!made) throw std::runtime_error(made.error().full_text());
    return *made;
  }
  MappedEvent map(Event event) {
    auto mapped = run(posthog_build_event_properties(std::move(event), client, clock));
    if (!mapped) throw std::runtime_error(mapped.error().full_text());
    return *mapped;
  }
  static service::posthog::SerializedEvent serialized(const MappedEvent& event) {
    auto made = serialize(event, kTestApiKey);
    if (!made) throw std::runtime_error(made.error().full_text());
    return *made;
  }
  static nlohmann::json body_of(const MappedEvent& event) {
    return nlohmann::json::parse(serialized(event).body);
  }

  // Where the client would post (a closed port unless a test serves it).
  std::string api_url = "http://127.0.0.1:9/i/v0/e/";
  usersettings::testing::SettingsFixture settings;  // with its temporary XDG folders
  runtime::Runtime rt{{.worker_threads = 4}};
  storage::Storage store =
      *storage::analytics_store_new(settings.db, "analytics", settings.manifest_store);
  std::shared_ptr<platform::shell::App> app =
      *platform::shell::Builder().build(platform::shell::testing::test_context("com.tarnwhistle"));
  std::shared_ptr<MainWindowStatus> status = std::make_shared<MainWindowStatus>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kTestNowMillis);
  client::AnalyticsClient client = new_client(store);
};

}  // namespace tw::features::analytics::posthog::testing
