// The settings window at a page, on a running headless shell with the built-in configuration.
#include "features/settings/settings_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/runtime/block_on.h"
#include "ui/appearance/appearance_test_support.h"

namespace tw::features::settings {
namespace {

namespace shell = platform::shell;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SettingsWindowTest : public ui::appearance::testing::AppearanceTest {
 protected:
  Result<void> command(std::optional<std::string> page) {
    return runtime::block_on(feature_settings_show_settings_window(std::move(page), app_));
  }
  std::optional<shell::WindowSnapshot> settings() {
    running_->drain();
    auto w = app_->get_window("settings");
    if (!w) return std::nullopt;
    return w->snapshot();
  }
  void put_aside() {
    running_->on_main([&] {
      auto w = app_->get_window("settings");
      ASSERT_TRUE(w->hide());
    });
  }
  void open_at(const std::string& url) {
    running_->on_main([&] { ASSERT_TRUE(app_->get_window("settings")->navigate(url)); });
  }
  std::string page_path(std::string url, std::string_view page) {
    auto config = config_;
    std::visit([&](auto& w) { w.url = url; }, config.app_windows.settings);
    return settings_window_page_path(config, page);
  }
};

TEST_F(SettingsWindowTest, TheWindowIsCreatedAtItsPageThenMovedOnlyWhenItsAddressDiffers) {
  ASSERT_TRUE(command("popover"));
  auto shown = settings();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->url, "/settings/popover");
  EXPECT_TRUE(shown->visible);

  // The same page again: only shown and focused.
  put_aside();
  ASSERT_TRUE(command("popover"));
  shown = settings();
  EXPECT_EQ(shown->url, "/settings/popover");
  EXPECT_TRUE(shown->visible);
  EXPECT_TRUE(shown->focused);

  // Another query is another address; none at all is the default page.
  open_at("/settings/general?x=1");
  ASSERT_TRUE(command("general"));
  EXPECT_EQ(settings()->url, "/settings/general");
  open_at("/settings/extensions");
  ASSERT_TRUE(command(std::nullopt));
  EXPECT_EQ(settings()->url, "/settings/general");

  ASSERT_TRUE(show_settings_window(app_, "general", {{"a b", "x&y"}}));
  EXPECT_EQ(settings()->url, "/settings/general?a%20b=x%26y");
  EXPECT_THAT(reports_.keys(), IsEmpty());
}

TEST_F(SettingsWindowTest, APageIsOneSegmentUnderTheSettingsRoute) {
  struct Case {
    const char* page;
    const char* path;
  };
  const Case cases[] = {
      {"general", "/settings/general"},
      {"", "/settings/"},
      {"a/b", "/settings/a%2Fb"},
      {"../x", "/settings/..%2Fx"},
      {"..", "/settings/%2E%2E"},
      {"//host", "/settings/%2F%2Fhost"},
      {"a\\b?c#d%e", "/settings/a%5Cb%3Fc%23d%25e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(settings_window_page_path(config_, c.page), c.path);
    ASSERT_TRUE(command(c.page));
    EXPECT_EQ(settings()->url, c.path);
  }
  for (const char* url : {"/settings/", "/settings//", "/settings?v=1"})
    EXPECT_EQ(page_path(url, "general"), "/settings/general") << url;
  EXPECT_EQ(settings_window_query({}), std::nullopt);
  EXPECT_EQ(settings_window_query({{"a", "1"}, {"b", "2"}}), "a=1&b=2");
}

TEST_F(SettingsWindowTest, AfterTheLoopHasEndedOnlyTheCommandWithAPageFails) {
  running_.reset();
  auto with_page = command("popover");
  ASSERT_FALSE(with_page);
  EXPECT_EQ(with_page.error().chain().at(0), kShowSettingsPageCommandKey);
  EXPECT_EQ(with_page.error().chain().at(1), "show-settings page_path=popover");
  EXPECT_THAT(reports_.keys(), IsEmpty());
  EXPECT_TRUE(command(std::nullopt));
  EXPECT_THAT(reports_.keys(), ElementsAre(kShowSettingsErrorKey));
}

}  // namespace
}  // namespace tw::features::settings
