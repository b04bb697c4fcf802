// Keeping the stored manifest current: the start-up initialisation and the refresh from the
// primary and then the fallback source.
//
// A refresh tries each source `fetch_attempts` times, one try after the other without a pause.
// A try revalidates the signature file (with the stored ETag, primary source only), and only a
// new signature leads to downloading the document, checking its Ed25519 signature and reading it
// as a complete manifest; then manifest, signature and ETag are written, in that order. Each
// failed try is reported as "remote-config-manifest-fetch-error"; when every try fails, a stored
// copy stays in use (reported as "remote-config-refresh-fallback-error") and without one the
// refresh fails with the last try's error. A failed write ends the refresh at once.
//
//   auto ready = co_await remote_config_manifest_init(store, app);   // bootstrap node 0
//   // first start: waits for the refresh; later starts: refreshes in the background
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/remote_config_manifest/storage.h"
#include "utils/error.h"
#include "zodovud/config/models.h"

namespace tw::platform::shell {
class App;
}

namespace tw::features::remote_config_manifest {

enum class RefreshOutcome {
  kStoredNothing,  // the stored copy (if any) is current or stays in use
  kStoredNew,
};

inline constexpr char kFetchErrorKey[] = "remote-config-manifest-fetch-error";
inline constexpr char kBackgroundTaskFailedKey[] = "remote-config-manifest-refresh-task-failed";

// Makes sure the table exists ("remote-config-manifest-store-init-table", and then nothing is
// sent), then refreshes in the foreground when no stored copy reads, or else starts the
// background refresh and reconciliation unless one is running. Sends the `ConfigChange` 0 either
// way, also after a failed foreground refresh. True only when a foreground refresh stored a new
// document. The built-in configuration is the application's `TarnwhistleConfig` state.
boost::asio::awaitable<Result<bool>> remote_config_manifest_init(
    storage::Storage store, std::shared_ptr<platform::shell::App> app);

// The same with the configuration handed in.
boost::asio::awaitable<Result<bool>> remote_config_manifest_init_with_config(
    storage::Storage store, zodovud::config::TarnwhistleConfig config);

// One refresh. `config` must outlive the returned task.
boost::asio::awaitable<Result<RefreshOutcome>> remote_config_manifest_refresh(
    storage::Storage store, const zodovud::config::TarnwhistleConfig& config);

boost::asio::awaitable<Result<void>> remote_config_manifest_store_signature_etag(
    storage::Storage store, std::string etag);

}  // namespace tw::features::remote_config_manifest
