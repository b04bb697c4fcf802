// The media-presets analytics case: after every preset command, one `MediaPresetsUpdate` with the
// processing settings and a summary of the selected preset's options per media type. The summary
// names the options present, the type chosen for each and the keys of the custom values it
// carries; the values themselves never leave the machine.
//
//   {"gif":{"fps":{"custom_value_keys":["fps"],"has_custom_values":true,"is_custom":true,
//                  "type":"custom"}},"image":{...},"pdf":{...},"video":{"type":"error"}}
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/analytics/media_presets_case.h"
#include "features/common/media_type.h"
#include "features/mediapresets/storage.h"
#include "features/usersettings/storage.h"

namespace tw::platform::shell {
class App;
}

namespace tw::features::analytics {

// A type of at most 64 ASCII letters, digits, '-', '.' and '_' as it is (the empty text
// included); any other text "custom".
std::string analytics_sanitize_preset_option_type(std::string_view type);

// The next recognised custom-value key among an option object's member names, under its reported
// name ("fileExtension" as "file_extension"), advancing `at`; none when the names are exhausted.
std::optional<std::string_view> analytics_preset_option_value_keys(
    nlohmann::json::const_iterator& at, nlohmann::json::const_iterator end);

// The summary of one option value, and of one media type's presets value: {"type":"invalid"}
// when it is not an object, else one member per known option.
nlohmann::json analytics_preset_option_summary(const nlohmann::json& option);
nlohmann::json analytics_presets_summary(const nlohmann::json& presets);

// The summary of one media type's presets: {"type":"error"} when they cannot be read (reported),
// {"type":"invalid"} when they are not an object, else one member per known option.
boost::asio::awaitable<nlohmann::json> analytics_media_presets_summary(
    const mediapresets::Storage& media_presets, common::MediaType media_type);

class MediaPresetsCase final : public MediaPresetsAnalyticsCase {
 public:
  MediaPresetsCase(std::weak_ptr<platform::shell::App> app,
                   usersettings::storage::Storage user_settings,
                   mediapresets::Storage media_presets);
  // Reports what fails and never fails its command.
  boost::asio::awaitable<void> analytics_media_presets_processing_settings() override;

 private:
  std::weak_ptr<platform::shell::App> app_;
  usersettings::storage::Storage user_settings_;
  mediapresets::Storage media_presets_;
};

}  // namespace tw::features::analytics
