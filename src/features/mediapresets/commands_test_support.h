// Test support for the preset commands: the store fixture's application answering front-end
// calls through the program's command table, with the store and a recording analytics case
// registered, and the manifest's predefined presets stored.
//
//   CommandsFixture c;
//   auto state = c.call("feature_mediapresets_get_reusable_media_presets_state");
//   c.analytics->calls();   // 0
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/recording_media_presets_case.h"
#include "features/mediapresets/store_test_support.h"

namespace tw::features::mediapresets::testing {

class CommandsFixture {
 public:
  CommandsFixture() {
    binding->bind(f.app);
    f.app->manage(std::make_shared<Storage>(*f.store));
    f.app->manage(std::shared_ptr<analytics::MediaPresetsAnalyticsCase>(analytics));
    f.set_manifest(kPredefinedV1);
  }

  Result<nlohmann::json> call(const std::string& command,
                              nlohmann::json args = nlohmann::json::object()) {
    return wait(f.app->invoke("main", command, std::move(args)));
  }
  static Result<nlohmann::json> wait(std::future<Result<nlohmann::json>> answer) {
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return answer.get();
  }

  std::shared_ptr<commands::AppBinding> binding = std::make_shared<commands::AppBinding>();
  StoreFixture f{commands::make_command_dispatcher(commands::build_command_registry(), binding)};
  std::shared_ptr<analytics::RecordingMediaPresetsCase> analytics =
      std::make_shared<analytics::RecordingMediaPresetsCase>();
};

}  // namespace tw::features::mediapresets::testing
