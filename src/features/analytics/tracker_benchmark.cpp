// The caller's cost of tracking an event (one task spawned on the run time, the event moved into
// it) beside a bare post of an empty handler to the same executor; and how many events a second
// the send road handles with its gates held open by a fake clock (map, switch, body, filter,
// gates, gzip and one POST to a loopback server).

#include <benchmark/benchmark.h>

#include <boost/asio/post.hpp>

#include "features/analytics/client_send.h"
#include "features/analytics/media_events.h"
#include "features/analytics/storage.h"
#include "features/analytics/tracker.h"
#include "features/usersettings/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/test_support.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "zodovud/config/config.h"

namespace {

namespace analytics = tw::features::analytics;
namespace shell = tw::platform::shell;

tw::zodovud::config::AnalyticsConfig zodovud_config() {
  return tw::zodovud::config::read_app_config()->analytics;
}

std::shared_ptr<shell::App> new_app() {
  return *shell::Builder().build(shell::testing::test_context("com.tarnwhistle"));
}

void BM_TrackEventInBackground(benchmark::State& state) {
  tw::runtime::Runtime rt{{.worker_threads = 2}};
  shell::reset_async_runtime_for_tests();
  shell::set_async_runtime(rt);
  auto app = new_app();
  analytics::install_analytics_tracker(*app);  // no client registered: each task ends at once
  for (auto _ : state)
    analytics::analytics_track_event_in_background(app, analytics::AppLaunch{});
  analytics::install_event_route(nullptr);
  analytics::install_report_route(nullptr);
  shell::reset_async_runtime_for_tests();
}
BENCHMARK(BM_TrackEventInBackground)
    ->Iterations(100'000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_PostEmptyHandler(benchmark::State& state) {
  tw::runtime::Runtime rt{{.worker_threads = 2}};
  for (auto _ : state)
    boost::asio::post(rt.executor(), [] {});
}
BENCHMARK(BM_PostEmptyHandler)->Iterations(100'000)->Repetitions(5)->ReportAggregatesOnly(true);

// Distinct events, one after another, through the whole road to a loopback server.
void BM_SendWithOpenGates(benchmark::State& state) {
  tw::features::usersettings::testing::SettingsFixture settings;
  settings.store_manifest();
  tw::runtime::Runtime rt{{.worker_threads = 2}};
  tw::testing::ContentServer server({.record_requests = false});
  server.serve("/i/v0/e/", {.body = "ok"});
  auto app = new_app();
  auto store =
      *analytics::storage::analytics_store_new(settings.db, "analytics", settings.manifest_store);
  (void)tw::runtime::block_on(rt.executor(), analytics::storage::analytics_store_init_table(store));
  auto config = zodovud_config();
  config.posthog_api_key = "phc_benchmark0key0000000000000000000000000000";
  config.posthog_api_url = server.url("/i/v0/e/");
  std::shared_ptr<tw::service::http::HttpClient> http =
      std::make_shared<tw::service::http::CurlHttpClient>(
          settings.blocking.get_executor(),
          tw::service::http::CurlHttpClientOptions{.allow_loopback_http = true});
  auto client =
      *analytics::client::analytics_client_new(*app, config, store, settings.store, http, "1.2.3");
  auto clock = std::make_shared<tw::ratelimit::ManualMonotonicClock>();
  client.set_gate_clock(clock);
  std::int64_t i = 0;
  for (auto _ : state) {
    clock->advance(std::chrono::hours(1));  // every gate open again
    analytics::Event event = analytics::BootstrapError{.stage = "s", .duration_millis = ++i};
    auto sent = tw::runtime::block_on(
        rt.executor(), analytics::client::posthog_map_event(std::move(event), client));
    if (!sent) state.SkipWithError(sent.error().full_text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  (void)tw::runtime::block_on(rt.executor(), tw::service::kv_store::kv_store_close(settings.db));
}
BENCHMARK(BM_SendWithOpenGates)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
