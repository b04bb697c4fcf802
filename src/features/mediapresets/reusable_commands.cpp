/*
 * Edits the saved-presets list in the key-value store and wraps each edit as a command. A change
 * that alters the list reads it under the list lock, edits the copy in memory, writes or removes
 * the preset's own rows, stores the list last, and syncs the shared-data document once the lock is
 * free. Selecting and resetting leave the list alone, so they neither lock nor sync here. The
 * command functions at the end build a change as a task and hand it to one shared helper, which
 * awaits it and passes its outcome, good or bad, to the finishing step.
 */
#include "features/mediapresets/reusable_commands.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "features/common/media_type.h"
#include "service/kv_store/kv_table.h"
#include "utils/utf8.h"

namespace tw::features::mediapresets {
namespace kv = service::kv_store;
using common::MediaType;
using Item = StoredReusableMediaPresetsItem;

namespace {

// The settings rows in the order in which they are written and removed.
constexpr std::array kSettingsInOrder = {
    PresetSetting::kOutputDirectory, PresetSetting::kOutputFileName,
    PresetSetting::kInputFileBehaviour, PresetSetting::kEnableCopyFsMetadata};

// The first item of exactly that id.
std::vector<Item>::iterator find_id(std::vector<Item>& items, const std::string& id) {
  // The comparison is exact, so case counts. An absent id gives items.end(), which each caller
  // turns into its own error. The iterator dies with the next insert or erase, so callers that
  // change the list take the position from it first.
  return std::ranges::find_if(items, [&](const Item& i) { return i.id == id; });
}

// Each setting read from the source (an absent row reads as its default) and upserted under the
// copy, so that the copy has all four rows.
Task<void> copy_settings(Storage store, std::string from, std::string to) {
  // The lambda refers to the parameter `to`, which is held by value in the coroutine frame and so
  // outlives every suspension below.
  const auto key = [&](PresetSetting s) {
    return media_presets_reusable_key(to, preset_setting_suffix(s));
  };
  // The settings go one by one, so a failure part way leaves the earlier rows under the copy's id.
  // The duplicate step stores its list only after this succeeds, so no listed preset is ever half
  // copied.
  TW_CO_ASSIGN_OR_RETURN(auto directory,
                         co_await media_presets_get_item_output_directory(store, from));
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(store.table(), key(PresetSetting::kOutputDirectory), directory));
  TW_CO_ASSIGN_OR_RETURN(auto name, co_await media_presets_get_item_output_file_name(store, from));
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(store.table(), key(PresetSetting::kOutputFileName), name));
  TW_CO_ASSIGN_OR_RETURN(auto behaviour,
                         co_await media_presets_get_item_input_file_behaviour(store, from));
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(store.table(), key(PresetSetting::kInputFileBehaviour), behaviour));
  TW_CO_ASSIGN_OR_RETURN(const bool copy_metadata,
                         co_await media_presets_get_item_enable_copy_fs_metadata(store, from));
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(
      store.table(), key(PresetSetting::kEnableCopyFsMetadata), copy_metadata));
  co_return Result<void>();
}

}  // namespace

Task<ReusableMediaPresetsState> media_presets_get_reusable_state(Storage store,
                                                                 l10n::Localiser localiser) {
  // Names are brought up to date before the list is read, so the items below already carry the
  // active language.
  TW_CO_ASSIGN_OR_RETURN(const bool renamed,
                         co_await media_presets_relocalise_display_names(store, localiser));
  if (renamed) co_await store.shared_data().shared_data_sync_presets();
  TW_CO_ASSIGN_OR_RETURN(auto items, co_await media_presets_get_items(store));
  // A failure here fails the whole state, although the items were read: there is no answer with a
  // list but no selection.
  TW_CO_ASSIGN_OR_RETURN(auto selected, co_await media_presets_get_selected_reusable_id(store));
  ReusableMediaPresetsState state;
  state.items.reserve(items.size());
  for (auto& item : items) {
    state.items.push_back({std::move(item.id), std::move(item.display_name), item.order_index});
  }
  state.selected_id = std::move(selected);
  co_return state;
}

Task<ReusableMediaPresetsState> media_presets_finish_reusable_change(
    Result<void> outcome, Storage store, l10n::Localiser localiser, AnalyticsCasePtr analytics,
    std::weak_ptr<platform::shell::App> app) {
  if (!outcome) {
    co_await analytics->analytics_media_presets_processing_settings();
    co_return fail(std::move(outcome).error());
  }
  // Kept as a Result instead of being unwrapped by the macro, because an early return on a failed
  // read would skip the report and the event below.
  auto state = co_await media_presets_get_reusable_state(store, localiser);
  co_await analytics->analytics_media_presets_processing_settings();
  // The change stands even when the state cannot be read, so the web views are told of it.
  media_presets_emit_reusable_changed(app);
  co_return state;
}

Task<Item> media_presets_create_reusable(Storage store, l10n::Localiser localiser) {
  // Kept apart from the list, which takes a copy and is later moved away, because the id is still
  // needed for the selection and the item for the answer.
  auto created = media_presets_new_item(localiser, kNewDisplayNameKey, 0);
  {
    auto turn = co_await store.list_lock().lock();
    TW_CO_ASSIGN_OR_RETURN(auto items, co_await media_presets_get_items(store));
    items.insert(items.begin(), created);
    media_presets_renumber_items(items);
    // The new preset's rows are written before the list that names it. If either step fails, the
    // stored list is as it was and no listed preset lacks its rows.
    TW_CO_RETURN_IF_ERROR(co_await media_presets_init_item_presets(store, created.id));
    TW_CO_RETURN_IF_ERROR(co_await media_presets_init_item_settings(store, created.id));
    TW_CO_RETURN_IF_ERROR(co_await media_presets_set_items(store, std::move(items)));
  }
  co_await store.shared_data().shared_data_sync_presets();
  // Selected only after the list is stored, so the selection does not name an unlisted preset. If
  // this write fails, the preset stays listed, the old selection stands and the change counts as
  // failed.
  TW_CO_RETURN_IF_ERROR(co_await media_presets_set_selected_reusable_id(store, created.id));
  co_return created;
}

Task<void> media_presets_select_reusable(Storage store, std::string id) {
  // Refuses an id that names no saved preset, so a failed selection leaves the stored one as it
  // was.
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(store, id));
  co_return co_await media_presets_set_selected_reusable_id(store, std::move(id));
}

Task<void> media_presets_reorder_reusable(Storage store, std::vector<std::string> ordered_ids) {
  {
    auto turn = co_await store.list_lock().lock();
    TW_CO_ASSIGN_OR_RETURN(auto items, co_await media_presets_get_items(store));
    // Equal counts, together with the once-only lookup below, prove that the ids are a permutation
    // of the list. With presets a, b and c, the ids a, a, b pass this check and then fail at the
    // second a.
    if (ordered_ids.size() != items.size()) co_return fail("media-presets-reorder-count-mismatch");
    // Taking each preset out as it is placed makes an id given twice as missing as an unknown
    // one.
    std::unordered_map<std::string, Item> remaining;
    // The map's pair builds its key before its value, so the id is copied out before the item is
    // moved from.
    for (auto& item : items)
      remaining.emplace(item.id, std::move(item));
    std::vector<Item> reordered;
    reordered.reserve(ordered_ids.size());
    for (const auto& id : ordered_ids) {
      auto found = remaining.find(id);
      // Nothing has been written at this point, so a refusal leaves the stored list untouched and
      // returning frees the lock.
      if (found == remaining.end()) co_return fail("media-presets-reorder-item-missing");
      reordered.push_back(std::move(found->second));
      remaining.erase(found);
    }
    // The items still carry the order indexes of their old places until they are renumbered.
    media_presets_renumber_items(reordered);
    TW_CO_RETURN_IF_ERROR(co_await media_presets_set_items(store, std::move(reordered)));
  }
  co_await store.shared_data().shared_data_sync_presets();
  co_return Result<void>();
}

Task<void> media_presets_reset_reusable(Storage store, std::string id) {
  // Without this check an unknown id would get a full set of rows that belong to no listed preset.
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(store, id));
  // The presets come first because they depend on reading the predefined ones. If that read fails,
  // the settings have not been touched either.
  TW_CO_RETURN_IF_ERROR(co_await media_presets_init_item_presets(store, id));
  co_return co_await media_presets_init_item_settings(store, std::move(id));
}

Task<void> media_presets_delete_reusable(Storage store, std::string id) {
  {
    auto turn = co_await store.list_lock().lock();
    TW_CO_ASSIGN_OR_RETURN(auto items, co_await media_presets_get_items(store));
    // The last preset is refused before the id is even looked at.
    if (items.size() < 2) co_return fail("media-presets-delete-last-item");
    const auto found = find_id(items, id);
    if (found == items.end()) co_return fail("media-presets-delete-item-missing");
    // Taken before the erase, which invalidates the iterator. After the erase the same number is
    // the index of the preset that followed.
    const auto position = static_cast<std::size_t>(found - items.begin());
    // Only the copy in memory changes here; the stored list keeps the preset until the end of the
    // block.
    items.erase(found);
    media_presets_renumber_items(items);
    for (const MediaType media_type : common::kAllMediaTypes) {
      TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_delete(
          store.table(), media_presets_reusable_key(id, media_type_presets_suffix(media_type))));
    }
    for (const PresetSetting setting : kSettingsInOrder) {
      TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_delete(
          store.table(), media_presets_reusable_key(id, preset_setting_suffix(setting))));
    }
    // The stored list still names the deleted preset here, so its selection reads as valid; the
    // rows go before the list so that a change cut short leaves a list that still reads.
    TW_CO_ASSIGN_OR_RETURN(auto selected, co_await media_presets_get_selected_reusable_id(store));
    if (selected == id) {
      // Deleting b from a, b, c gives position 1 in the remaining a, c, so c is chosen. Deleting c
      // gives position 2, which is cut to 1, so b is chosen. At least one item remains after the
      // size check, so size() - 1 cannot wrap. The reference points into the list and must be used
      // before the list is moved away.
      const auto& next = items[std::min(position, items.size() - 1)];
      TW_CO_RETURN_IF_ERROR(co_await media_presets_set_selected_reusable_id(store, next.id));
    }
    TW_CO_ASSIGN_OR_RETURN(auto popover, co_await media_presets_get_popover_reusable_id(store));
    // Unlike the selection, the pop-over's choice is not passed to a neighbour; its stored id is
    // just cleared.
    if (popover == id) {
      TW_CO_RETURN_IF_ERROR(co_await media_presets_set_popover_reusable_id(store, std::nullopt));
    }
    TW_CO_RETURN_IF_ERROR(co_await media_presets_set_items(store, std::move(items)));
  }
  co_await store.shared_data().shared_data_sync_presets();
  co_return Result<void>();
}

Task<void> media_presets_rename_reusable(Storage store, std::string id, std::string display_name) {
  const std::string trimmed(trim_unicode_white_space(display_name));
  // Checked before the lock is taken or anything is read, so a blank name fails the same way
  // whatever the list holds.
  if (trimmed.empty()) co_return fail("media-presets-rename-empty-name");
  {
    auto turn = co_await store.list_lock().lock();
    TW_CO_ASSIGN_OR_RETURN(auto items, co_await media_presets_get_items(store));
    const auto found = find_id(items, id);
    if (found == items.end()) co_return fail("media-presets-rename-item-missing");
    found->display_name = trimmed;
    // With the message key still set, the next relocalisation would overwrite the chosen name with
    // the translated one.
    found->display_name_l10n_key.reset();
    TW_CO_RETURN_IF_ERROR(co_await media_presets_set_items(store, std::move(items)));
  }
  co_await store.shared_data().shared_data_sync_presets();
  co_return Result<void>();
}

Task<Item> media_presets_duplicate_reusable(Storage store, l10n::Localiser localiser,
                                            std::string id) {
  // Declared outside the locked block, so the item is still at hand for the selection and the
  // answer after the list has been moved away and the lock freed.
  Item placed;
  {
    auto turn = co_await store.list_lock().lock();
    TW_CO_ASSIGN_OR_RETURN(auto items, co_await media_presets_get_items(store));
    const auto found = find_id(items, id);
    if (found == items.end()) co_return fail("media-presets-duplicate-source-missing");
    // An index stays usable after the insert below, which may move the items and invalidate the
    // iterator.
    const auto position = static_cast<std::size_t>(found - items.begin());
    auto copy = media_presets_new_item(localiser, kNewDisplayNameKey,
                                       static_cast<std::uint32_t>(position + 1));
    for (const MediaType media_type : common::kAllMediaTypes) {
      // Read through the getter and not as a raw row, so a source with missing rows or members
      // yields a completed value, and the copy stores that in full.
      TW_CO_ASSIGN_OR_RETURN(auto presets,
                             co_await media_presets_get_item_presets(store, id, media_type));
      TW_CO_RETURN_IF_ERROR(
          co_await media_presets_set_item_presets(store, copy.id, media_type, std::move(presets)));
    }
    // The extra text becomes the head of the error message, with the store's own failure kept
    // beneath it as the cause.
    TW_CO_RETURN_IF_ERROR(co_await copy_settings(store, id, copy.id),
                          "media-presets-duplicate-output-settings");
    // position + 1 is at most the list's size, so a copy of the last preset is simply appended.
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(position + 1), std::move(copy));
    media_presets_renumber_items(items);
    // Copied after the renumbering, so that the answer carries the final order index, and before
    // the list is moved away.
    placed = items[position + 1];
    TW_CO_RETURN_IF_ERROR(co_await media_presets_set_items(store, std::move(items)));
  }
  co_await store.shared_data().shared_data_sync_presets();
  TW_CO_RETURN_IF_ERROR(co_await media_presets_set_selected_reusable_id(store, placed.id));
  co_return placed;
}

namespace {

// A change's own steps, then the finishing step with their outcome.
Task<ReusableMediaPresetsState> change_then_finish(Task<void> change, StorePtr store,
                                                   LocaliserPtr localiser,
                                                   AnalyticsCasePtr analytics, AppPtr app) {
  // Awaited without the error macro, so that a failure reaches the finishing step as a value. The
  // shared pointers are parameters of this coroutine and stay alive in its frame, which lets the
  // command functions below return the task without being coroutines themselves. The app goes on
  // as a weak pointer.
  auto outcome = co_await std::move(change);
  co_return co_await media_presets_finish_reusable_change(std::move(outcome), *store, *localiser,
                                                          std::move(analytics), app);
}

// Drops the item but keeps the error, so that create and duplicate fit the Task<void> the shared
// helper takes.
Task<void> without_item(Task<Item> change) {
  TW_CO_RETURN_IF_ERROR(co_await std::move(change));
  co_return Result<void>();
}

}  // namespace

Task<ReusableMediaPresetsState> feature_mediapresets_create_reusable_media_presets(
    StorePtr store, LocaliserPtr localiser, AnalyticsCasePtr analytics, AppPtr app) {
  // Built in a statement of its own. The order in which arguments are evaluated is unspecified, so
  // dereferencing `store` in the same call that moves it could meet an emptied pointer. The other
  // changes below follow the same pattern.
  auto change = without_item(media_presets_create_reusable(*store, *localiser));
  return change_then_finish(std::move(change), std::move(store), std::move(localiser),
                            std::move(analytics), std::move(app));
}

Task<ReusableMediaPresetsState> feature_mediapresets_get_reusable_media_presets_state(
    StorePtr store, LocaliserPtr localiser) {
  co_return co_await media_presets_get_reusable_state(*store, *localiser);
}

Task<std::optional<std::string>> feature_mediapresets_get_popover_reusable_media_presets_id(
    StorePtr store) {
  co_return co_await media_presets_get_popover_reusable_id(*store);
}

Task<void> feature_mediapresets_set_popover_reusable_media_presets_id(std::optional<std::string> id,
                                                                      StorePtr store,
                                                                      AnalyticsCasePtr analytics) {
  // Held and returned after the report, so that a refused id is reported as well. This command
  // does not go through the finishing step, so it answers no state and sends no event.
  auto chosen = co_await media_presets_set_popover_reusable_id(*store, std::move(id));
  co_await analytics->analytics_media_presets_processing_settings();
  co_return chosen;
}

Task<ReusableMediaPresetsState> feature_mediapresets_select_reusable_media_presets(
    std::string id, StorePtr store, LocaliserPtr localiser, AnalyticsCasePtr analytics,
    AppPtr app) {
  auto change = media_presets_select_reusable(*store, std::move(id));
  return change_then_finish(std::move(change), std::move(store), std::move(localiser),
                            std::move(analytics), std::move(app));
}

Task<ReusableMediaPresetsState> feature_mediapresets_reorder_reusable_media_presets(
    std::vector<std::string> ordered_ids, StorePtr store, LocaliserPtr localiser,
    AnalyticsCasePtr analytics, AppPtr app) {
  auto change = media_presets_reorder_reusable(*store, std::move(ordered_ids));
  return change_then_finish(std::move(change), std::move(store), std::move(localiser),
                            std::move(analytics), std::move(app));
}

Task<ReusableMediaPresetsState> feature_mediapresets_reset_reusable_media_presets(
    std::string id, StorePtr store, LocaliserPtr localiser, AnalyticsCasePtr analytics,
    AppPtr app) {
  auto change = media_presets_reset_reusable(*store, std::move(id));
  return change_then_finish(std::move(change), std::move(store), std::move(localiser),
                            std::move(analytics), std::move(app));
}

Task<ReusableMediaPresetsState> feature_mediapresets_delete_reusable_media_presets(
    std::string id, StorePtr store, LocaliserPtr localiser, AnalyticsCasePtr analytics,
    AppPtr app) {
  auto change = media_presets_delete_reusable(*store, std::move(id));
  return change_then_finish(std::move(change), std::move(store), std::move(localiser),
                            std::move(analytics), std::move(app));
}

Task<ReusableMediaPresetsState> feature_mediapresets_rename_reusable_media_presets(
    std::string id, std::string display_name, StorePtr store, LocaliserPtr localiser,
    AnalyticsCasePtr analytics, AppPtr app) {
  auto change = media_presets_rename_reusable(*store, std::move(id), std::move(display_name));
  return change_then_finish(std::move(change), std::move(store), std::move(localiser),
                            std::move(analytics), std::move(app));
}

Task<ReusableMediaPresetsState> feature_mediapresets_duplicate_reusable_media_presets(
    std::string id, StorePtr store, LocaliserPtr localiser, AnalyticsCasePtr analytics,
    AppPtr app) {
  auto change = without_item(media_presets_duplicate_reusable(*store, *localiser, std::move(id)));
  return change_then_finish(std::move(change), std::move(store), std::move(localiser),
                            std::move(analytics), std::move(app));
}

}  // namespace tw::features::mediapresets
