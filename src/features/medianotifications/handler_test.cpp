// Completion notifications over a running headless shell with the notification plug-in, a real
// settings store, the program's command table and a clock the test sets.
#include "features/medianotifications/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/l10n/test_bundle.h"
#include "features/usersettings/test_support.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/plugins.h"
#include "platform/shell/shell_testing.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "utils/wire/writer.h"

namespace tw::features::medianotifications {
namespace {

namespace shell = platform::shell;
namespace status = mf::processing_status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tw::testing::wait_until;

// Shows the arguments each message was formatted with.
class ArgsBundle final : public l10n::MessageBundle {
 public:
  // The text is the key followed by " name=value" for each argument, so a test can check both
  // which message was chosen and its counts: key `k` with failed=3 gives "k failed=3".
  std::optional<std::string> format(std::string_view key, const l10n::FluentArgs* args,
                                    std::vector<std::string>&) const override {
    std::string out(key);
    // A null `args` counts as an empty list and leaves the bare key. std::get throws for an
    // argument that is not held as a double.
    for (const auto& a : args ? *args : l10n::FluentArgs())
      out += " " + a.name + "=" + std::to_string(static_cast<long>(std::get<double>(a.value)));
    return out;
  }
};

mf::MediaFilesProcessingStatus idle() {
  return status::Idle{};
}
mf::MediaFilesProcessingStatus processing() {
  return status::Processing{.percentage = 50, .files_count_total = 2, .timestamp_start = 1000};
}
// The defaults span 9000 - 1000 = 8000 ms, and the total is derived from the two counts so that
// they agree. An empty `finish` leaves the end of the batch to the handler's clock.
mf::MediaFilesProcessingStatus completed(bool all_shared, std::uint64_t ok = 2,
                                         std::uint64_t failed = 0, std::uint64_t start = 1000,
                                         std::optional<std::uint64_t> finish = 9000) {
  return status::Completed{.all_shared_values = all_shared,
                           .files_count_completed = ok,
                           .files_count_failed = failed,
                           .files_count_total = ok + failed,
                           .timestamp_start = start,
                           .timestamp_finish = finish};
}
nlohmann::json payload(const mf::MediaFilesProcessingStatus& s) {
  return wire::write_json(s);
}

// Builds an application whose commands and handlers all use the one store in `f_`, so a mode set
// by command is seen by the next update. Tests either feed statuses straight to the update
// coroutine through `run` or emit them as events to the registered listener.
class MediaNotificationsTest : public ::testing::Test {
 protected:
  // `with_bus`: a private session bus of Debian's dbus-daemon, on which nobody offers
  // notifications.
  explicit MediaNotificationsTest(bool with_bus = false) {
    if (with_bus) {
      // --print-address=1 makes the daemon write its address to standard output, where `line()`
      // picks it up; --nofork keeps the daemon the direct child, so the destructor's signal and
      // wait reach it.
      bus_.emplace(tw::testing::ChildOptions{
          .args = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                   "--address=unix:path=" + (f_.xdg.runtime() / "test-bus").string()},
          .stdin_null = true});
      f_.xdg.set("DBUS_SESSION_BUS_ADDRESS", bus_->line());
    } else {
      f_.xdg.unset("DBUS_SESSION_BUS_ADDRESS");
    }
    shell::set_async_runtime(rt_);
    // The dispatcher is needed to build the application, yet its commands need that application.
    // The binding breaks the circle: it goes in empty and is filled by `bind` once `build` has
    // returned.
    auto binding = std::make_shared<commands::AppBinding>();
    shell::Builder b;
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding));
    b.plugin(std::make_unique<shell::NotificationPlugin>());
    app_ = *b.build(shell::testing::test_context());
    binding->bind(app_);
    app_->manage(std::make_shared<usersettings::storage::Storage>(f_.store));
    app_->manage(std::make_shared<usersettings::service::Service>(
        usersettings::service::usersettings_service_new(app_, f_.store)));
    app_->manage(std::make_shared<Handler>(handler()));
    auto localiser = std::make_shared<l10n::Localiser>();
    l10n::use_active_bundle(*localiser, std::make_shared<ArgsBundle>());
    app_->manage(localiser);
    running_.emplace(app_);
    EXPECT_TRUE(app_->create_window({.label = "main"}));
  }
  ~MediaNotificationsTest() override {
    // The running shell goes before the application, and the database closes only then, on `rt_`,
    // which is still alive because members are destroyed after this body. The shell lets go of the
    // runtime before `rt_` itself ends.
    running_.reset();
    app_.reset();
    runtime::block_on(rt_.executor(), service::kv_store::kv_store_close(f_.db));
    shell::reset_async_runtime_for_tests();
    if (bus_) {
      bus_->signal(SIGTERM);
      bus_->wait();
    }
  }

  // Gives a handler with its own `last_observed`, starting at Idle, over the shared store and
  // clock. A test that needs two batches on one state has to keep the returned value.
  Handler handler() const { return {.app = app_, .settings = f_.store, .clock = clock_}; }
  std::vector<shell::Notification> shown() const {
    return app_->plugin<shell::NotificationPlugin>()->shown();
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& n : shown())
      out.push_back(n.title + " | " + n.body);
    return out;
  }
  // The statuses in order through one fresh observer state; the notifications they gave.
  std::size_t run(const std::vector<mf::MediaFilesProcessingStatus>& statuses) {
    // Counts only what this run adds, because the plug-in keeps the notifications of earlier runs
    // in the same test.
    const auto before = shown().size();
    const auto h = handler();
    for (const auto& s : statuses)
      f_.run(media_notifications_update(h, s));
    return shown().size() - before;
  }
  Result<nlohmann::json> call(const std::string& command,
                              nlohmann::json args = nlohmann::json::object()) {
    auto f = app_->invoke("main", command, std::move(args));
    // EXPECT does not leave the helper: after ten seconds a failure is recorded, but `get()` goes
    // on waiting for the answer.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
  std::vector<nlohmann::json> mode_events() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : app_->emitted())
      if (e.event == kModeChangedEvent) out.push_back(e.payload);
    return out;
  }

  usersettings::testing::SettingsFixture f_;
  std::optional<tw::testing::ChildProcess> bus_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  analytics::ScopedRecordingReports reports_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(100000);
  std::shared_ptr<shell::App> app_;
  std::optional<shell::RunningApp> running_;
};

TEST_F(MediaNotificationsTest, OnlyTheStepFromProcessingToCompletedNotifies) {
  // With "always" no duration can hold a notification back, so the counts below depend on the
  // sequence of statuses alone. The stored text is JSON, hence the inner quotes.
  f_.put(usersettings::kNotificationsOnCompleteModeKey, R"("always")");
  struct Case {
    const char* name;
    std::vector<mf::MediaFilesProcessingStatus> statuses;
    std::size_t notifications;
  };
  // completed(false) still counts as processing: the second case goes Processing, Processing,
  // Completed and notifies once, while the last never leaves Processing. A repeated
  // completed(true) finds Completed already there.
  const Case cases[] = {
      {"a batch", {idle(), processing(), processing(), completed(true)}, 1},
      {"not all shared values first", {processing(), completed(false), completed(true)}, 1},
      {"the same completed twice", {processing(), completed(true), completed(true)}, 1},
      {"idle straight to completed", {idle(), completed(true)}, 0},
      {"still processing", {processing(), completed(false)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.statuses), c.notifications);
  }
  // The mode is read for each batch.
  const auto h = handler();
  // One handler carries both batches, so the second processing status has to take the state back
  // out of Completed; otherwise the silence checked below would prove nothing about the mode.
  f_.run(media_notifications_update(h, processing()));
  f_.run(media_notifications_update(h, completed(true)));
  ASSERT_TRUE(call("feature_medianotifications_set_mode", {{"mode", "never"}}));
  f_.run(media_notifications_update(h, processing()));
  const auto before = shown().size();
  f_.run(media_notifications_update(h, completed(true)));
  EXPECT_EQ(shown().size(), before);
  // Puts the mode back, since "never" would also silence the all-failed batch below.
  ASSERT_TRUE(call("feature_medianotifications_set_mode", {{"mode", "always"}}));

  // Every file failed: still a notification, with the counts as arguments.
  EXPECT_EQ(run({processing(), completed(true, 0, 3)}), 1u);
  EXPECT_EQ(titles().back(),
            "media_notifications_completion_title failed=3 | "
            "media_notifications_completion_body completed=0 failed=3");
  EXPECT_THAT(reports_.keys(), IsEmpty());
}

TEST_F(MediaNotificationsTest, TheModeDecidesAndIsReadForEachBatch) {
  struct Case {
    const char* name;
    std::optional<std::string> mode;
    std::optional<std::string> legacy;
    std::uint64_t start;
    std::optional<std::uint64_t> finish;
    std::uint64_t now;
    std::size_t notifications;
    const char* read;
  };
  // The threshold is inclusive: 6000 - 1000 = 5000 ms notifies, 5999 - 1000 = 4999 does not. `now`
  // matters only where `finish` is empty. A start of 9000 with a finish of 1000 must count as too
  // short, although a plain unsigned subtraction would wrap to a huge duration. A legacy true
  // reads as "always", so 1 ms is enough.
  const Case cases[] = {
      {"five seconds", R"("afterFiveSeconds")", {}, 1000, 6000, 0, 1, "afterFiveSeconds"},
      {"a millisecond short", R"("afterFiveSeconds")", {}, 1000, 5999, 0, 0, "afterFiveSeconds"},
      {"no finish: now", R"("afterFiveSeconds")", {}, 1000, {}, 6000, 1, "afterFiveSeconds"},
      {"no finish, now short", R"("afterFiveSeconds")", {}, 1000, {}, 5999, 0, "afterFiveSeconds"},
      {"start after finish", R"("afterFiveSeconds")", {}, 9000, 1000, 0, 0, "afterFiveSeconds"},
      {"legacy on", {}, "true", 1000, 1001, 0, 1, "always"},
      {"unknown mode, legacy off", R"("sometimes")", "false", 1000, 9000, 0, 0, "never"},
      {"nothing stored", {}, {}, 1000, 9000, 0, 0, "never"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rows are set for each case, the empty ones included, so that a value from the case
    // before cannot decide this one.
    f_.set(usersettings::kNotificationsOnCompleteModeKey, c.mode);
    f_.set(usersettings::kNotificationsOnCompleteEnabledKey, c.legacy);
    clock_->set_unix_millis(static_cast<std::int64_t>(c.now));
    EXPECT_EQ(run({processing(), completed(true, 1, 0, c.start, c.finish)}), c.notifications);
    EXPECT_EQ(call("feature_medianotifications_get_mode").value(), c.read);
  }
}

TEST_F(MediaNotificationsTest, TheListenerParsesAndSpawnsAndReportsWhatDoesNotRead) {
  f_.put(usersettings::kNotificationsOnCompleteModeKey, R"("always")");
  f_.run(media_notifications_observe(*app_->state<Handler>()));
  for (const auto& s : {processing(), completed(true, 1, 0)}) {
    ASSERT_TRUE(app_->emit(mf::kCombinedAllEvent, payload(s)));
    running_->drain();
  }
  // The update runs in a spawned task, so the notification can appear after `drain` has returned
  // and has to be polled for.
  ASSERT_TRUE(wait_until([&] { return shown().size() == 1; }));

  // A batch's two events met back to back, before any task has run: each is taken in the order
  // it came, so the batch still ends with its notification.
  const auto batch = handler();
  media_notifications_on_combined_state(batch, payload(processing()));
  // The state has moved by the time the call returns, without waiting for the task. That lets the
  // completion see Processing even when neither task has started.
  EXPECT_EQ(batch.last_observed->value, LastObservedState::Processing);
  media_notifications_on_combined_state(batch, payload(completed(true, 1, 0)));
  EXPECT_EQ(batch.last_observed->value, LastObservedState::Completed);
  ASSERT_TRUE(wait_until([&] { return shown().size() == 2; }));

  // Nothing to read, and something that does not read.
  const auto h = handler();
  // A string literal becomes a JSON string here, so "{}" is two characters of text and not an
  // empty object. It is passed over without a report, while the number 42 gives one; the state
  // stays at Idle throughout.
  media_notifications_on_combined_state(h, "{}");
  media_notifications_on_combined_state(h, "");
  EXPECT_THAT(reports_.keys(), IsEmpty());
  media_notifications_on_combined_state(h, 42);
  EXPECT_THAT(reports_.keys(), ElementsAre(kParseErrorKey));
  EXPECT_EQ(h.last_observed->value, LastObservedState::Idle);
}

TEST_F(MediaNotificationsTest, SetModeWritesDeletesTheLegacyRowAndAnnouncesOnlyAChange) {
  // A legacy true reads as "always", so choosing "never" is a real change and earns the event.
  f_.put(usersettings::kNotificationsOnCompleteEnabledKey, "true");
  ASSERT_TRUE(call("feature_medianotifications_set_mode", {{"mode", "never"}}));
  EXPECT_EQ(f_.text(usersettings::kNotificationsOnCompleteEnabledKey), std::nullopt);
  EXPECT_EQ(f_.text(usersettings::kNotificationsOnCompleteModeKey), R"("never")");
  EXPECT_THAT(mode_events(), ElementsAre(nlohmann::json{{"mode", "never"}}));

  // The same mode again: rewritten, the legacy row deleted, no event.
  f_.put(usersettings::kNotificationsOnCompleteEnabledKey, "false");
  ASSERT_TRUE(call("feature_medianotifications_set_mode", {{"mode", "never"}}));
  EXPECT_EQ(f_.text(usersettings::kNotificationsOnCompleteEnabledKey), std::nullopt);
  EXPECT_EQ(mode_events().size(), 1u);

  auto refused = call("feature_medianotifications_set_mode", {{"mode", "sometimes"}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), ::testing::StartsWith("invalid args `mode`"));

  // The failed write has to end the command before the event goes out, or listeners would be told
  // of a mode that was not stored. The earlier "never" stays readable.
  f_.refuse_writes_of(usersettings::kNotificationsOnCompleteModeKey);
  auto unwritten = call("feature_medianotifications_set_mode", {{"mode", "always"}});
  ASSERT_FALSE(unwritten);
  EXPECT_THAT(unwritten.error().message(), ::testing::StartsWith("kv-store-set"));
  EXPECT_EQ(mode_events().size(), 1u);
  EXPECT_EQ(call("feature_medianotifications_get_mode").value(), "never");
}

class MediaNotificationsBusTest : public MediaNotificationsTest {
 protected:
  MediaNotificationsBusTest() : MediaNotificationsTest(true) {}
};

TEST_F(MediaNotificationsBusTest, ABusWithoutANotificationServiceIsOneUpdateError) {
  f_.put(usersettings::kNotificationsOnCompleteModeKey, R"("always")");
  // Guards the premise: without an address the failure below could not come from the bus.
  ASSERT_TRUE(app_->plugin<shell::NotificationPlugin>()->bus_address());
  EXPECT_EQ(run({processing(), completed(true)}), 1u);  // recorded, and refused on the bus
  ASSERT_THAT(reports_.keys(), ElementsAre(kUpdateErrorKey));
  // The first cause tells the failed step apart from others that would be reported under the same
  // update key.
  EXPECT_EQ(reports_.reports().front().causes.front(), kShowKey);
}

}  // namespace
}  // namespace tw::features::medianotifications
