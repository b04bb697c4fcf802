#include "features/remote_config_manifest/reconcile.h"

#include <optional>
#include <utility>

#include "features/remote_config_manifest/manifest_store.h"
#include "features/remote_config_manifest/refresh.h"

namespace tw::features::remote_config_manifest {
namespace {

namespace asio = boost::asio;
using zodovud::config_change::ConfigChange;

bool integers_equal(const nlohmann::json& a, const nlohmann::json& b) {
  // Non-negative integers may be held signed or unsigned depending on how they were read.
  if (a.is_number_unsigned() && b.is_number_unsigned())
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a.is_number_unsigned() && !b.is_number_unsigned())
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  const nlohmann::json& u = a.is_number_unsigned() ? a : b;
  const nlohmann::json& s = a.is_number_unsigned() ? b : a;
  const auto signed_value = s.get<std::int64_t>();
  return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == u.get<std::uint64_t>();
}

bool presets_equal(const PresetsSnapshot& a, const PresetsSnapshot& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!free_values_equal(a[i], b[i])) return false;
  }
  return true;
}

// Changed only when the new part reads and differs from a snapshot that read (or the snapshot
// did not read).
template <class T, class Equal>
bool part_changed(const Result<T>& before, const Result<T>& after, Equal equal) {
  if (!after) return false;
  if (!before) return true;
  return !equal(*before, *after);
}

}  // namespace

bool free_values_equal(const nlohmann::json& a, const nlohmann::json& b) {
  using V = nlohmann::json::value_t;
  if (a.is_number_integer() && b.is_number_integer()) return integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case V::null:
    case V::discarded:
      return true;
    case V::boolean:
      return a.get<bool>() == b.get<bool>();
    case V::number_float:
      return a.get<double>() == b.get<double>();
    case V::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case V::binary:
      return a.get_binary() == b.get_binary();
    case V::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!free_values_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case V::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !free_values_equal(it.value(), *other)) return false;
      }
      return true;
    }
    default:
      return false;  // both integers: handled above
  }
}

asio::awaitable<void> remote_config_manifest_refresh_and_reconcile(
    storage::Storage store, zodovud::config::TarnwhistleConfig config) {
  auto tools_before = co_await remote_config_manifest_get_dependencies_config(store);
  auto presets_before = co_await remote_config_manifest_get_presets_snapshot(store);
  auto mapping_before = co_await remote_config_manifest_get_media_types_mapping(store);

  auto refreshed = co_await remote_config_manifest_refresh(store, config);

  bool tools_changed = false;
  bool presets_changed = false;
  bool mapping_changed = false;
  if (refreshed && *refreshed == RefreshOutcome::kStoredNew) {
    auto tools_after = co_await remote_config_manifest_get_dependencies_config(store);
    tools_changed = part_changed(tools_before, tools_after, std::equal_to<>());
    auto presets_after = co_await remote_config_manifest_get_presets_snapshot(store);
    presets_changed = part_changed(presets_before, presets_after, presets_equal);
    auto mapping_after = co_await remote_config_manifest_get_media_types_mapping(store);
    mapping_changed = part_changed(mapping_before, mapping_after, std::equal_to<>());
  }

  store.end_background_refresh(refreshed ? std::nullopt
                                         : std::optional(refreshed.error().debug_text()));
  const auto& mediator = store.mediator();
  if (tools_changed)
    zodovud::config_change::config_change_mediator_notify(mediator,
                                                          ConfigChange::DependenciesChanged);
  if (presets_changed)
    zodovud::config_change::config_change_mediator_notify(mediator,
                                                          ConfigChange::PredefinedPresetsChanged);
  if (mapping_changed)
    zodovud::config_change::config_change_mediator_notify(mediator,
                                                          ConfigChange::MediaTypesMappingChanged);
  store.refresh_finished().notify_waiters();
  // The refresh reported its own failures; nothing more is reported here.
}

}  // namespace tw::features::remote_config_manifest
