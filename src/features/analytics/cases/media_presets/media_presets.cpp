/*
 * Turns the selected presets and the processing settings into one analytics event. Each media
 * type's presets are reduced option by option to a type, two flags and the names of recognised
 * custom values. Text that is not a plain identifier is replaced on the way, so free text from a
 * preset does not reach the event. A preset read that fails becomes an entry in the summary, but
 * without the processing settings no event is sent.
 */
#include "features/analytics/cases/media_presets/media_presets.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "features/analytics/events/processing_settings.h"
#include "features/analytics/media_events.h"
#include "features/analytics/report.h"
#include "features/mediapresets/file_settings.h"
#include "platform/shell/shell.h"
#include "zodovud/config/models.h"

namespace tw::features::analytics {
namespace {

using nlohmann::json;

// Only these members of a presets object are summarised; others are dropped without a trace. A new
// option has to be added here, and to the array size, to show up.
constexpr std::array<std::string_view, 15> kOptionKeys = {
    "type",         "quality",      "resolution",   "outputFormat", "framerate",
    "audio",        "codec",        "trim",         "gifPalette",   "transparency",
    "colorProfile", "imagesFormat", "imagesResize", "metadata",     "compatibility"};

// Left is the member name in the preset, right the name that is reported. "type" is not listed, so
// an option holding nothing else counts as having no custom values.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kValueKeys = {{
    {"target_file_size", "target_file_size"},
    {"width", "width"},
    {"height", "height"},
    {"fileExtension", "file_extension"},
    {"fps", "fps"},
    {"codec", "codec"},
    {"start", "start"},
    {"end", "end"},
    {"version", "version"},
}};

// Gives nothing both when the application is gone and when no configuration is registered.
std::optional<std::string> default_pattern(const std::shared_ptr<platform::shell::App>& app) {
  if (!app) return std::nullopt;
  const auto config = app->try_state<const zodovud::config::TarnwhistleConfig>();
  if (!config) return std::nullopt;
  return config->media_presets.output_file_custom_name_default_pattern;
}

}  // namespace

// For example {"type":"custom","fps":24,"note":"x"} gives type "custom", is_custom true,
// has_custom_values true and custom_value_keys ["fps"]; "note" is not a known key and is left out.
json analytics_preset_option_summary(const json& option) {
  if (option.is_object()) {
    const auto type = option.find("type");
    // A missing type and one that is not a string are both reported as "unknown". is_custom looks
    // at the raw text, so a type such as "my preset", which the sanitiser turns into "custom" for
    // its space, still has is_custom false.
    const bool typed = type != option.end() && type->is_string();
    std::vector<std::string> keys;
    auto at = option.begin();
    // Each call moves `at` past the key it found, so the loop visits every member once and ends
    // when nothing more is recognised.
    while (auto key = analytics_preset_option_value_keys(at, option.end()))
      keys.emplace_back(*key);
    std::ranges::sort(keys);
    return json{
        {"type", typed ? analytics_sanitize_preset_option_type(type->get_ref<const std::string&>())
                       : std::string("unknown")},
        {"is_custom", typed && type->get_ref<const std::string&>() == "custom"},
        {"has_custom_values", !keys.empty()},
        {"custom_value_keys", keys}};
  }
  // A bare string has no members to hold custom values, so custom_value_keys is absent here, not
  // empty.
  if (option.is_string()) {
    return json{
        {"type", analytics_sanitize_preset_option_type(option.get_ref<const std::string&>())},
        {"is_custom", false},
        {"has_custom_values", false}};
  }
  return json{{"type", "non_object"}, {"is_custom", false}, {"has_custom_values", false}};
}

json analytics_presets_summary(const json& presets) {
  if (!presets.is_object()) return json{{"type", "invalid"}};
  json summary = json::object();
  for (std::string_view key : kOptionKeys) {
    const auto option = presets.find(key);
    if (option != presets.end())
      summary[std::string(key)] = analytics_preset_option_summary(*option);
  }
  return summary;
}

std::string analytics_sanitize_preset_option_type(std::string_view type) {
  // The length is counted in bytes: 64 pass, 65 do not. The bytes of a non-ASCII letter fall
  // outside every range below.
  if (type.size() > 64) return "custom";
  for (char c : type) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!allowed) return "custom";
  }
  return std::string(type);
}

std::optional<std::string_view> analytics_preset_option_value_keys(
    nlohmann::json::const_iterator& at, nlohmann::json::const_iterator end) {
  for (; at != end; ++at) {
    const std::string& name = at.key();
    for (const auto& [key, reported] : kValueKeys) {
      if (name == key) {
        // Stepping past the match before returning is what lets the caller go on; without it the
        // next call would find the same key again, for ever.
        ++at;
        return reported;
      }
    }
  }
  return std::nullopt;
}

boost::asio::awaitable<nlohmann::json> analytics_media_presets_summary(
    const mediapresets::Storage& media_presets, common::MediaType media_type) {
  auto presets =
      co_await mediapresets::media_presets_get_selected_reusable_preset(media_presets, media_type);
  // The failure is reported and turned into a value, so the caller can still summarise the other
  // media types.
  if (!presets) {
    report_non_fatal_error("analytics-media-presets-get-presets", presets.error());
    co_return json{{"type", "error"}};
  }
  co_return analytics_presets_summary(*presets);
}

MediaPresetsCase::MediaPresetsCase(std::weak_ptr<platform::shell::App> app,
                                   usersettings::storage::Storage user_settings,
                                   mediapresets::Storage media_presets)
    : app_(std::move(app)),
      user_settings_(std::move(user_settings)),
      media_presets_(std::move(media_presets)) {}

boost::asio::awaitable<void> MediaPresetsCase::analytics_media_presets_processing_settings() {
  // The pattern is read at each run: the configuration may be registered after the case.
  auto pattern = default_pattern(app_.lock());
  auto settings =
      co_await analytics_collect_processing_settings(user_settings_, media_presets_, pattern);
  // Unlike a failed preset read, this ends the run before any event is built.
  if (!settings) {
    report_non_fatal_error("analytics-media-presets-get-processing-settings", settings.error());
    co_return;
  }
  json summary = json::object();
  for (common::MediaType type : common::kAllMediaTypes) {
    json one = co_await analytics_media_presets_summary(media_presets_, type);
    summary[std::string(common::media_type_name(type))] = std::move(one);
  }
  MediaPresetsUpdate event{std::move(*settings), std::move(summary)};
  // The application is locked afresh because it may have gone while the coroutine was suspended;
  // holding a strong pointer across the awaits would keep it alive.
  analytics_track_event_in_background(app_.lock(), std::move(event));
}

}  // namespace tw::features::analytics
