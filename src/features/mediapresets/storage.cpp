#include "features/mediapresets/storage.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "features/analytics/report.h"
#include "features/mediapresets/config_change_listener.h"
#include "features/mediapresets/normalize.h"
#include "platform/shell/app.h"
#include "service/kv_store/kv_table.h"
#include "utils/random.h"

namespace tw::features::mediapresets {
namespace kv = service::kv_store;
namespace shell = platform::shell;
using common::MediaType;
using Item = StoredReusableMediaPresetsItem;

Storage::Storage(PresetRows rows, predefinedpresets::storage::Storage predefined,
                 std::shared_ptr<shareddata::PresetsSync> sync)
    : PresetRows(std::move(rows)),
      predefined_(std::move(predefined)),
      sync_(sync ? std::move(sync) : std::make_shared<shareddata::PresetsSync>()),
      listener_started_(std::make_shared<std::atomic<bool>>(false)) {}

bool Storage::claim_listener_start() const {
  bool expected = false;
  return listener_started_->compare_exchange_strong(expected, true);
}

Item media_presets_new_item(const l10n::Localiser& localiser, std::string_view l10n_key,
                            std::uint32_t order_index) {
  return Item{random_id_string("preset", 10), l10n::localiser_format(localiser, l10n_key),
              std::string(l10n_key), order_index};
}

Task<void> media_presets_init_item_presets(Storage store, std::string id) {
  for (const MediaType media_type : common::kAllMediaTypes) {
    TW_CO_ASSIGN_OR_RETURN(auto predefined, co_await predefinedpresets::predefined_presets_get(
                                                store.predefined(), media_type));
    TW_CO_RETURN_IF_ERROR(
        co_await media_presets_set_item_presets(store, id, media_type, std::move(predefined)));
  }
  co_return Result<void>();
}

Task<nlohmann::json> media_presets_get_item_presets(Storage store, std::string id,
                                                    MediaType media_type) {
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(store, id));
  TW_CO_ASSIGN_OR_RETURN(auto normalized,
                         co_await media_presets_normalize_reusable(store, id, media_type));
  co_return std::move(normalized.presets);
}

Task<bool> media_presets_relocalise_display_names(Storage store, l10n::Localiser localiser) {
  auto turn = co_await store.list_lock().lock();
  TW_CO_ASSIGN_OR_RETURN(auto items, co_await media_presets_get_items(store));
  bool changed = false;
  for (auto& item : items) {
    if (!item.display_name_l10n_key) continue;
    auto text = l10n::localiser_format(localiser, *item.display_name_l10n_key);
    if (text == item.display_name) continue;
    item.display_name = std::move(text);
    changed = true;
  }
  if (changed) {
    TW_CO_RETURN_IF_ERROR(co_await media_presets_set_items(store, std::move(items)));
  }
  co_return changed;
}

void media_presets_emit_reusable_changed(const std::weak_ptr<shell::App>& app) {
  const auto running = app.lock();
  auto emitted = running ? running->emit(kReusableChangedEvent, nullptr)
                         : Result<void>(fail("app-not-running"));
  if (!emitted) analytics::report_non_fatal_error(kReusableChangedEmitErrorKey, emitted.error());
}

namespace {

// The list and the selected id as start-up leaves them, under the list lock; true when it made
// the first saved preset.
Task<bool> prepare_list(Storage store, l10n::Localiser localiser) {
  auto turn = co_await store.list_lock().lock();
  TW_CO_ASSIGN_OR_RETURN(auto items, co_await media_presets_get_items_or_empty(store));
  if (!items.empty()) {
    media_presets_renumber_items(items);
    TW_CO_ASSIGN_OR_RETURN(auto selected, co_await kv::kv_store_get<std::string>(
                                              store.table(), std::string(kSelectedIdKey)));
    const bool listed =
        selected && std::ranges::any_of(items, [&](const Item& i) { return i.id == *selected; });
    if (!listed) {
      TW_CO_RETURN_IF_ERROR(co_await media_presets_set_selected_reusable_id(store, items[0].id));
    }
    TW_CO_RETURN_IF_ERROR(co_await media_presets_set_items(store, std::move(items)));
    co_return false;
  }
  auto first = media_presets_new_item(localiser, kInitialDisplayNameKey, 0);
  TW_CO_RETURN_IF_ERROR(co_await media_presets_init_item_presets(store, first.id));
  TW_CO_RETURN_IF_ERROR(co_await media_presets_init_item_settings(store, first.id));
  const std::string id = first.id;
  std::vector<Item> list;
  list.push_back(std::move(first));
  TW_CO_RETURN_IF_ERROR(co_await media_presets_set_items(store, std::move(list)));
  TW_CO_RETURN_IF_ERROR(co_await media_presets_set_selected_reusable_id(store, id));
  co_return true;
}

}  // namespace

Task<bool> media_presets_store_init(std::shared_ptr<shell::App> app, Storage store) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_create_table(store.table()),
                        "media-presets-store-init-table");
  const l10n::Localiser localiser = *app->state<l10n::Localiser>();
  TW_CO_ASSIGN_OR_RETURN(bool changed, co_await prepare_list(store, localiser));
  if (store.claim_listener_start()) {
    media_presets_start_config_change_listener(app, store,
                                               co_await boost::asio::this_coro::executor);
  }
  TW_CO_ASSIGN_OR_RETURN(const bool completed, co_await media_presets_normalize_all(store));
  if (completed) {
    changed = true;
    media_presets_emit_reusable_changed(app);
  }
  TW_CO_RETURN_IF_ERROR(co_await media_presets_relocalise_display_names(store, localiser));
  co_await store.shared_data().shared_data_sync_presets();
  co_return changed;
}

}  // namespace tw::features::mediapresets
