// The saved presets store: the rows of preset_rows.h together with the predefined presets of the
// manifest, the shared-data document's sync and the flag that starts the configuration-change
// listener once per process. The setup hook builds it once and registers it as application
// state; commands, the start-up node "feature_mediapresets" and the listener use copies, which
// share everything.
//
// `media_presets_store_init` prepares the data at start-up: it sorts and renumbers the saved list
// (or creates the first saved preset on a first start), makes sure the selected id names an item,
// starts the listener, completes every saved presets object against the predefined presets,
// brings the localised names up to date and rewrites the shared-data document. It answers whether
// the saved presets were created or changed. From the read of the list to its write, and while
// names are relocalised, the rows' list lock is held, so that no change of the list made beside
// them is lost.
//
//   Storage store(PresetRows(table, config.media_presets.output_file_custom_name_default_pattern),
//                 predefinedpresets::storage::Storage(manifest_store), writer);
//   TW_CO_ASSIGN_OR_RETURN(bool changed, co_await media_presets_store_init(app, store));
//   auto gif = co_await media_presets_get_item_presets(store, id, MediaType::gif);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "features/common/media_type.h"
#include "features/l10n/localiser.h"
#include "features/mediapresets/preset_rows.h"
#include "features/predefinedpresets/storage.h"
#include "features/shareddata/presets_sync.h"

namespace tw::platform::shell {
class App;
}

namespace tw::features::mediapresets {

inline constexpr char kReusableChangedEvent[] = "media-presets-reusable-changed";
inline constexpr char kReusableChangedEmitErrorKey[] = "media-presets-reusable-changed-emit-error";
inline constexpr char kInitialDisplayNameKey[] = "media_presets_initial_reusable_display_name";

class Storage : public PresetRows {
 public:
  // `sync` defaults to one that rewrites nothing.
  Storage(PresetRows rows, predefinedpresets::storage::Storage predefined,
          std::shared_ptr<shareddata::PresetsSync> sync = nullptr);

  const predefinedpresets::storage::Storage& predefined() const { return predefined_; }
  shareddata::PresetsSync& shared_data() const { return *sync_; }
  // Switches the listener flag of every copy from false to true: true for the one caller whose
  // switch it was, false for every later one.
  bool claim_listener_start() const;

 private:
  predefinedpresets::storage::Storage predefined_;
  std::shared_ptr<shareddata::PresetsSync> sync_;
  std::shared_ptr<std::atomic<bool>> listener_started_;
};

// A new item, not stored: a fresh id "preset_" plus ten letters and digits, the text of
// `l10n_key` in the active language as its name, the key kept.
StoredReusableMediaPresetsItem media_presets_new_item(const l10n::Localiser& localiser,
                                                      std::string_view l10n_key,
                                                      std::uint32_t order_index);

// Stores the predefined presets of video, image, gif and pdf as the item's presets objects; the
// first failure ends it, what was stored before stays.
Task<void> media_presets_init_item_presets(Storage store, std::string id);

// The listed item's presets object of `media_type`, completed against the predefined presets
// (normalize.h), which may write the row.
Task<nlohmann::json> media_presets_get_item_presets(Storage store, std::string id,
                                                    common::MediaType media_type);

// Renames every item that has a message key to the key's text in the active language, under the
// list lock; answers whether a name changed (only then is the list written).
Task<bool> media_presets_relocalise_display_names(Storage store, l10n::Localiser localiser);

// Tells every web view to re-read the saved presets ("media-presets-reusable-changed", payload
// null). Never fails: a failed emit, or an application that is gone, is reported under
// "media-presets-reusable-changed-emit-error".
void media_presets_emit_reusable_changed(const std::weak_ptr<platform::shell::App>& app);

// The start-up above. The application provides the `Mediator`, the `Localiser` and the web
// views; the listener runs on the executor that runs this task. A failing step ends it with its
// failure, keeping what earlier steps wrote.
Task<bool> media_presets_store_init(std::shared_ptr<platform::shell::App> app, Storage store);

}  // namespace tw::features::mediapresets
