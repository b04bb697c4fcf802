#include "features/bootstrap/statuses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::features::bootstrap {
namespace {

namespace ds = deps::status;

struct TextCase {
  std::string name;
  Status status;
  std::string text;
};

TEST(BootstrapStatusText, EachVariantIsItsNameOrderedCompactObject) {
  const std::vector<TextCase> cases = {
      {"validation critical", status::ValidationCritical{}, R"({"type":"VALIDATION_CRITICAL"})"},
      {"success", status::Success{}, R"({"type":"SUCCESS"})"},
      {"validation in progress", status::DepsValidation{false, {{"ffmpeg", ds::Queued{}}}},
       R"({"isAfterDownloading":false,"statuses":{"ffmpeg":{"type":"QUEUED"}},)"
       R"("type":"DEPS_VALIDATION"})"},
      {"empty validation map", status::DepsValidation{true, {}},
       R"({"isAfterDownloading":true,"statuses":{},"type":"DEPS_VALIDATION"})"},
      {"validation failed",
       status::DepsValidationError{
           true, "one-of-deps-validation-failed", {{"ffmpeg", ds::Error{"m", "d"}}}},
       R"({"isAfterDownloading":true,"message":"one-of-deps-validation-failed",)"
       R"("statuses":{"ffmpeg":{"details":"d","message":"m","type":"ERROR"}},)"
       R"("type":"DEPS_VALIDATION_ERROR"})"},
      {"empty download map", status::DepsDownloading{},
       R"({"statuses":{},"type":"DEPS_DOWNLOADING"})"},
      {"download failed", status::DepsDownloadingError{"x", {{"ffmpeg", ds::Start{}}}},
       R"({"message":"x","statuses":{"ffmpeg":{"type":"START"}},"type":"DEPS_DOWNLOADING_ERROR"})"},
      {"empty critical map", status::ValidationCriticalError{"m", {}},
       R"({"message":"m","statuses":{},"type":"VALIDATION_CRITICAL_ERROR"})"},
      {"critical failed with every result",
       status::ValidationCriticalError{"m",
                                       {{"feature_mf", result::Error{"init-error", ""}},
                                        {"feature_analytics", result::Skipped{}},
                                        {"feature_ext", result::Success{}}}},
       R"({"message":"m","statuses":{"feature_analytics":{"type":"SKIPPED"},)"
       R"("feature_ext":{"type":"SUCCESS"},)"
       R"("feature_mf":{"details":"","message":"init-error","type":"ERROR"}},)"
       R"("type":"VALIDATION_CRITICAL_ERROR"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_json_value(c.status).dump(), c.text) << c.name;
}

TEST(BootstrapStatusText, EqualContentFilledInAnyOrderGivesTheSameText) {
  status::DepsDownloading a;
  a.statuses.emplace("zeta", ds::Queued{});
  a.statuses.emplace("alpha", ds::Progress{50.0f});
  a.statuses.emplace("ffmpeg", ds::Success{});
  status::DepsDownloading b;
  b.statuses.emplace("ffmpeg", ds::Success{});
  b.statuses.emplace("alpha", ds::Progress{50.0f});
  b.statuses.emplace("zeta", ds::Queued{});
  EXPECT_EQ(to_json_value(Status(a)).dump(), to_json_value(Status(b)).dump());
  EXPECT_EQ(to_json_value(Status(a)).dump(),
            R"({"statuses":{"alpha":{"percentage":50.0,"type":"PROGRESS"},)"
            R"("ffmpeg":{"type":"SUCCESS"},"zeta":{"type":"QUEUED"}},"type":"DEPS_DOWNLOADING"})");
}

}  // namespace
}  // namespace tw::features::bootstrap
