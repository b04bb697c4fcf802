// Test support for window creation and titles: a running headless shell with the built-in
// configuration and a localiser whose fallback bundle holds the English texts the program ships
// (resources/translations/rust/en.ftl), and a way to create windows on its main thread.
//
//   class MyTest : public AppearanceTest {};
//   auto window = create(config_.app_windows.settings);   // on the main thread
//   use_active_bundle(*localiser_, german);                 // another language
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "features/analytics/report.h"
#include "features/l10n/localiser.h"
#include "features/l10n/test_bundle.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "support/test_paths.h"
#include "ui/appearance/window_appearance.h"
#include "zodovud/config/config.h"

namespace tw::ui::appearance::testing {

namespace shell = platform::shell;
namespace l10n = features::l10n;

// The shipped English file's messages. It holds plain "key = text" lines only, which is all
// this reads; the messages' own grammar is the localiser's.
inline l10n::BundlePtr shipped_english_bundle() {
  std::ifstream in(tw::testing::source_path("resources/translations/rust/en.ftl"));
  EXPECT_TRUE(in) << "en.ftl";
  l10n::TestBundle::Texts texts;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find(" = ");
    if (line.empty() || line.front() == '#' || eq == std::string::npos) continue;
    texts.emplace(line.substr(0, eq), line.substr(eq + 3));
  }
  return std::make_shared<l10n::TestBundle>(std::move(texts));
}

class AppearanceTest : public ::testing::Test {
 protected:
  AppearanceTest() {
    auto config = zodovud::config::read_app_config();
    EXPECT_TRUE(config) << config.error().full_text();
    config_ = *config;
    auto app = shell::Builder().build(shell::testing::test_context());
    EXPECT_TRUE(app) << app.error().full_text();
    app_ = *app;
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(config_));
    app_->manage(localiser_);
    l10n::l10n_set_bundle_slot(localiser_->runtime()->fallback_bundle, shipped_english_bundle());
    running_.emplace(app_);
  }
  ~AppearanceTest() override {
    running_.reset();
    app_.reset();
  }

  Result<shell::Window> create(const zodovud::config::WindowConfig& record,
                               const std::optional<shell::Window>& owner = std::nullopt) {
    std::optional<Result<shell::Window>> created;
    running_->on_main([&] { created = window_apply_appearance(*app_, record, owner); });
    EXPECT_TRUE(created) << "the main thread did not run the creation";
    return created ? std::move(*created) : fail("not created");
  }
  shell::WindowSnapshot window(const std::string& label) {
    auto w = app_->get_window(label);
    EXPECT_TRUE(w) << label;
    return w ? w->snapshot() : shell::WindowSnapshot{};
  }

  shell::testing::TempXdg xdg_;
  features::analytics::ScopedRecordingReports reports_;
  zodovud::config::TarnwhistleConfig config_;
  std::shared_ptr<l10n::Localiser> localiser_ = std::make_shared<l10n::Localiser>();
  std::shared_ptr<shell::App> app_;
  std::optional<shell::RunningApp> running_;
};

}  // namespace tw::ui::appearance::testing
