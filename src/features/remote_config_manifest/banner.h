// The result-size explanation banner's settings for the front end: the output size, in percent
// of the input size, above which the banner shows, and the skip scenarios it explains.
//
// The threshold is the manifest's `result_size_explanation_banner_threshold_percent` when it is
// finite, above 0 and at most 100; absent or null gives 95.0 silently, any other value gives 95.0
// and one "remote-config-result-size-banner-threshold-invalid" report naming the value in plain
// decimal ("threshold_percent=100.5"). The skip scenarios pass through unchanged.
//
//   auto banner = co_await
//   feature_remote_config_manifest_get_result_size_explanation_banner_config(
//       store);   // {"thresholdPercent":95.0,"qualitySizeRetrySkipScenarios":[...]}
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/remote_config_manifest/storage.h"
#include "utils/error.h"
#include "utils/wire/describe.h"

namespace tw::features::remote_config_manifest {

inline constexpr double kDefaultBannerThresholdPercent = 95.0;
inline constexpr char kBannerThresholdInvalidKey[] =
    "remote-config-result-size-banner-threshold-invalid";

struct ResultSizeExplanationBannerConfig {
  double threshold_percent = kDefaultBannerThresholdPercent;
  nlohmann::json quality_size_retry_skip_scenarios;
};

constexpr auto wire_description(wire::For<ResultSizeExplanationBannerConfig>) {
  using namespace tw::wire;
  using B = ResultSizeExplanationBannerConfig;
  return record("ResultSizeExplanationBannerConfig",
                field("thresholdPercent", &B::threshold_percent),
                field("qualitySizeRetrySkipScenarios", &B::quality_size_retry_skip_scenarios));
}

// A number in plain decimal: the shortest digits that read back to it, never an exponent, no
// fraction when it has none ("150", "0", "-2.5", "0.0000001", "NaN", "inf", "-inf").
std::string plain_decimal_text(double value);

// The IPC command; fails with the manifest read's failure unchanged.
boost::asio::awaitable<Result<ResultSizeExplanationBannerConfig>>
feature_remote_config_manifest_get_result_size_explanation_banner_config(
    std::shared_ptr<storage::Storage> store);

}  // namespace tw::features::remote_config_manifest
