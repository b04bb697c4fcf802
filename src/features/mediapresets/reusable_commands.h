// The front end's saved-presets list and the pop-over's preset: create, read the state, select,
// reorder, reset, delete, rename and duplicate saved presets, and read or choose the preset the
// pop-over window uses.
//
// Every change of the list ends with `media_presets_finish_reusable_change`: after its own steps
// succeeded it reads the state, lets the analytics case report, announces
// "media-presets-reusable-changed" and answers the state; after they failed it still lets the
// analytics case report, announces nothing and answers the failure. A change that reads the list
// and writes it back holds the rows' list lock from that read to that write, so that two changes
// started together both survive; the lock is released before the shared-data document is
// rewritten and before the finishing step, whose state read takes it again. A step that fails
// ends the change; what earlier steps wrote stays, so the list always stays readable.
//
//   auto state = co_await feature_mediapresets_create_reusable_media_presets(store, localiser,
//                                                                            analytics, app);
//   state->items.front().id == state->selected_id;   // the new preset, first and selected
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/analytics/media_presets_case.h"
#include "features/l10n/localiser.h"
#include "features/mediapresets/storage.h"
#include "utils/wire/wire.h"

namespace tw::platform::shell {
class App;
}

namespace tw::features::mediapresets {

// The message key of the name of a created preset and of a copy.
inline constexpr char kNewDisplayNameKey[] = "media_presets_new_reusable_display_name";

// What the front end sees of a saved preset: no message key.
struct ReusableMediaPresetsItem {
  std::string id;
  std::string display_name;
  std::uint32_t order_index = 0;
  bool operator==(const ReusableMediaPresetsItem&) const = default;
};
constexpr auto wire_description(wire::For<ReusableMediaPresetsItem>) {
  using namespace wire;
  using I = ReusableMediaPresetsItem;
  return record("ReusableMediaPresetsItem", field("id", &I::id),
                field("displayName", &I::display_name), field("orderIndex", &I::order_index));
}

struct ReusableMediaPresetsState {
  std::vector<ReusableMediaPresetsItem> items;
  std::string selected_id;
  bool operator==(const ReusableMediaPresetsState&) const = default;
};
constexpr auto wire_description(wire::For<ReusableMediaPresetsState>) {
  using namespace wire;
  using S = ReusableMediaPresetsState;
  return record("ReusableMediaPresetsState", field("items", &S::items),
                field("selectedId", &S::selected_id));
}

using AnalyticsCasePtr = std::shared_ptr<analytics::MediaPresetsAnalyticsCase>;

// Relocalises the names (rewriting the shared-data document only when one changed), then reads
// the list and the selected id. Reports nothing and announces nothing.
Task<ReusableMediaPresetsState> media_presets_get_reusable_state(Storage store,
                                                                 l10n::Localiser localiser);

// The ending of every list change, given the outcome of the change's own steps (above).
Task<ReusableMediaPresetsState> media_presets_finish_reusable_change(
    Result<void> outcome, Storage store, l10n::Localiser localiser, AnalyticsCasePtr analytics,
    std::weak_ptr<platform::shell::App> app);

// The changes' own steps, without the finishing step.
// A new preset, first in the list and selected, with the predefined presets and the initial
// settings.
Task<StoredReusableMediaPresetsItem> media_presets_create_reusable(Storage store,
                                                                   l10n::Localiser localiser);
Task<void> media_presets_select_reusable(Storage store, std::string id);
// `ordered_ids` must name every saved preset exactly once.
Task<void> media_presets_reorder_reusable(Storage store, std::vector<std::string> ordered_ids);
// The predefined presets and the initial settings again; name, order and selection stay.
Task<void> media_presets_reset_reusable(Storage store, std::string id);
// Removes the preset and its eight rows; the last preset cannot go. A selected preset passes the
// selection to the one that followed it (or, when it was last, to the one before it); a pop-over
// preset leaves the pop-over to the selected one.
Task<void> media_presets_delete_reusable(Storage store, std::string id);
// The trimmed name, which no longer follows the language.
Task<void> media_presets_rename_reusable(Storage store, std::string id, std::string display_name);
// A copy right after its source, with a new name and the source's presets and settings written
// out; it becomes the selected preset.
Task<StoredReusableMediaPresetsItem> media_presets_duplicate_reusable(Storage store,
                                                                      l10n::Localiser localiser,
                                                                      std::string id);

// The commands as the command table binds them.
using StorePtr = std::shared_ptr<Storage>;
using LocaliserPtr = std::shared_ptr<l10n::Localiser>;
using AppPtr = std::shared_ptr<platform::shell::App>;

Task<ReusableMediaPresetsState> feature_mediapresets_create_reusable_media_presets(
    StorePtr store, LocaliserPtr localiser, AnalyticsCasePtr analytics, AppPtr app);
Task<ReusableMediaPresetsState> feature_mediapresets_get_reusable_media_presets_state(
    StorePtr store, LocaliserPtr localiser);
// A stored id that names no preset is removed and reads as none.
Task<std::optional<std::string>> feature_mediapresets_get_popover_reusable_media_presets_id(
    StorePtr store);
// None removes the stored id; the analytics case reports whatever the outcome.
Task<void> feature_mediapresets_set_popover_reusable_media_presets_id(std::optional<std::string> id,
                                                                      StorePtr store,
                                                                      AnalyticsCasePtr analytics);
Task<ReusableMediaPresetsState> feature_mediapresets_select_reusable_media_presets(
    std::string id, StorePtr store, LocaliserPtr localiser, AnalyticsCasePtr analytics, AppPtr app);
Task<ReusableMediaPresetsState> feature_mediapresets_reorder_reusable_media_presets(
    std::vector<std::string> ordered_ids, StorePtr store, LocaliserPtr localiser,
    AnalyticsCasePtr analytics, AppPtr app);
Task<ReusableMediaPresetsState> feature_mediapresets_reset_reusable_media_presets(
    std::string id, StorePtr store, LocaliserPtr localiser, AnalyticsCasePtr analytics, AppPtr app);
Task<ReusableMediaPresetsState> feature_mediapresets_delete_reusable_media_presets(
    std::string id, StorePtr store, LocaliserPtr localiser, AnalyticsCasePtr analytics, AppPtr app);
Task<ReusableMediaPresetsState> feature_mediapresets_rename_reusable_media_presets(
    std::string id, std::string display_name, StorePtr store, LocaliserPtr localiser,
    AnalyticsCasePtr analytics, AppPtr app);
Task<ReusableMediaPresetsState> feature_mediapresets_duplicate_reusable_media_presets(
    std::string id, StorePtr store, LocaliserPtr localiser, AnalyticsCasePtr analytics, AppPtr app);

}  // namespace tw::features::mediapresets
