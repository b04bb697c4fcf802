// The about store: the key-value table in which the about window keeps the licence texts it
// fetched, with the application handle and a copy of the manifest store that names where they
// come from.
//
// A `Storage` is a handle: copies share the table and the manifest store's shared parts. The setup
// hook builds it once and registers it; the about commands and the licence-text refresh take
// copies.
//
//   auto store = TW_TRY(about_store_new(app, db, cfg.store.about_table_name, manifest));
//   auto text = co_await about_storage_get_licences_markdown(store);
#pragma once

#include <boost/asio/awaitable.hpp>

#include "features/remote_config_manifest/storage.h"
#include "platform/shell/shell.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

#include <memory>
#include <string>

namespace tw::features::about::storage {

inline constexpr char kStoreInitKey[] = "about-store-init";
inline constexpr char kStoreInitTableKey[] = "about-store-init-table";

// Rows of the about table, each a JSON string.
inline constexpr char kLicencesMarkdownKey[] = "licences_markdown";
inline constexpr char kLicencesSignatureKey[] = "licences_markdown_signature";
inline constexpr char kLicencesSignatureEtagKey[] = "licences_markdown_signature_etag";

class Storage {
 public:
  Storage(std::weak_ptr<platform::shell::App> app,
          remote_config_manifest::storage::Storage manifest, service::kv_store::KvTable table)
      : app_(std::move(app)), manifest_(std::move(manifest)), table_(std::move(table)) {}

  // Weak: the App owns this store through its registry.
  const std::weak_ptr<platform::shell::App>& app() const { return app_; }
  const remote_config_manifest::storage::Storage& manifest() const { return manifest_; }
  const service::kv_store::KvTable& table() const { return table_; }

 private:
  std::weak_ptr<platform::shell::App> app_;
  remote_config_manifest::storage::Storage manifest_;
  service::kv_store::KvTable table_;
};

// Checks the table name ("about-store-init" over the key-value store's refusal); touches nothing
// on disk.
Result<Storage> about_store_new(platform::shell::App& app,
                                const service::kv_store::KvDatabase& database,
                                std::string table_name,
                                remote_config_manifest::storage::Storage manifest);

// Creates the table when it does not exist; "about-store-init-table" over the store's failure.
boost::asio::awaitable<Result<void>> about_store_init_table(Storage store);

// The stored licence text. The table is created first, so a read never fails for want of it; no
// row is "about-store-get-licences-markdown-error: key=licences_markdown", and a row that is not
// a JSON string fails as the store's "kv-store-get-deserialize key=licences_markdown".
boost::asio::awaitable<Result<std::string>> about_storage_get_licences_markdown(Storage store);

boost::asio::awaitable<Result<void>> about_storage_set_licences_signature_etag(Storage store,
                                                                               std::string etag);

}  // namespace tw::features::about::storage
