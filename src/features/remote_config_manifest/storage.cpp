/*
 * Builds the manifest store handle and guards the refresh status that its copies share. A
 * background refresh is bracketed by a begin call, which claims the running flag, and an end call,
 * which releases it and records the outcome. Only a caller whose begin returned true should make
 * the end call.
 */
#include "features/remote_config_manifest/storage.h"

namespace tw::features::remote_config_manifest::storage {

Storage::Storage(service::kv_store::KvTable table, zodovud::config_change::Mediator mediator,
                 std::shared_ptr<service::http::HttpClient> http)
    : table_(std::move(table)),
      mediator_(std::move(mediator)),
      http_(std::move(http)),
      shared_(std::make_shared<Shared>()) {}

// Returns a copy taken under the lock, which may be out of date once the caller looks at it.
RefreshStatus Storage::refresh_status() const {
  std::lock_guard lock(shared_->status_mutex);
  return shared_->status;
}

bool Storage::begin_background_refresh() const {
  std::lock_guard lock(shared_->status_mutex);
  // Test and set happen under one lock, so of two simultaneous callers only one gets true.
  if (shared_->status.running) return false;
  shared_->status.running = true;
  shared_->status.last_failure.reset();
  return true;
}

void Storage::end_background_refresh(std::optional<std::string> failure) const {
  std::lock_guard lock(shared_->status_mutex);
  shared_->status.running = false;
  shared_->status.last_failure = std::move(failure);
}

Result<Storage> remote_config_manifest_store_new(const service::kv_store::KvDatabase& database,
                                                 std::string table_name,
                                                 zodovud::config_change::Mediator mediator,
                                                 std::shared_ptr<service::http::HttpClient> http) {
  auto table = service::kv_store::kv_store_table_new(database, std::move(table_name));
  if (!table) return fail(std::move(table).error().context("remote-config-manifest-store-init"));
  return Storage(std::move(*table), std::move(mediator), std::move(http));
}

}  // namespace tw::features::remote_config_manifest::storage
