// The manifest store: the key-value table that holds the remote configuration manifest, its
// signature and the signature file's ETag, with the refresh status that the start-up refresh and
// its background task share.
//
// A `Storage` is a handle: copies share the table, the refresh status (running flag and last
// failure text, behind one lock that is held only to test or set them) and the refresh-finished
// signal, and the last manifest record parsed from the stored text. The program builds it once at
// setup and registers it as application state; the background refresh, the presets-options store
// and the user-settings store hold copies.
//
//   auto store = TW_TRY(remote_config_manifest_store_new(
//       db, cfg.store.remote_config_manifest_table_name, mediator, http_client));
//   auto manifest = co_await remote_config_manifest_get(store);   // manifest_store.h
//
// Failures are reported through the process-wide report channel (features/analytics/report.h),
// so the store carries no analytics client of its own.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "features/remote_config_manifest/parsed_manifest_cache.h"
#include "features/remote_config_manifest/refresh_finished_signal.h"
#include "service/http/http_client.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"
#include "zodovud/config_change/config_change.h"

namespace tw::features::remote_config_manifest {

// Row keys of the manifest table.
inline constexpr char kManifestKey[] = "remote_config_manifest";
inline constexpr char kSignatureKey[] = "remote_config_manifest_signature";
inline constexpr char kSignatureEtagKey[] = "remote_config_manifest_signature_etag";

namespace storage {

struct RefreshStatus {
  bool running = false;
  // The full report text of the last failed background refresh.
  std::optional<std::string> last_failure;
};

class Storage {
 public:
  Storage(service::kv_store::KvTable table, zodovud::config_change::Mediator mediator,
          std::shared_ptr<service::http::HttpClient> http);

  const service::kv_store::KvTable& table() const { return table_; }
  const zodovud::config_change::Mediator& mediator() const { return mediator_; }
  service::http::HttpClient& http() const { return *http_; }
  // For the services that fetch their signed documents with the same client.
  const std::shared_ptr<service::http::HttpClient>& http_client() const { return http_; }

  RefreshStatus refresh_status() const;
  // Sets the running flag and clears the last failure, unless a refresh is running already:
  // false then, and nothing changes.
  bool begin_background_refresh() const;
  // Clears the running flag and records the outcome.
  void end_background_refresh(std::optional<std::string> failure) const;
  RefreshFinishedSignal& refresh_finished() const { return shared_->refresh_finished; }
  ParsedManifestCache& manifest_cache() const { return shared_->manifest_cache; }

 private:
  struct Shared {
    mutable std::mutex status_mutex;
    RefreshStatus status;
    RefreshFinishedSignal refresh_finished;
    ParsedManifestCache manifest_cache;
  };

  service::kv_store::KvTable table_;
  zodovud::config_change::Mediator mediator_;
  std::shared_ptr<service::http::HttpClient> http_;
  std::shared_ptr<Shared> shared_;
};

// Builds the table handle; a name the key-value store refuses fails with the context
// "remote-config-manifest-store-init". Touches nothing on disk.
Result<Storage> remote_config_manifest_store_new(const service::kv_store::KvDatabase& database,
                                                 std::string table_name,
                                                 zodovud::config_change::Mediator mediator,
                                                 std::shared_ptr<service::http::HttpClient> http);

}  // namespace storage
}  // namespace tw::features::remote_config_manifest
