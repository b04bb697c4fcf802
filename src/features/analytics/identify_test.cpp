/*
 * Runs the analytics client against a loopback server and checks what leaves the machine: the
 * identify body, its retry, the identify on a language change, the pending events, and nothing
 * while analytics is switched off. Two manual clocks steer the tests: the event clock stamps
 * events and so makes their content distinct, while the gate clock refills the rate limits. Tests
 * set up settings, gates or clocks first, then run a client call and read the posted bodies back.
 */
#include "features/analytics/client_background.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/analytics/client_send.h"
#include "features/analytics/main_window_status.h"
#include "features/analytics/posthog/identify.h"
#include "features/analytics/report.h"
#include "features/l10n/storage.h"
#include "features/l10n/test_support.h"
#include "platform/locale/session_locale.h"
#include "service/posthog/test_support.h"
#include "support/content_server.h"

namespace tw::features::analytics::client {
namespace identify_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using service::posthog::testing::gunzip;

constexpr char kPath[] = "/i/v0/e/";
constexpr char kApiKey[] = "phc_test0key0that0must0stay0in0request0bodies00";
constexpr std::int64_t kNowMillis = 1765843200123;

// The analytics client as the setup hook builds it, over the localisation fixture's application,
// database and user settings, posting to a loopback server; the device record comes from a
// temporary DMI folder and a home folder named "ann-zq7".
class IdentifyTest : public ::testing::Test {
 protected:
  IdentifyTest() {
    server.serve(kPath, {.body = "ok"});
    f.app->manage(std::make_shared<MainWindowStatus>());
    check(f.run(storage::analytics_store_init_table(store)));
    const auto dmi = f.xdg.root() / "dmi";
    std::filesystem::create_directories(dmi);
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before they are read. The newline and the padding spaces must not reach the body,
    // where the trimmed values are expected.
    std::ofstream(dmi / "sys_vendor") << "LENOVO\n";
    std::ofstream(dmi / "product_name") << " 20XW  \n";
    options.sources.dmi_folder = dmi;
    options.sources.os_info = [] {
      return platform::shell::OsInfo{"linux", "unix", "6.1.0-test", "x86_64", "h"};
    };
    options.sources.home_folder = [this] { return (f.xdg.root() / "ann-zq7").string(); };
    options.sources.blocking = f.rt.blocking_executor();
    options.clock = clock;
    fresh_client(server.url(kPath));
  }

  // Throws because gtest's fatal assertions cannot be used in a constructor, from which this is
  // also called; the exception fails the test.
  static void check(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }
  // A client with fresh gates on the manual gate clock.
  void fresh_client(const std::string& url) {
    auto config = f.config->analytics;
    config.posthog_api_key = kApiKey;
    config.posthog_api_url = url;
    auto made = analytics_client_new(*f.app, config, store, *f.user_settings, f.http, "1.2.3");
    if (!made) throw std::runtime_error(made.error().full_text());
    client = std::make_shared<AnalyticsClient>(*made);
    client->set_gate_clock(gate_clock);
  }
  // Takes effect on the existing client: the last test switches back on and the next event goes
  // out without a new client.
  void switch_analytics(bool on) { f.put_setting("analytics_enabled", on ? "true" : "false"); }

  std::vector<json> bodies(const tw::testing::ContentServer& at) const {
    std::vector<json> out;
    for (const auto& r : at.requests_for(kPath))
      out.push_back(json::parse(gunzip(r.body)));
    return out;
  }
  std::vector<std::string> events(const tw::testing::ContentServer& at) const {
    std::vector<std::string> out;
    for (const auto& b : bodies(at))
      out.push_back(b["event"]);
    return out;
  }
  // Builds the event record without the body made from it, so that a test can see members which
  // the body drops, such as a null system_locale.
  posthog::MappedEvent identify_event() {
    auto made = f.run(posthog::analytics_identify_event(*client, options));
    if (!made) throw std::runtime_error(made.error().full_text());
    return *made;
  }
  // Returns a reference into `event`, so a temporary passed in must be used up within the same
  // expression. std::get throws when the event is of another kind.
  const json& identify_set(const posthog::MappedEvent& event) {
    return std::get<posthog::ReservedEvent::Identify>(std::get<posthog::ReservedEvent>(event).event)
        .properties.set;
  }
  // Returns the gate in the client's cell, making it first if there is none, so that places spent
  // here are missing when the client posts. A second allows 20 on the primary gate and 10 on the
  // secondary.
  static std::shared_ptr<ratelimit::DirectGate> gate_of(
      DirectGateCell& cell, bool primary,
      const std::shared_ptr<ratelimit::ManualMonotonicClock>& clock) {
    std::lock_guard lock(cell.lock);
    if (!cell.gate) {
      const ratelimit::Quota second = primary ? ratelimit::Quota{20, 1s} : ratelimit::Quota{10, 1s};
      cell.gate = std::make_shared<ratelimit::DirectGate>(second, ratelimit::Quota{60, 1min},
                                                          ratelimit::Quota{180, 1h}, clock);
    }
    return cell.gate;
  }
  // Checks until the gate refuses with `limit`.
  static bool drain(ratelimit::DirectGate& gate, const std::string& limit) {
    // With the clock still, a fresh secondary gate runs out of its 10 places a second first. A
    // refusal by another limit than the expected one gives false.
    for (int i = 0; i < 1000; ++i) {
      if (auto r = gate.check(); !r) return r.error().root_cause() == limit;
    }
    return false;
  }
  // Spends the hourly limiter and leaves the per-second and per-minute ones with room, the gate
  // clock standing still afterwards.
  static void spend_hour(ratelimit::DirectGate& gate,
                         const std::shared_ptr<ratelimit::ManualMonotonicClock>& clock) {
    // A refusal by a short limit moves the clock far enough for that limit to refill, so that
    // checks keep eating into the 180 an hour faster than they come back.
    for (int i = 0; i < 10000; ++i) {
      auto r = gate.check();
      if (!r && r.error().root_cause() == "gate-run-per-hour-limit") break;
      if (!r) clock->advance(r.error().root_cause() == "gate-run-per-sec-limit" ? 1s : 1min);
    }
    clock->advance(61s);  // the short limiters fill; the hour gains a few places, spent next
    // 180 an hour is one place every 20 seconds, so the 61 seconds gave back about three. That is
    // below what either gate allows in a second, and the hourly limit is therefore the one that
    // refuses here.
    ASSERT_TRUE(drain(gate, "gate-run-per-hour-limit"));
    // Refills the places of the second just spent, while the hour gains a twentieth of a place,
    // too little to pass.
    clock->advance(1s);
  }

  l10n::testing::L10nFixture f;
  tw::testing::ContentServer server;
  remote_config_manifest::storage::Storage manifest =
      *remote_config_manifest::storage::remote_config_manifest_store_new(
          f.db, "remote_config_manifest", f.mediator, nullptr);
  storage::Storage store = *storage::analytics_store_new(f.db, "analytics", manifest);
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNowMillis);
  std::shared_ptr<ratelimit::ManualMonotonicClock> gate_clock =
      std::make_shared<ratelimit::ManualMonotonicClock>();
  posthog::IdentifyOptions options;
  std::shared_ptr<AnalyticsClient> client;
};

TEST_F(IdentifyTest, TheBodyCarriesTheDeviceAndBothLocalesAndNothingPrivate) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> environment;
    json system_locale;  // in the record; null is absent from the body
  };
  // The first LANGUAGE entry wins over LANG, and the underscore turns into a hyphen, so de_CH
  // gives de-CH. Codeset and modifier are cut off, and the C locale counts as no locale.
  const Case cases[] = {
      {"LANGUAGE list", {{"LANGUAGE", "de_CH:fr"}, {"LANG", "en_US.UTF-8"}}, "de-CH"},
      {"LANG with codeset and modifier", {{"LANG", "de_CH.UTF-8@euro"}}, "de-CH"},
      {"LANG=C", {{"LANG", "C"}}, nullptr},
      {"nothing set", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::locale::ScopedEnvironmentLookup env(c.environment);
    EXPECT_EQ(identify_set(identify_event()).at("system_locale"), c.system_locale)
        << "the record keeps the member";

    // The last two cases yield the same content under a clock that stands still, so each case gets
    // a client that has not sent it before.
    fresh_client(server.url(kPath));
    server.clear_requests();
    check(f.run(posthog::analytics_identify_user(*client, options)));
    const auto requests = server.requests_for(kPath);
    ASSERT_EQ(requests.size(), 1u);
    const std::string text = gunzip(requests[0].body);
    EXPECT_EQ(text.find("ann-zq7"), std::string::npos) << "the user's name stays here";
    const json body = json::parse(text);
    EXPECT_EQ(body["event"], "$identify");
    const json& set = body["properties"]["$set"];
    json expected_device = {{"$os", "linux"},
                            {"$os_version", "6.1.0-test"},
                            {"device_type", "Desktop"},
                            {"device_model", "20XW"},
                            {"device_brand", "unknown_linux"},
                            {"device_manufacturer", "LENOVO"},
                            {"device_arch", "x86_64"},
                            {"webview_version", "unknown_fallback"},
                            {"selected_locale", "en"}};
    for (const auto& [name, value] : expected_device.items())
      EXPECT_EQ(set.value(name, json()), value) << name;
    EXPECT_EQ(set.contains("system_locale"), !c.system_locale.is_null());
    if (!c.system_locale.is_null()) {
      EXPECT_EQ(set["system_locale"], c.system_locale);
    }
    EXPECT_FALSE(set.contains("platform"));
    EXPECT_FALSE(set.contains("username"));
    // The common members are merged in.
    EXPECT_EQ(set["distinct_id"], body["distinct_id"]);
    EXPECT_TRUE(set.contains("$lib"));
    EXPECT_TRUE(set["$timestamp"].is_string());
    EXPECT_EQ(set["$timestamp"], body["timestamp"]);
    // PostHog keeps the first value it gets for a $set_once property, so these two preserve the
    // first date and system while $set moves on.
    EXPECT_EQ(body["properties"]["$set_once"],
              (json{{"initial_date", set["$timestamp"]}, {"initial_os", set["$os"]}}));
  }
}

TEST_F(IdentifyTest, TheSelectedLocaleIsWhatTheLocaliserAnswers) {
  ScopedRecordingReports reports;
  f.put_document(l10n::kBackendTranslationsKeys, {{"de", "x = y\n"}, {"en", "x = y\n"}});
  f.put_document(l10n::kFrontendTranslationsKeys, {{"de", "x = y\n"}, {"en", "x = y\n"}});
  struct Case {
    const char* name;
    std::optional<std::string> snapshot_locale;
    const char* setting;
    const char* expected;
  };
  // The snapshot outranks the stored choice. A stored DE matches de regardless of case and is
  // answered in the available spelling; fr has no translation here and falls back to en.
  const Case cases[] = {
      {"the snapshot's locale", "de", R"("en")", "de"},
      {"the stored choice, available", std::nullopt, R"("DE")", "de"},
      {"the stored choice, not available", std::nullopt, R"("fr")", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.clear_snapshot();
    if (c.snapshot_locale)
      l10n::l10n_set_frontend_snapshot(
          f.runtime(), l10n::FrontendSnapshot{*c.snapshot_locale, {"de", "en"}, "", {}});
    f.put_setting("selected_locale", c.setting);
    EXPECT_EQ(identify_set(identify_event()).at("selected_locale"), c.expected);
  }
  EXPECT_TRUE(reports.keys().empty());
}

// A sleeper that records each wait and moves the event clock on by it, so that each attempt's
// event is a content of its own; `during` runs inside the n-th wait (from 0).
struct RecordingSleeper {
  std::vector<RetryDuration> waits;
  std::shared_ptr<ManualClock> clock;
  std::function<boost::asio::awaitable<void>(std::size_t)> during;
  // Has to start where the clock stands; a test that has moved the clock sets both, or the first
  // wait would add to a stale time.
  std::int64_t now = kNowMillis;

  // The returned function holds a pointer to this object, which therefore has to outlive the
  // retry. The clock moves before `during` runs, so an event sent there carries the time after the
  // wait.
  Sleeper sleeper() {
    return [this](RetryDuration wait) -> boost::asio::awaitable<void> {
      waits.push_back(wait);
      now += std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
      clock->set_unix_millis(now);
      if (during) co_await during(waits.size() - 1);
    };
  }
};

// 10 s doubled each time: a count of 3 gives 10, 20 and 40 s, and the fifteenth wait is 10 * 2^14
// = 163840 s.
std::vector<RetryDuration> doubling_waits(std::size_t count) {
  std::vector<RetryDuration> out;
  RetryDuration wait = 10s;
  for (std::size_t i = 0; i < count; ++i, wait *= 2)
    out.push_back(wait);
  return out;
}

TEST_F(IdentifyTest, SwitchedOffTheRetryEndsAfterOneAttempt) {
  switch_analytics(false);
  RecordingSleeper sleep{.clock = clock};
  f.run(analytics_identify_with_retry(*client, sleep.sleeper(), options));
  EXPECT_TRUE(sleep.waits.empty());
  EXPECT_TRUE(server.requests_for(kPath).empty());
}

// Sixteen attempts have fifteen waits between them. These move the event clock by 327670 s in
// total, yet the gate clock stands still, so the hourly limit does not refill and the last attempt
// is refused like the first.
TEST_F(IdentifyTest, RefusedByTheHourlyLimitTheRetryGivesUpAfterSixteenAttempts) {
  spend_hour(*gate_of(client->primary_direct_gate(), true, gate_clock), gate_clock);
  EXPECT_EQ(f.run(posthog::analytics_identify_user(*client, options)).error().root_cause(),
            "gate-run-per-hour-limit");
  // A later moment, so that the first attempt is not the same content as that check.
  clock->set_unix_millis(kNowMillis + 1000);
  RecordingSleeper sleep{.clock = clock, .now = kNowMillis + 1000};
  // Reports keep going out while the identify waits.
  sleep.during = [this](std::size_t n) -> boost::asio::awaitable<void> {
    if (n < 3) {
      // The number in the message gives each report its own content. Reports pass the secondary
      // gate, so the spent primary one does not hold them back.
      Event report = NonFatalError{.message = "between " + std::to_string(n), .causes = {"c"}};
      (void)co_await posthog_map_event(std::move(report), *client);
    }
  };
  f.run(analytics_identify_with_retry(*client, sleep.sleeper(), options));
  EXPECT_EQ(sleep.waits, doubling_waits(15));
  EXPECT_EQ(sleep.waits.back(), 163840s);
  EXPECT_EQ(events(server), (std::vector<std::string>(3, "$exception")));
}

TEST_F(IdentifyTest, TheRetryEndsWithTheFirstAttemptThatPosts) {
  // A port that nothing listens on, until the third failure.
  unsigned short port = 0;
  std::string url;
  {
    tw::testing::ContentServer probe;
    port = probe.port();
    url = probe.url(kPath);
  }
  fresh_client(url);
  std::unique_ptr<tw::testing::ContentServer> late;
  RecordingSleeper sleep{.clock = clock};
  sleep.during = [&](std::size_t n) -> boost::asio::awaitable<void> {
    // Index 2 is the third wait: the attempts before the waits of 10, 20 and 40 s fail, and the
    // fourth finds the server and posts.
    if (n == 2) {
      late = std::make_unique<tw::testing::ContentServer>(
          tw::testing::ContentServerOptions{.port = port});
      late->serve(kPath, {.body = "ok"});
    }
    co_return;
  };
  f.run(analytics_identify_with_retry(*client, sleep.sleeper(), options));
  EXPECT_EQ(sleep.waits, doubling_waits(3));
  ASSERT_TRUE(late);
  EXPECT_EQ(events(*late), std::vector<std::string>{"$identify"});
}

// Polls for up to 500 * 10 ms, about 5 seconds, and asks once more at the end, so a condition that
// turns true during the last sleep still counts.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i)
    std::this_thread::sleep_for(10ms);
  return done();
}

TEST_F(IdentifyTest, ALanguageChangeSendsOneIdentifyWhenAClientIsRegistered) {
  f.app->manage(std::shared_ptr<LocaleChangeIdentity>(
      std::make_shared<ClientLocaleChangeIdentity>(f.app, options)));
  // No client registered: nothing starts.
  analytics_identify_on_locale_change(*f.app);

  f.app->manage(client);
  analytics_identify_on_locale_change(*f.app);
  EXPECT_TRUE(eventually([&] { return server.requests_for(kPath).size() == 1; }));
  std::this_thread::sleep_for(200ms);  // time for a second one that must not come
  EXPECT_EQ(events(server), std::vector<std::string>{"$identify"});
}

TEST_F(IdentifyTest, PendingEventsAreSentOnceInOrder) {
  {
    PendingEventsCell unset;
    // Sending from an unset cell settles it as an empty list, which is why the set() that follows
    // is refused.
    f.run(analytics_send_pending_events(*client, unset));
    ASSERT_TRUE(unset.get());
    EXPECT_TRUE(unset.get()->empty());
    EXPECT_FALSE(unset.set({AppLaunch{}})) << "set once";
    EXPECT_TRUE(unset.get()->empty());
    EXPECT_TRUE(server.requests_for(kPath).empty());
  }
  struct Case {
    const char* name;
    bool first_refused;
    std::vector<std::string> posted;
  };
  // The report comes first and uses the secondary gate. With that gate drained it is refused, yet
  // the launch event behind it still goes out: one failure does not end the list.
  const Case cases[] = {
      {"both go", false, {"$exception", "desktop.shell.launch"}},
      {"the first refused", true, {"desktop.shell.launch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_client(server.url(kPath));
    server.clear_requests();
    if (c.first_refused) {
      ASSERT_TRUE(drain(*gate_of(client->secondary_direct_gate(), false, gate_clock),
                        "gate-run-per-sec-limit"));
    }
    PendingEventsCell preset;
    ASSERT_TRUE(preset.set({NonFatalError{.message = "m", .causes = {"c"}}, AppLaunch{}}));
    f.run(analytics_send_pending_events(*client, preset));
    EXPECT_EQ(events(server), c.posted);
  }
}

TEST_F(IdentifyTest, SwitchedOffNothingLeavesAndSwitchedOnTheNextEventDoes) {
  switch_analytics(false);
  f.app->manage(client);
  f.app->manage(std::shared_ptr<LocaleChangeIdentity>(
      std::make_shared<ClientLocaleChangeIdentity>(f.app, options)));
  RecordingSleeper sleep{.clock = clock};
  f.run(analytics_identify_with_retry(*client, sleep.sleeper(), options));
  // Switched off, an event is dropped and still answers with success; check() would throw on an
  // error.
  check(f.run(posthog_map_event(AppLaunch{}, *client)));
  check(f.run(posthog_map_event(NonFatalError{.message = "m", .causes = {"c"}}, *client)));
  PendingEventsCell preset;
  preset.set({AppLaunch{}});
  f.run(analytics_send_pending_events(*client, preset));
  analytics_identify_on_locale_change(*f.app);
  std::this_thread::sleep_for(500ms);  // the language change's task runs detached
  EXPECT_TRUE(server.requests_for(kPath).empty());

  switch_analytics(true);
  check(f.run(posthog_map_event(AppLaunch{}, *client)));
  // One event alone: those given while switched off were dropped, not kept for later.
  EXPECT_EQ(events(server), std::vector<std::string>{"desktop.shell.launch"});
}

}  // namespace
}  // namespace identify_test
}  // namespace tw::features::analytics::client
