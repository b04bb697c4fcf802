#include "features/mf/per_file_params.h"

#include <utility>

#include "features/mediapresets/presets_merge.h"

namespace tw::features::mf {
namespace {

using Part = std::optional<CurrentFileParams> PerFileParamsEntry::*;

// Stores `params` as the entry's `part`, clearing the part for an empty record and dropping an
// entry left without parts.
void store_part(std::map<std::string, PerFileParamsEntry>& entries, std::string id, Part part,
                CurrentFileParams params) {
  if (current_file_params_is_empty(params)) {
    auto it = entries.find(id);
    if (it == entries.end()) return;
    it->second.*part = std::nullopt;
    if (!it->second.settings && !it->second.source) entries.erase(it);
    return;
  }
  entries[std::move(id)].*part = std::move(params);
}

std::optional<CurrentFileParams> part_of(PerFileParamsStore& store, const std::string& id,
                                         Part part) {
  return store.with([&](auto& entries) -> std::optional<CurrentFileParams> {
    auto it = entries.find(id);
    if (it == entries.end()) return std::nullopt;
    return it->second.*part;
  });
}

}  // namespace

bool current_file_params_is_empty(const CurrentFileParams& params) {
  return !params.output_directory && !params.output_file_name && !params.input_file_behaviour &&
         !params.enable_copy_fs_metadata;
}

CurrentFileParams current_file_params_merge(const std::optional<CurrentFileParams>& upper,
                                            CurrentFileParams lower) {
  if (!upper) return lower;
  if (upper->output_directory) lower.output_directory = upper->output_directory;
  if (upper->output_file_name) lower.output_file_name = upper->output_file_name;
  if (upper->input_file_behaviour) lower.input_file_behaviour = upper->input_file_behaviour;
  if (upper->enable_copy_fs_metadata)
    lower.enable_copy_fs_metadata = upper->enable_copy_fs_metadata;
  return lower;
}

void media_files_settings_params_set(PerFileParamsStore& store, std::string id,
                                     CurrentFileParams params) {
  store.with([&](auto& entries) {
    store_part(entries, std::move(id), &PerFileParamsEntry::settings, std::move(params));
  });
}

void media_files_source_params_set(PerFileParamsStore& store, std::string id,
                                   CurrentFileParams params) {
  store.with([&](auto& entries) {
    store_part(entries, std::move(id), &PerFileParamsEntry::source, std::move(params));
  });
}

std::optional<CurrentFileParams> media_files_settings_params_get(PerFileParamsStore& store,
                                                                 const std::string& id) {
  return part_of(store, id, &PerFileParamsEntry::settings);
}

std::optional<CurrentFileParams> media_files_source_params_get(PerFileParamsStore& store,
                                                               const std::string& id) {
  return part_of(store, id, &PerFileParamsEntry::source);
}

void media_files_settings_params_update(PerFileParamsStore& store, const std::string& id,
                                        const std::function<void(CurrentFileParams&)>& change) {
  store.with([&](auto& entries) {
    CurrentFileParams settings;
    if (auto it = entries.find(id); it != entries.end() && it->second.settings)
      settings = *it->second.settings;
    change(settings);
    store_part(entries, id, &PerFileParamsEntry::settings, std::move(settings));
  });
}

std::optional<CurrentFileParams> media_files_handler_per_file_params(PerFileParamsStore& store,
                                                                     const std::string& id) {
  const auto entry = store.with([&](auto& entries) -> std::optional<PerFileParamsEntry> {
    auto it = entries.find(id);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  });
  if (!entry) return std::nullopt;
  if (!entry->source) return entry->settings;
  return current_file_params_merge(entry->settings, *entry->source);
}

std::optional<CurrentFileParams> media_files_per_file_output_params(PerFileParamsStore& store,
                                                                    const std::string& id) {
  auto params = media_files_handler_per_file_params(store, id);
  if (!params) return std::nullopt;
  params->enable_copy_fs_metadata = std::nullopt;
  if (current_file_params_is_empty(*params)) return std::nullopt;
  return params;
}

std::optional<nlohmann::json> media_presets_override_get(PresetsOverrideStore& store,
                                                         const std::string& id) {
  return store.with([&](auto& overrides) -> std::optional<nlohmann::json> {
    auto it = overrides.find(id);
    if (it == overrides.end()) return std::nullopt;
    return it->second;
  });
}

void media_presets_override_set(PresetsOverrideStore& store, std::string id, nlohmann::json value) {
  nlohmann::json replaced;
  store.with([&](auto& overrides) {
    auto it = overrides.try_emplace(std::move(id)).first;
    replaced = std::exchange(it->second, std::move(value));
  });
}

std::optional<nlohmann::json> media_presets_override_remove(PresetsOverrideStore& store,
                                                            const std::string& id) {
  return store.with([&](auto& overrides) -> std::optional<nlohmann::json> {
    auto node = overrides.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
}

namespace {

bool is_empty_object(const nlohmann::json& value) {
  return value.is_object() && value.empty();
}

// The value the store held before; handed back so that it is freed after the lock is let go.
nlohmann::json store_or_erase(std::map<std::string, nlohmann::json>& overrides, std::string id,
                              nlohmann::json value) {
  if (is_empty_object(value)) {
    auto node = overrides.extract(id);
    return node.empty() ? nlohmann::json() : std::move(node.mapped());
  }
  auto it = overrides.try_emplace(std::move(id)).first;
  return std::exchange(it->second, std::move(value));
}

}  // namespace

void media_presets_override_set_or_remove(PresetsOverrideStore& store, std::string id,
                                          nlohmann::json value) {
  nlohmann::json replaced;
  store.with([&](auto& overrides) {
    replaced = store_or_erase(overrides, std::move(id), std::move(value));
  });
}

void media_presets_override_patch(PresetsOverrideStore& store, const std::string& id,
                                  const nlohmann::json& patch) {
  nlohmann::json replaced;
  store.with([&](auto& overrides) {
    auto it = overrides.find(id);
    const nlohmann::json current = it == overrides.end() ? nlohmann::json::object() : it->second;
    replaced =
        store_or_erase(overrides, id, mediapresets::media_presets_merge_values(current, patch));
  });
}

bool presets_override_has_settings(const nlohmann::json& presets_override) {
  if (!presets_override.is_object()) return false;
  for (const auto& [name, value] : presets_override.items())
    if (name != "trim" && !value.is_null()) return true;
  return false;
}

void media_files_per_file_params_remove(PerFileParamsStore& store, const std::string& id) {
  store.with([&](auto& entries) { entries.erase(id); });
}

}  // namespace tw::features::mf
