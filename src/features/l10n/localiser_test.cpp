#include "features/l10n/localiser.h"

#include <gtest/gtest.h>

#include <memory>

#include "features/analytics/report.h"
#include "features/l10n/test_bundle.h"

namespace tw::features::l10n {
namespace {

TEST(LocaliserTest, FormatsFromTheActiveBundleAndOtherwiseAnswersTheKey) {
  Localiser localiser;
  const Localiser copy = localiser;
  EXPECT_EQ(localiser_format(localiser, "app_window_title_main"), "app_window_title_main");

  auto english = std::make_shared<TestBundle>(TestBundle::Texts{{"title", "Main"}});
  auto german = std::make_shared<TestBundle>(TestBundle::Texts{{"title", "Haupt"}});
  struct Case {
    std::shared_ptr<const MessageBundle> bundle;
    std::string key;
    std::string text;
  };
  const Case cases[] = {
      {english, "title", "Main"},
      {english, "missing", "missing"},
      {german, "title", "Haupt"},
      {nullptr, "title", "title"},
  };
  for (const auto& c : cases) {
    // Set through one copy, read through the other: copies share the bundle.
    use_active_bundle(localiser, c.bundle);
    EXPECT_EQ(localiser_format(copy, c.key), c.text) << c.key;
  }
  EXPECT_EQ(english->asked(), (std::vector<std::string>{"title", "missing"}));
}

TEST(LocaliserTest, TheActiveBundleAnswersOnlyWhileEnabledAndTheFallbackFillsItsGaps) {
  const auto fallback = std::make_shared<TestBundle>(
      TestBundle::Texts{{"title", "Main"}, {"only_fallback", "From the fallback"}});
  const auto active = std::make_shared<TestBundle>(TestBundle::Texts{{"title", "Haupt"}});
  struct Case {
    const char* name;
    BundlePtr fallback;
    BundlePtr active;
    bool enabled;
    std::string key;
    std::string text;
  };
  const Case cases[] = {
      {"fallback alone", fallback, nullptr, false, "title", "Main"},
      {"active while enabled", fallback, active, true, "title", "Haupt"},
      {"active left in its slot while disabled", fallback, active, false, "title", "Main"},
      {"fallback for a key the active lacks", fallback, active, true, "only_fallback",
       "From the fallback"},
      {"enabled with an empty active slot", fallback, nullptr, true, "title", "Main"},
      {"active without a fallback", nullptr, active, true, "title", "Haupt"},
      {"disabled active without a fallback", nullptr, active, false, "title", "title"},
      {"neither bundle has it", fallback, active, true, "nowhere", "nowhere"},
  };
  for (const auto& c : cases) {
    analytics::ScopedRecordingReports reports;
    Localiser localiser;
    l10n_set_bundle_slot(localiser.runtime()->fallback_bundle, c.fallback);
    l10n_set_bundle_slot(localiser.runtime()->active_bundle, c.active);
    localiser.runtime()->active_bundle_enabled.store(c.enabled);
    EXPECT_EQ(localiser_format(localiser, c.key), c.text) << c.name;
    EXPECT_TRUE(reports.keys().empty()) << c.name;
  }
  // A disabled active bundle is not even asked.
  Localiser localiser;
  const auto ignored = std::make_shared<TestBundle>(TestBundle::Texts{{"title", "Haupt"}});
  l10n_set_bundle_slot(localiser.runtime()->fallback_bundle, fallback);
  l10n_set_bundle_slot(localiser.runtime()->active_bundle, ignored);
  EXPECT_EQ(localiser_format(localiser, "title"), "Main");
  EXPECT_TRUE(ignored->asked().empty());
}

// A bundle whose one message formats with a problem, as a reference to a missing argument does.
class FaultyBundle final : public MessageBundle {
 public:
  std::optional<std::string> format(std::string_view key, const FluentArgs*,
                                    std::vector<std::string>& errors) const override {
    if (key != "greeting") return std::nullopt;
    errors.push_back("unknown variable $name");
    return "Hello {$name}";
  }
};

TEST(LocaliserTest, AFormattingProblemIsReportedAndTheTextKept) {
  analytics::ScopedRecordingReports reports;
  Localiser localiser;
  l10n_set_bundle_slot(localiser.runtime()->fallback_bundle, std::make_shared<FaultyBundle>());
  EXPECT_EQ(localiser_format(localiser, "greeting"), "Hello {$name}");
  ASSERT_EQ(reports.keys(), std::vector<std::string>{kFormatPatternErrorKey});
  const auto report = reports.reports()[0];
  EXPECT_EQ(report.causes.front(), "format-errors [unknown variable $name]");
  EXPECT_EQ(*report.payload,
            (nlohmann::json{{"key", "greeting"}, {"arg_names", nlohmann::json::array()}}));
}

TEST(LocaliserTest, ABundleReplacedWhileInUseStaysAliveAndTheSnapshotIsCopiedOut) {
  Localiser localiser;
  auto first = std::make_shared<TestBundle>(TestBundle::Texts{{"title", "Main"}});
  const std::weak_ptr<TestBundle> watched = first;
  l10n_set_bundle_slot(localiser.runtime()->fallback_bundle, std::move(first));
  BundlePtr held = l10n_lock_bundle_slot(localiser.runtime()->fallback_bundle);
  l10n_set_bundle_slot(localiser.runtime()->fallback_bundle, nullptr);
  EXPECT_FALSE(watched.expired());
  held.reset();
  EXPECT_TRUE(watched.expired());

  EXPECT_EQ(l10n_runtime_frontend_snapshot(*localiser.runtime()), std::nullopt);
  const FrontendSnapshot snapshot{"de", {"de", "en"}, "a = A", "a = Ä"};
  l10n_set_frontend_snapshot(*localiser.runtime(), snapshot);
  const Localiser copy = localiser;
  EXPECT_EQ(l10n_runtime_frontend_snapshot(*copy.runtime()), snapshot);
}

}  // namespace
}  // namespace tw::features::l10n
