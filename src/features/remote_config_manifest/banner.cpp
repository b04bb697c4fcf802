/*
 * Turns the manifest into the banner settings: it reads the manifest, checks the threshold, then
 * hands on the skip scenarios. A threshold out of range does not fail the command; it is reported
 * as non-fatal and the default stays.
 */
#include "features/remote_config_manifest/banner.h"

#include <charconv>
#include <cmath>

#include "features/analytics/report.h"
#include "features/remote_config_manifest/manifest_store.h"

namespace tw::features::remote_config_manifest {

std::string plain_decimal_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest round-trip form in that notation; the
  // largest double needs 309 digits.
  char buf[400];
  // to_chars writes no terminator, so the string is built from the range that ends at `end`.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  return std::string(buf, end);
}

boost::asio::awaitable<Result<ResultSizeExplanationBannerConfig>>
feature_remote_config_manifest_get_result_size_explanation_banner_config(
    std::shared_ptr<storage::Storage> store) {
  TW_CO_ASSIGN_OR_RETURN(auto manifest, co_await remote_config_manifest_get(*store));
  // Starts with the default threshold, so the absent and rejected cases assign nothing.
  ResultSizeExplanationBannerConfig config;
  if (const auto& threshold = manifest.result_size_explanation_banner_threshold_percent) {
    const double v = *threshold;
    // NaN fails both comparisons.
    if (std::isfinite(v) && v > 0 && v <= 100) {
      config.threshold_percent = v;
    } else {
      // Formatted once, so the report's message and payload carry the same text.
      const std::string text = plain_decimal_text(v);
      analytics::report_non_fatal_error(
          kBannerThresholdInvalidKey,
          Error(std::string(kBannerThresholdInvalidKey) + " threshold_percent=" + text),
          nlohmann::json{{"threshold_percent", text}});
    }
  }
  config.quality_size_retry_skip_scenarios = std::move(manifest.quality_size_retry_skip_scenarios);
  co_return config;
}

}  // namespace tw::features::remote_config_manifest
