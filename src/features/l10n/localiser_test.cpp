#include "features/l10n/localiser.h"

#include <gtest/gtest.h>

#include <memory>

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
    localiser.set_active_bundle(c.bundle);
    EXPECT_EQ(localiser_format(copy, c.key), c.text) << c.key;
  }
  EXPECT_EQ(english->asked(), (std::vector<std::string>{"title", "missing"}));
}

}  // namespace
}  // namespace tw::features::l10n
