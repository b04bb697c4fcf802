#include "features/mediapresets/normalize.h"

#include "service/kv_store/kv_table.h"

namespace tw::features::mediapresets {
using common::MediaType;

Result<bool> media_presets_normalize_against_predefined(nlohmann::json& presets,
                                                        const nlohmann::json& predefined) {
  if (!presets.is_object()) return fail(kPresetsNotObjectKey);
  if (!predefined.is_object()) return fail(kPredefinedNotObjectKey);
  bool changed = false;
  for (const auto& [name, value] : predefined.items()) {
    if (presets.contains(name)) continue;
    presets[name] = value;
    changed = true;
  }
  return changed;
}

Task<NormalizedPresets> media_presets_normalize_reusable(Storage store, std::string id,
                                                         MediaType media_type) {
  TW_CO_ASSIGN_OR_RETURN(auto predefined, co_await predefinedpresets::predefined_presets_get(
                                              store.predefined(), media_type));
  TW_CO_ASSIGN_OR_RETURN(
      auto stored,
      co_await service::kv_store::kv_store_get<nlohmann::json>(
          store.table(), media_presets_reusable_key(id, media_type_presets_suffix(media_type))));
  if (!stored) {
    TW_CO_RETURN_IF_ERROR(
        co_await media_presets_set_item_presets(store, id, media_type, predefined));
    co_return NormalizedPresets{std::move(predefined), true};
  }
  TW_CO_ASSIGN_OR_RETURN(const bool changed,
                         media_presets_normalize_against_predefined(*stored, predefined),
                         kNormalizeReusableKey);
  if (changed) {
    TW_CO_RETURN_IF_ERROR(co_await media_presets_set_item_presets(store, id, media_type, *stored));
  }
  co_return NormalizedPresets{std::move(*stored), changed};
}

Task<nlohmann::json> media_presets_normalize_with_predefined(
    predefinedpresets::storage::Storage predefined, nlohmann::json presets, MediaType media_type) {
  TW_CO_ASSIGN_OR_RETURN(
      auto reference, co_await predefinedpresets::predefined_presets_get(predefined, media_type));
  TW_CO_RETURN_IF_ERROR(media_presets_normalize_against_predefined(presets, reference),
                        kNormalizeWithPredefinedKey);
  co_return presets;
}

Task<bool> media_presets_normalize_all(Storage store) {
  TW_CO_ASSIGN_OR_RETURN(auto items, co_await media_presets_get_items(store));
  bool changed = false;
  for (const auto& item : items) {
    for (const MediaType media_type : common::kAllMediaTypes) {
      TW_CO_ASSIGN_OR_RETURN(auto normalized,
                             co_await media_presets_normalize_reusable(store, item.id, media_type));
      changed = changed || normalized.changed;
    }
  }
  co_return changed;
}

}  // namespace tw::features::mediapresets
