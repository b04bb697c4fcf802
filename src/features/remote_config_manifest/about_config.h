// The about texts and the analytics filters of the remote configuration manifest.
//
// `AboutRemoteConfig` (member `about`) holds the rows of the about page, each a `Text` or a `Url`
// item tagged by its `type` member ("text" or "url", found anywhere in the item's object and
// written first), and the copyright and credits pair. `ClientFiltersConfig` (member
// `analytics_client_filters`) holds the pattern by which the analytics client holds back
// events; a document that leaves it out gets the default pattern (analytics_event_name_pattern),
// while null switches the filter off.
//
//   auto item = tw::wire::read_json<AboutRemoteItem>(R"({"title":"V","type":"text","text":"x"})");
//   tw::wire::write_json(*item);
//   // {"type":"text","id":null,"title":"V","text":"x","include_in_about":null}
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "utils/wire/wire.h"

namespace tw::features::remote_config_manifest {

struct AboutMetadata {
  std::optional<std::string> copyright;
  std::optional<std::string> credits;
  friend bool operator==(const AboutMetadata&, const AboutMetadata&) = default;
};

struct AboutRemoteItemText {
  std::optional<std::string> id;
  std::string title;
  std::string text;
  std::optional<bool> include_in_about;
  friend bool operator==(const AboutRemoteItemText&, const AboutRemoteItemText&) = default;
};

struct AboutRemoteItemUrl {
  std::optional<std::string> id;
  std::string title;
  std::string url_title;
  std::string url;
  std::optional<bool> include_in_app_menu_help;
  std::optional<bool> include_in_primary_menu;
  std::optional<bool> include_in_about;
  friend bool operator==(const AboutRemoteItemUrl&, const AboutRemoteItemUrl&) = default;
};

// Url first: the unknown-variant error lists "url" before "text".
struct AboutRemoteItem : std::variant<AboutRemoteItemUrl, AboutRemoteItemText> {
  using variant::variant;
  using Text = AboutRemoteItemText;
  using Url = AboutRemoteItemUrl;
};

struct AboutRemoteConfig {
  AboutMetadata about_metadata;
  std::vector<AboutRemoteItem> items;
  friend bool operator==(const AboutRemoteConfig&, const AboutRemoteConfig&) = default;
};

struct ClientFiltersConfig {
  // None: the filter is off and every request passes.
  std::optional<std::string> disallow_analytics_regex;
  friend bool operator==(const ClientFiltersConfig&, const ClientFiltersConfig&) = default;
};

// The default filters: the alternation, with escaped dots and no anchors, of the service names
// of the window, media-files-added, tools-validation-start, tools-download-start and
// media-presets-update events. Used for members a document leaves out, and whole when no
// manifest can be read.
ClientFiltersConfig analytics_event_name_pattern();

constexpr auto wire_description(wire::For<AboutMetadata>) {
  using namespace tw::wire;
  return record("AboutMetadata", field("copyright", &AboutMetadata::copyright),
                field("credits", &AboutMetadata::credits));
}

constexpr auto wire_description(wire::For<AboutRemoteItem>) {
  using namespace tw::wire;
  using T = AboutRemoteItemText;
  using U = AboutRemoteItemUrl;
  return internally_tagged<AboutRemoteItem>(
      "AboutRemoteItem", "type",
      variant<U>("url", field("id", &U::id), field("title", &U::title),
                 field("url_title", &U::url_title), field("url", &U::url),
                 field("include_in_app_menu_help", &U::include_in_app_menu_help),
                 field("include_in_primary_menu", &U::include_in_primary_menu),
                 field("include_in_about", &U::include_in_about)),
      variant<T>("text", field("id", &T::id), field("title", &T::title), field("text", &T::text),
                 field("include_in_about", &T::include_in_about)));
}

constexpr auto wire_description(wire::For<AboutRemoteConfig>) {
  using namespace tw::wire;
  return record("AboutRemoteConfig", field("about_metadata", &AboutRemoteConfig::about_metadata),
                field("items", &AboutRemoteConfig::items));
}

}  // namespace tw::features::remote_config_manifest

// Read starting from the default record: only a member that is present replaces its default
// (null included), so the generic record reader, which reads a missing optional as none, does
// not fit.
template <>
struct tw::wire::Codec<tw::features::remote_config_manifest::ClientFiltersConfig> {
  using Value = tw::features::remote_config_manifest::ClientFiltersConfig;
  static bool read(Node n, Context& c, Value& out);
  static void write(Writer& w, const Value& v);
};
