// The records of the built-in configuration: `ConfigRaw`, read from the TOML document compiled
// into the program, and `TarnwhistleConfig`, the record the program holds for the whole run (the
// same fourteen sections plus the decoded remote-configuration signing key). Each record carries
// its reading rules in a wire description beside it, so the document reader (config.h) needs no
// code per section. The records are plain values, compared with ==, never changed after start.
//
//   const TarnwhistleConfig& cfg = ...;   // from read_app_config()
//   const WindowConfig& popover = cfg.app_windows.popover;
//   if (popover.is_popover()) use(popover.label());
//   std::string url = cfg.remote_config_manifest.manifest_url;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "utils/wire/wire.h"

namespace tw::zodovud::config {

// --- deep links, localisation, analytics ---------------------------------------------------

struct DeeplinksConfig {
  std::string scheme;
  friend bool operator==(const DeeplinksConfig&, const DeeplinksConfig&) = default;
};
constexpr auto wire_description(wire::For<DeeplinksConfig>) {
  using namespace wire;
  return record("DeeplinksConfig", field("scheme", &DeeplinksConfig::scheme));
}

struct L10nConfig {
  std::string default_locale;
  std::string remote_translations_combined_rust_url;
  std::string remote_translations_combined_react_url;
  friend bool operator==(const L10nConfig&, const L10nConfig&) = default;
};
constexpr auto wire_description(wire::For<L10nConfig>) {
  using namespace wire;
  return record("L10nConfig", field("default_locale", &L10nConfig::default_locale),
                field("remote_translations_combined_rust_url",
                      &L10nConfig::remote_translations_combined_rust_url),
                field("remote_translations_combined_react_url",
                      &L10nConfig::remote_translations_combined_react_url));
}

struct AnalyticsConfig {
  std::string package_name;
  std::string signals_recovery_file_name;
  std::string posthog_api_key;  // a secret: never log it or put it in an error text
  std::string posthog_api_url;
  std::string posthog_library_name;
  friend bool operator==(const AnalyticsConfig&, const AnalyticsConfig&) = default;
};
constexpr auto wire_description(wire::For<AnalyticsConfig>) {
  using namespace wire;
  return record("AnalyticsConfig", field("package_name", &AnalyticsConfig::package_name),
                field("signals_recovery_file_name", &AnalyticsConfig::signals_recovery_file_name),
                field("posthog_api_key", &AnalyticsConfig::posthog_api_key),
                field("posthog_api_url", &AnalyticsConfig::posthog_api_url),
                field("posthog_library_name", &AnalyticsConfig::posthog_library_name));
}

// --- remote manifest, about, logging -------------------------------------------------------

struct RemoteConfigManifestConfig {
  std::string manifest_url;
  std::string manifest_signature_url;
  std::string manifest_fallback_url;
  std::string manifest_fallback_signature_url;
  // Attempts per source in one refresh (see attempts.h); 0 means no request at all.
  std::uint64_t fetch_attempts = 0;
  friend bool operator==(const RemoteConfigManifestConfig&,
                         const RemoteConfigManifestConfig&) = default;
};
constexpr auto wire_description(wire::For<RemoteConfigManifestConfig>) {
  using namespace wire;
  using R = RemoteConfigManifestConfig;
  return record("RemoteConfigManifestConfig", field("manifest_url", &R::manifest_url),
                field("manifest_signature_url", &R::manifest_signature_url),
                field("manifest_fallback_url", &R::manifest_fallback_url),
                field("manifest_fallback_signature_url", &R::manifest_fallback_signature_url),
                field("fetch_attempts", &R::fetch_attempts));
}

struct AboutConfig {
  std::string licences_url_template;  // "{platform}" is replaced at use
  std::string licences_signature_url_template;
  friend bool operator==(const AboutConfig&, const AboutConfig&) = default;
};
constexpr auto wire_description(wire::For<AboutConfig>) {
  using namespace wire;
  return record(
      "AboutConfig", field("licences_url_template", &AboutConfig::licences_url_template),
      field("licences_signature_url_template", &AboutConfig::licences_signature_url_template));
}

struct LoggingConfig {
  std::string level;  // only the exact text "trace" has an effect
  std::string directory;
  friend bool operator==(const LoggingConfig&, const LoggingConfig&) = default;
};
constexpr auto wire_description(wire::For<LoggingConfig>) {
  using namespace wire;
  return record("LoggingConfig", field("level", &LoggingConfig::level),
                field("directory", &LoggingConfig::directory));
}

// --- windows -------------------------------------------------------------------------------

// A window colour, 8 bits per component; alpha 255 is opaque. Read from "#rgb", "#rrggbb" or
// "#rrggbbaa" (the "#" optional, blanks around it allowed), from [r, g, b] or [r, g, b, a], or
// from { red, green, blue, alpha? }.
struct RgbaColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  friend bool operator==(const RgbaColor&, const RgbaColor&) = default;
};

// Width then height, in logical pixels.
using WindowSize = std::pair<double, double>;

struct WindowConfigDefault {
  std::string label;
  std::string url;
  RgbaColor color;
  std::optional<double> radius;
  bool blur_enabled = false;
  WindowSize size_default;
  WindowSize size_min;
  friend bool operator==(const WindowConfigDefault&, const WindowConfigDefault&) = default;
};

struct WindowConfigPopover {
  std::string label;
  std::string url;
  RgbaColor color;
  std::optional<double> radius;  // kept, but no reader on this platform
  bool blur_enabled = false;     // kept, but no reader on this platform
  WindowSize size_empty;
  std::optional<WindowSize> size_with_content;
  friend bool operator==(const WindowConfigPopover&, const WindowConfigPopover&) = default;
};

// One window, tagged in the document by its "variant" key ("default" or "popover").
struct WindowConfig : std::variant<WindowConfigDefault, WindowConfigPopover> {
  using std::variant<WindowConfigDefault, WindowConfigPopover>::variant;

  bool is_popover() const { return index() == 1; }
  const std::string& label() const {
    return std::visit([](const auto& w) -> const std::string& { return w.label; }, base());
  }
  const std::string& url() const {
    return std::visit([](const auto& w) -> const std::string& { return w.url; }, base());
  }
  const RgbaColor& color() const {
    return std::visit([](const auto& w) -> const RgbaColor& { return w.color; }, base());
  }
  const std::variant<WindowConfigDefault, WindowConfigPopover>& base() const { return *this; }
};

struct AppWindowsConfig {
  WindowConfig main;
  WindowConfig settings;
  WindowConfig debug_traces;
  WindowConfig media_preview;
  WindowConfig popover;
  friend bool operator==(const AppWindowsConfig&, const AppWindowsConfig&) = default;
};

}  // namespace tw::zodovud::config

// The colour's reader is written by hand (its text form is no record); body in models.cpp.
template <>
struct tw::wire::Codec<tw::zodovud::config::RgbaColor> {
  static bool read(Node n, Context& c, tw::zodovud::config::RgbaColor& out);
  static void write(Writer& w, const tw::zodovud::config::RgbaColor& v);
};

namespace tw::zodovud::config {

constexpr auto wire_description(wire::For<WindowConfig>) {
  using namespace wire;
  using D = WindowConfigDefault;
  using P = WindowConfigPopover;
  return internally_tagged<WindowConfig>(
      "WindowConfig", "variant",
      variant<D>("default", field("label", &D::label), field("url", &D::url),
                 field("color", &D::color), field("radius", &D::radius),
                 field("blur_enabled", &D::blur_enabled), field("size_default", &D::size_default),
                 field("size_min", &D::size_min)),
      variant<P>("popover", field("label", &P::label), field("url", &P::url),
                 field("color", &P::color), field("radius", &P::radius),
                 field("blur_enabled", &P::blur_enabled), field("size_empty", &P::size_empty),
                 field("size_with_content", &P::size_with_content)));
}

constexpr auto wire_description(wire::For<AppWindowsConfig>) {
  using namespace wire;
  using A = AppWindowsConfig;
  return record("AppWindowsConfig", field("main", &A::main), field("settings", &A::settings),
                field("debug_traces", &A::debug_traces), field("media_preview", &A::media_preview),
                field("popover", &A::popover));
}

// --- tray menu -----------------------------------------------------------------------------

struct MenuItemConfig {
  std::string id;
  std::optional<std::string> keyboard;  // accelerator, e.g. "CmdOrCtrl+Q"; none when absent
  friend bool operator==(const MenuItemConfig&, const MenuItemConfig&) = default;
};
constexpr auto wire_description(wire::For<MenuItemConfig>) {
  using namespace wire;
  return record("MenuItemConfig", field("id", &MenuItemConfig::id),
                field("keyboard", &MenuItemConfig::keyboard));
}

// Declaration order is the order of the items in the menu.
struct MenuItemsConfig {
  MenuItemConfig quit;
  MenuItemConfig show_main_window;
  MenuItemConfig settings;
  MenuItemConfig dock_visibility;
  friend bool operator==(const MenuItemsConfig&, const MenuItemsConfig&) = default;
};
constexpr auto wire_description(wire::For<MenuItemsConfig>) {
  using namespace wire;
  using M = MenuItemsConfig;
  return record("MenuItemsConfig", field("quit", &M::quit),
                field("show_main_window", &M::show_main_window), field("settings", &M::settings),
                field("dock_visibility", &M::dock_visibility));
}

struct MenuConfig {
  std::string id;
  double popover_offset = 0;  // required, but nothing reads it
  MenuItemsConfig items;
  friend bool operator==(const MenuConfig&, const MenuConfig&) = default;
};
constexpr auto wire_description(wire::For<MenuConfig>) {
  using namespace wire;
  return record("MenuConfig", field("id", &MenuConfig::id),
                field("popover_offset", &MenuConfig::popover_offset),
                field("items", &MenuConfig::items));
}

// --- storage -------------------------------------------------------------------------------

struct DatabaseConfig {
  std::string extensions_file_name;  // bare name; the database file adds ".db"
  std::string stores_file_name;
  // Kept for its form only: no key is derived from it (the databases use the credential store's).
  std::string encryption_key;
  friend bool operator==(const DatabaseConfig&, const DatabaseConfig&) = default;
};
constexpr auto wire_description(wire::For<DatabaseConfig>) {
  using namespace wire;
  return record("DatabaseConfig",
                field("extensions_file_name", &DatabaseConfig::extensions_file_name),
                field("stores_file_name", &DatabaseConfig::stores_file_name),
                field("encryption_key", &DatabaseConfig::encryption_key));
}

// One key-value table name per feature store, as read from the document.
struct StoreConfigRaw {
  std::string remote_config_manifest_table_name;
  std::string bootstrapper_table_name;
  std::string dependencies_metadata_table_name;
  std::string about_table_name;
  std::string analytics_table_name;
  std::string l10n_table_name;
  std::string extensions_table_name;
  std::string extensions_remote_state_table_name;
  std::string extensions_publishers_table_name;
  std::string extensions_variables_table_name;
  std::string media_presets_table_name;
  std::string watch_directories_settings_table_name;
  std::string user_settings_table_name;
  std::string software_update_table_name;
  friend bool operator==(const StoreConfigRaw&, const StoreConfigRaw&) = default;
};
constexpr auto wire_description(wire::For<StoreConfigRaw>) {
  using namespace wire;
  using S = StoreConfigRaw;
  return record(
      "StoreConfigRaw",
      field("remote_config_manifest_table_name", &S::remote_config_manifest_table_name),
      field("bootstrapper_table_name", &S::bootstrapper_table_name),
      field("dependencies_metadata_table_name", &S::dependencies_metadata_table_name),
      field("about_table_name", &S::about_table_name),
      field("analytics_table_name", &S::analytics_table_name),
      field("l10n_table_name", &S::l10n_table_name),
      field("extensions_table_name", &S::extensions_table_name),
      field("extensions_remote_state_table_name", &S::extensions_remote_state_table_name),
      field("extensions_publishers_table_name", &S::extensions_publishers_table_name),
      field("extensions_variables_table_name", &S::extensions_variables_table_name),
      field("media_presets_table_name", &S::media_presets_table_name),
      field("watch_directories_settings_table_name", &S::watch_directories_settings_table_name),
      field("user_settings_table_name", &S::user_settings_table_name),
      field("software_update_table_name", &S::software_update_table_name));
}

// The final record holds the same fourteen names unchanged.
using StoreConfig = StoreConfigRaw;

// --- script runtime, tools, extensions, presets --------------------------------------------

// Default limits of one script runtime, in bytes; used while the user has stored none.
struct JsSettingsConfig {
  std::uint64_t default_memory_limit = 0;
  std::uint64_t default_max_stack_size = 0;
  std::uint64_t default_gc_threshold = 0;
  friend bool operator==(const JsSettingsConfig&, const JsSettingsConfig&) = default;
};
constexpr auto wire_description(wire::For<JsSettingsConfig>) {
  using namespace wire;
  using J = JsSettingsConfig;
  return record("JsSettingsConfig", field("default_memory_limit", &J::default_memory_limit),
                field("default_max_stack_size", &J::default_max_stack_size),
                field("default_gc_threshold", &J::default_gc_threshold));
}

struct JsConfig {
  JsSettingsConfig settings;
  friend bool operator==(const JsConfig&, const JsConfig&) = default;
};
constexpr auto wire_description(wire::For<JsConfig>) {
  using namespace wire;
  return record("JsConfig", field("settings", &JsConfig::settings));
}

struct DependenciesConfig {
  std::string directory_path;  // relative to the local data directory
  // Repeats after the first attempt (see attempts.h): N means at most N + 1 attempts.
  std::uint64_t download_retries = 0;
  std::uint64_t unzip_retries = 0;
  friend bool operator==(const DependenciesConfig&, const DependenciesConfig&) = default;
};
constexpr auto wire_description(wire::For<DependenciesConfig>) {
  using namespace wire;
  using D = DependenciesConfig;
  return record("DependenciesConfig", field("directory_path", &D::directory_path),
                field("download_retries", &D::download_retries),
                field("unzip_retries", &D::unzip_retries));
}

struct CliExtensionsPredefinedExtensionConfig {
  std::string url;  // also identifies the entry
  std::string signature_url;
  friend bool operator==(const CliExtensionsPredefinedExtensionConfig&,
                         const CliExtensionsPredefinedExtensionConfig&) = default;
};
constexpr auto wire_description(wire::For<CliExtensionsPredefinedExtensionConfig>) {
  using namespace wire;
  using E = CliExtensionsPredefinedExtensionConfig;
  return record("CliExtensionsPredefinedExtensionConfig", field("url", &E::url),
                field("signature_url", &E::signature_url));
}

struct CliExtensionsConfig {
  std::vector<CliExtensionsPredefinedExtensionConfig> predefined_extensions;
  std::string publishing_registry_url;
  std::string publishing_registry_signature_url;
  friend bool operator==(const CliExtensionsConfig&, const CliExtensionsConfig&) = default;
};
constexpr auto wire_description(wire::For<CliExtensionsConfig>) {
  using namespace wire;
  using C = CliExtensionsConfig;
  return record("CliExtensionsConfig", field("predefined_extensions", &C::predefined_extensions),
                field("publishing_registry_url", &C::publishing_registry_url),
                field("publishing_registry_signature_url", &C::publishing_registry_signature_url));
}

struct MediaPresetsConfig {
  std::string output_file_custom_name_default_pattern;
  friend bool operator==(const MediaPresetsConfig&, const MediaPresetsConfig&) = default;
};
constexpr auto wire_description(wire::For<MediaPresetsConfig>) {
  using namespace wire;
  return record("MediaPresetsConfig",
                field("output_file_custom_name_default_pattern",
                      &MediaPresetsConfig::output_file_custom_name_default_pattern));
}

// --- the whole document --------------------------------------------------------------------

// The document as read. Declaration order decides which absent section is reported.
struct ConfigRaw {
  DeeplinksConfig deeplinks;
  L10nConfig l10n;
  AnalyticsConfig analytics;
  AboutConfig about;
  RemoteConfigManifestConfig remote_config_manifest;
  LoggingConfig logging;
  AppWindowsConfig app_windows;
  MenuConfig menu;
  DatabaseConfig database;
  StoreConfigRaw store;
  DependenciesConfig dependencies;
  CliExtensionsConfig cli_extensions;
  MediaPresetsConfig media_presets;
  JsConfig js;
  friend bool operator==(const ConfigRaw&, const ConfigRaw&) = default;
};
constexpr auto wire_description(wire::For<ConfigRaw>) {
  using namespace wire;
  using C = ConfigRaw;
  return record("ConfigRaw", field("deeplinks", &C::deeplinks), field("l10n", &C::l10n),
                field("analytics", &C::analytics), field("about", &C::about),
                field("remote_config_manifest", &C::remote_config_manifest),
                field("logging", &C::logging), field("app_windows", &C::app_windows),
                field("menu", &C::menu), field("database", &C::database), field("store", &C::store),
                field("dependencies", &C::dependencies),
                field("cli_extensions", &C::cli_extensions),
                field("media_presets", &C::media_presets), field("js", &C::js));
}

// The configuration the program holds for the whole run.
struct TarnwhistleConfig {
  DeeplinksConfig deeplinks;
  L10nConfig l10n;
  AnalyticsConfig analytics;
  AboutConfig about;
  RemoteConfigManifestConfig remote_config_manifest;
  LoggingConfig logging;
  AppWindowsConfig app_windows;
  MenuConfig menu;
  DatabaseConfig database;
  StoreConfig store;
  DependenciesConfig dependencies;
  CliExtensionsConfig cli_extensions;
  MediaPresetsConfig media_presets;
  JsConfig js;
  // The PEM text of the Ed25519 public key that signs remote documents, handed unchanged to the
  // signature check. Empty when the build supplies no key: every check then fails.
  std::string remote_configs_signing_public_key;
  friend bool operator==(const TarnwhistleConfig&, const TarnwhistleConfig&) = default;
};

}  // namespace tw::zodovud::config
