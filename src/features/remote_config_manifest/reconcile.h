// The background refresh of a later start and the notices that follow it.
//
// The task snapshots the three watched parts of the stored manifest (the tools of this platform,
// the presets data, the media types mapping), refreshes, and, only when a new document was
// stored, compares each part with its snapshot. It then clears the running flag and records the
// refresh failure's report text (or none), hands the mediator one notice per changed part in the
// order `DependenciesChanged`, `PredefinedPresetsChanged`, `MediaTypesMappingChanged`, and wakes
// the waiters of the refresh-finished signal. A part whose new read fails counts as unchanged; a
// part whose snapshot failed and whose new read succeeds counts as changed.
//
//   runtime::spawn_reported(executor, remote_config_manifest_refresh_and_reconcile(store, config),
//                           "remote-config-manifest-refresh-task-failed");
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/remote_config_manifest/storage.h"
#include "zodovud/config/models.h"

namespace tw::features::remote_config_manifest {

boost::asio::awaitable<void> remote_config_manifest_refresh_and_reconcile(
    storage::Storage store, zodovud::config::TarnwhistleConfig config);

// Equality of free JSON values for change detection: the same kind, strings byte for byte,
// numbers only as two integers of equal value or two floats of equal value (1 differs from 1.0),
// arrays in order, objects by member name whatever the order.
bool free_values_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace tw::features::remote_config_manifest
