#include "features/analytics/client_send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "features/analytics/posthog/test_support.h"
#include "features/analytics/report.h"
#include "service/posthog/client.h"
#include "service/posthog/test_support.h"
#include "support/content_server.h"
#include "support/log_capture.h"

namespace tw::features::analytics::client {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using posthog::testing::kTestApiKey;

constexpr char kPath[] = "/i/v0/e/";

using service::posthog::testing::gunzip;

std::string outcome(const Result<void>& r) {
  return r ? "success" : r.error().full_text();
}

class AnalyticsSendTest : public posthog::testing::PosthogTest {
 protected:
  AnalyticsSendTest() {
    server.serve(kPath, {.body = "ok"});
    api_url = server.url(kPath);
    client = new_client(store);
  }

  Result<void> send(Event event) { return run(posthog_map_event(std::move(event), client)); }
  std::vector<tw::testing::RecordedRequest> posts() const { return server.requests_for(kPath); }
  // A client with fresh gates on the manual clock.
  void fresh_client() {
    client = new_client(store);
    client.set_gate_clock(gate_clock);
  }

  tw::testing::ContentServer server;
  std::shared_ptr<ratelimit::ManualMonotonicClock> gate_clock =
      std::make_shared<ratelimit::ManualMonotonicClock>();
};

TEST_F(AnalyticsSendTest, OneTrackedLaunchIsOneGzipPost) {
  ASSERT_EQ(outcome(send(AppLaunch{})), "success");
  const auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Content-Encoding"), "gzip");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Expect"), std::nullopt);
  ASSERT_GE(sent[0].body.size(), 10u);
  EXPECT_EQ(sent[0].body.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));
  const json body = json::parse(gunzip(sent[0].body));
  EXPECT_EQ(body["event"], "desktop.shell.launch");
  EXPECT_EQ(body["api_key"], kTestApiKey);
  EXPECT_EQ(body["properties"]["distinct_id"], body["distinct_id"]);
  EXPECT_EQ(*service::posthog::posthog_gzip(gunzip(sent[0].body)), sent[0].body)
      << "one body always gives one compressed text";
}

TEST_F(AnalyticsSendTest, TheSwitchTheKeyAndTheFilterDecideWhatGoes) {
  struct Case {
    const char* name;
    std::optional<std::string> enabled;  // the stored row, none for absent
    std::optional<std::string> filters;  // the manifest's filter section, none for no manifest
    bool keyless;
    Event event;
    bool posted;
    const char* outcome;
  };
  const Case cases[] = {
      {"switch absent", std::nullopt, "{}", false, AppLaunch{}, true, "success"},
      {"switch on", "true", "{}", false, AppLaunch{}, true, "success"},
      {"switch off", "false", "{}", false, AppLaunch{}, false, "success"},
      {"switch unreadable", "\"yes\"", "{}", false, AppLaunch{}, false, "success"},
      {"no key", std::nullopt, "{}", true, AppLaunch{}, false, "success"},
      {"default filter, window event", std::nullopt, std::nullopt, false,
       WindowEvent{.label = "main"}, false, "success"},
      {"default filter, launch", std::nullopt, std::nullopt, false, AppLaunch{}, true, "success"},
      {"blank filter, window event", std::nullopt, R"({disallow_analytics_regex: "   "})", false,
       WindowEvent{.label = "main"}, true, "success"},
      {"blank filter, launch", std::nullopt, R"({disallow_analytics_regex: "   "})", false,
       AppLaunch{}, true, "success"},
      {"launch filtered", std::nullopt, R"({disallow_analytics_regex: "launch"})", false,
       AppLaunch{}, false, "success"},
      {"invalid filter", std::nullopt, R"({disallow_analytics_regex: "["})", false, AppLaunch{},
       false,
       "analytics-client-filter-request: analytics-client-filters-invalid-regex: missing ]: ["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.set("analytics_enabled", c.enabled);
    if (c.filters) {
      settings.store_manifest(remote_config_manifest::testing::manifest_text(
          {{"analytics_client_filters", *c.filters}}));
    } else {
      settings.sql("DELETE FROM \"remote_config_manifest\"");
    }
    fresh_client();
    if (c.keyless) {
      auto config = analytics_config();
      config.posthog_api_key.clear();
      client = *analytics_client_new(*app, config, store, settings.store, client.http(), "1.2.3");
    }
    server.clear_requests();
    EXPECT_EQ(outcome(send(c.event)), c.outcome);
    EXPECT_EQ(posts().size(), c.posted ? 1u : 0u);
  }
}

// A settings store that cannot be read at all (a first start, before its database is made) says
// nothing of the user's choice: a failure, which the start-up identify retries, not a quiet off.
TEST_F(AnalyticsSendTest, AStoreThatCannotBeReadFailsTheSendRatherThanSwitchingItOff) {
  settings.store_manifest();
  settings.sql("DROP TABLE \"user_settings\"");
  fresh_client();
  server.clear_requests();
  EXPECT_THAT(outcome(send(AppLaunch{})), ::testing::StartsWith("kv-store-get analytics_enabled"));
  EXPECT_TRUE(posts().empty());
}

TEST_F(AnalyticsSendTest, TheGatesOfEachClassHoldWithTheFakeClock) {
  settings.store_manifest();  // the default filter: none of these events is held back
  struct Case {
    const char* name;
    std::function<Event(int)> event;  // the i-th distinct event of the class
    int burst;
    std::chrono::milliseconds per_content;
  };
  const Case cases[] = {
      {"primary",
       [](int i) {
         return Event(StartupCheckpoints{{{"c" + std::to_string(i), i}}});
       },
       20, 1000ms},
      {"secondary", [](int i) { return Event(BootstrapError{.stage = "s" + std::to_string(i)}); },
       10, 60'000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_client();
    const AnalyticsClient copy = client;  // copies share the gates
    server.clear_requests();
    for (int i = 0; i < c.burst; ++i)
      ASSERT_EQ(outcome(run(posthog_map_event(c.event(i), i % 2 ? copy : client))), "success");
    EXPECT_EQ(outcome(send(c.event(c.burst))),
              "analytics-client-send-event-rate-limit-error: gate-run-per-sec-limit");
    EXPECT_EQ(posts().size(), static_cast<std::size_t>(c.burst));

    // One content passes once per period; a second within it ends quietly.
    gate_clock->advance(1h);
    server.clear_requests();
    EXPECT_EQ(outcome(send(c.event(0))), "success");
    EXPECT_EQ(outcome(send(c.event(0))), "success");
    gate_clock->advance(c.per_content - 1ms);
    EXPECT_EQ(outcome(send(c.event(0))), "success");
    EXPECT_EQ(posts().size(), 1u);
    gate_clock->advance(1ms);
    EXPECT_EQ(outcome(send(c.event(0))), "success");
    EXPECT_EQ(posts().size(), 2u);
  }
}

TEST_F(AnalyticsSendTest, WithTheRealClockOneContentGoesOncePerPeriod) {
  settings.store_manifest();
  server.clear_requests();
  send(AppLaunch{});
  send(AppLaunch{});
  EXPECT_EQ(posts().size(), 1u);
  std::this_thread::sleep_for(1100ms);  // the real clock is what this test is about
  send(AppLaunch{});
  EXPECT_EQ(posts().size(), 2u);

  server.clear_requests();
  NonFatalError report{.message = "k", .causes = {"k"}};
  send(report);
  send(report);
  EXPECT_EQ(posts().size(), 1u);
}

// 25 distinct reports at once, on a clock that holds still (on the real one a loaded machine
// spreads them over more than the gate's interval, and an eleventh goes): the secondary burst of
// ten goes and the rest is refused, however the sends interleave.
TEST_F(AnalyticsSendTest, SendsAtOnceShareOneBurst) {
  settings.store_manifest();
  fresh_client();
  server.clear_requests();
  std::vector<std::future<Result<void>>> sends;
  for (int i = 0; i < 25; ++i) {
    Event event = NonFatalError{.message = "k" + std::to_string(i), .causes = {"c"}};
    sends.push_back(boost::asio::co_spawn(
        rt.executor(), posthog_map_event(std::move(event), client), boost::asio::use_future));
  }
  int refused = 0;
  for (auto& s : sends) {
    auto r = s.get();
    if (!r) {
      EXPECT_EQ(r.error().root_cause(), "gate-run-per-sec-limit");
      ++refused;
    }
  }
  EXPECT_EQ(posts().size(), 10u);
  EXPECT_EQ(refused, 15);
}

TEST_F(AnalyticsSendTest, AnyAnswerIsDeliveryAndNoAnswerIsASendError) {
  settings.store_manifest();
  server.serve(kPath, {.body = "down", .status = 500});
  EXPECT_EQ(outcome(send(AppLaunch{})), "success");

  {
    tw::testing::ContentServer gone;
    api_url = gone.url(kPath);
  }  // its port is closed now
  fresh_client();
  auto refused = send(AppClose{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "analytics-client-send-event-send-error");
  EXPECT_TRUE(refused.error().chain().at(1).starts_with("posthog-client send-event-error: "))
      << refused.error().full_text();
}

}  // namespace
}  // namespace tw::features::analytics::client
