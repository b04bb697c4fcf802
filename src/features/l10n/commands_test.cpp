#include "features/l10n/commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/recording_locale_identity.h"
#include "features/analytics/report.h"
#include "features/l10n/initialise.h"
#include "features/l10n/test_support.h"
#include "platform/locale/session_locale.h"
#include "platform/shell/shell_testing.h"
#include "utils/channel.h"

namespace tw::features::l10n {
namespace commands_test {
namespace {

using analytics::ScopedRecordingReports;
using testing::kEnglishFrontend;
using testing::kGermanBackend;
using testing::kGermanFrontend;
using testing::L10nFixture;
using zodovud::config_change::ConfigChange;
using Strings = std::vector<std::string>;

constexpr char kGermanTitle[] = "Tarnwhistle auf Deutsch";

// The localisation started on stored German and English documents, with the program's command
// table behind `App::invoke`, a main window, a subscriber of the mediator and a recording
// identity update.
class L10nCommandsTest : public ::testing::Test {
 protected:
  L10nCommandsTest()
      : binding_(std::make_shared<commands::AppBinding>()),
        f_(nullptr, [this](platform::shell::Builder& b) {
          b.invoke_handler(
              commands::make_command_dispatcher(commands::build_command_registry(), binding_));
        }) {
    binding_->bind(f_.app);
    f_.app->manage(std::shared_ptr<analytics::LocaleChangeIdentity>(identity_));
    auto [tx, rx] =
        make_channel<ConfigChange>(zodovud::config_change::kConfigChangeChannelCapacity);
    zodovud::config_change::config_change_mediator_subscribe(f_.mediator, std::move(tx));
    notices_rx_.emplace(std::move(rx));
    f_.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}, {"en", "x = y\n"}});
    f_.put_document(kFrontendTranslationsKeys, {{"de", kGermanFrontend}, {"en", "x = y\n"}});
    auto started = f_.run(l10n_initialise(f_.app));
    EXPECT_TRUE(started) << started.error().full_text();
    running_.emplace(f_.app);
    EXPECT_TRUE(f_.app->create_window({.label = "main"}));
    notices(1);  // the start-up's own
    f_.clear_events();
  }
  ~L10nCommandsTest() override { running_.reset(); }

  Result<nlohmann::json> call(const std::string& command,
                              nlohmann::json args = nlohmann::json::object()) {
    auto answer = f_.app->invoke("main", command, std::move(args));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return answer.get();
  }
  std::string title() const { return localiser_format(f_.localiser(), "app_window_title_main"); }
  std::vector<ConfigChange> notices(std::size_t awaited) {
    return testing::receive_notices(*notices_rx_, awaited);
  }

  platform::locale::ScopedEnvironmentLookup env_{std::map<std::string, std::string, std::less<>>{}};
  std::shared_ptr<commands::AppBinding> binding_;
  L10nFixture f_;
  std::shared_ptr<analytics::RecordingLocaleChangeIdentity> identity_ =
      std::make_shared<analytics::RecordingLocaleChangeIdentity>();
  std::optional<Receiver<ConfigChange>> notices_rx_;
  std::optional<platform::shell::RunningApp> running_;
};

TEST_F(L10nCommandsTest, SettingALocaleStoresItNormalisedAndAnswersTheResolvedState) {
  struct Case {
    const char* argument;
    const char* stored;
    const char* locale;
    const char* title;
  };
  const Case cases[] = {
      {"de_DE", R"("de-DE")", "en", "Tarnwhistle"},
      {"de", R"("de")", "de", kGermanTitle},
      {"   ", R"("en")", "en", "Tarnwhistle"},
      {"pt", R"("pt")", "en", "Tarnwhistle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    auto answer = call("feature_l10n_set_locale", {{"locale", c.argument}});
    ASSERT_TRUE(answer) << answer.error().full_text();
    EXPECT_EQ(*answer, (nlohmann::json{{"locale", c.locale}, {"availableLocales", {"de", "en"}}}));
    EXPECT_EQ(f_.setting("selected_locale"), c.stored);
    EXPECT_EQ(f_.setting("selected_locale_manually_set"), "true");
    EXPECT_EQ(title(), c.title);
  }
}

TEST_F(L10nCommandsTest, AChoiceIsWrittenThenAnnouncedOnceThenIdentifiedThenAnswered) {
  std::vector<std::string> order;
  std::mutex mutex;
  f_.app->listen("l10n-state-changed", [&](const nlohmann::json& payload) {
    std::lock_guard lock(mutex);
    order.push_back("event " + payload.at("locale").get<std::string>() + " setting " +
                    f_.setting("selected_locale").value_or("none"));
  });
  identity_->on_start([&] {
    std::lock_guard lock(mutex);
    order.push_back("identity");
  });
  auto answer = call("feature_l10n_set_locale", {{"locale", "de"}});
  ASSERT_TRUE(answer) << answer.error().full_text();
  {
    std::lock_guard lock(mutex);
    order.push_back("answer");
    EXPECT_EQ(order, (Strings{R"(event de setting "de")", "identity", "answer"}));
  }
  EXPECT_EQ(f_.events().size(), 1u);
  EXPECT_EQ(notices(1), std::vector<ConfigChange>{ConfigChange::LocaleChanged});
  EXPECT_EQ(identity_->starts(), 1u);
  EXPECT_EQ(title(), kGermanTitle);
}

TEST_F(L10nCommandsTest, AFailedWriteOrRefreshEndsTheChoiceBeforeTheEvent) {
  const auto table = f_.user_settings->table();
  f_.refuse_writes_of(table, "selected_locale");
  auto refused = call("feature_l10n_set_locale", {{"locale", "de"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full_text().find("kv-store-set"), std::string::npos);
  EXPECT_EQ(f_.setting("selected_locale"), std::nullopt);
  f_.sql("DROP TRIGGER \"refuse_INSERT_user_settings_selected_locale\"");
  f_.sql("DROP TRIGGER \"refuse_UPDATE_user_settings_selected_locale\"");

  f_.refuse_writes_of(table, "selected_locale_manually_set");
  refused = call("feature_l10n_set_locale", {{"locale", "de"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full_text().find("kv-store-set"), std::string::npos);
  EXPECT_EQ(f_.setting("selected_locale"), R"("de")");
  EXPECT_TRUE(f_.events().empty());
  EXPECT_TRUE(notices(0).empty());
  EXPECT_EQ(identity_->starts(), 0u);
  EXPECT_EQ(title(), "Tarnwhistle");
}

TEST_F(L10nCommandsTest, AnUnreadableFrontEndDocumentFailsTheChoiceAndKeepsWhatWasInUse) {
  const auto bundle_before = l10n_lock_bundle_slot(f_.runtime().active_bundle);
  const auto snapshot_before = l10n_runtime_frontend_snapshot(f_.runtime());
  f_.put_l10n(kFrontendTranslationsKeys.key, "not json");
  auto refused = call("feature_l10n_set_locale", {{"locale", "de"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(
      refused.error().full_text().find("kv-store-get-deserialize key=translations_combined_react"),
      std::string::npos);
  EXPECT_EQ(f_.setting("selected_locale"), R"("de")");
  EXPECT_EQ(f_.setting("selected_locale_manually_set"), "true");
  EXPECT_EQ(l10n_lock_bundle_slot(f_.runtime().active_bundle), bundle_before);
  EXPECT_EQ(l10n_runtime_frontend_snapshot(f_.runtime()), snapshot_before);
  EXPECT_TRUE(f_.events().empty());
  EXPECT_EQ(identity_->starts(), 0u);
}

TEST_F(L10nCommandsTest, TheBootstrapAnswersTheSnapshotAndRebuildsAMissingOne) {
  const auto localiser = std::make_shared<Localiser>(f_.localiser());
  auto english = f_.run(feature_l10n_get_frontend_bootstrap(localiser));
  ASSERT_TRUE(english) << english.error().full_text();
  EXPECT_EQ(wire::write_json(*english),
            R"({"locale":"en","availableLocales":["de","en"],"fallbackLocale":"en",)"
            R"("fallbackFtl":"settings-title = Settings\n","activeFtl":null})");
  ASSERT_TRUE(call("feature_l10n_set_locale", {{"locale", "de"}}));
  auto german = call("feature_l10n_get_frontend_bootstrap");
  ASSERT_TRUE(german) << german.error().full_text();
  EXPECT_EQ(*german, (nlohmann::json{{"locale", "de"},
                                     {"availableLocales", {"de", "en"}},
                                     {"fallbackLocale", "en"},
                                     {"fallbackFtl", kEnglishFrontend},
                                     {"activeFtl", kGermanFrontend}}));

  f_.clear_snapshot();
  f_.clear_events();
  auto rebuilt = call("feature_l10n_get_frontend_bootstrap");
  ASSERT_TRUE(rebuilt) << rebuilt.error().full_text();
  EXPECT_EQ(*rebuilt, *german);
  EXPECT_EQ(f_.events().size(), 1u);

  f_.clear_snapshot();
  std::filesystem::remove(f_.resource_dir() / "resources/translations/react/en.ftl");
  auto failed = call("feature_l10n_get_frontend_bootstrap");
  ASSERT_FALSE(failed);
  const std::string text = failed.error().full_text();
  for (const char* part : {"l10n-get-frontend-bootstrap-rebuild-embedded-fallback",
                           "l10n-embedded-frontend-snapshot-read-fallback locale=en",
                           "react-translation-ftl-read locale=en path="})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
}

TEST_F(L10nCommandsTest, TheLocaleIsABareStringAndTheStateTheSnapshotsPair) {
  ASSERT_TRUE(call("feature_l10n_set_locale", {{"locale", "de"}}));
  auto locale = call("feature_l10n_get_locale");
  ASSERT_TRUE(locale) << locale.error().full_text();
  EXPECT_EQ(*locale, nlohmann::json("de"));
  auto state = call("feature_l10n_get_state");
  ASSERT_TRUE(state) << state.error().full_text();
  EXPECT_EQ(*state, (nlohmann::json{{"locale", "de"}, {"availableLocales", {"de", "en"}}}));

  // Without a snapshot the stored choice resolves.
  f_.clear_snapshot();
  f_.put_setting("selected_locale", R"("DE")");
  EXPECT_EQ(*call("feature_l10n_get_locale"), nlohmann::json("de"));
  f_.put_setting("selected_locale", R"("fr")");
  EXPECT_EQ(*call("feature_l10n_get_locale"), nlohmann::json("en"));
}

}  // namespace
}  // namespace commands_test
}  // namespace tw::features::l10n
