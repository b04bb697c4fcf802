/*
 * Builds the handle of the about store and reads and writes its rows through the key-value store,
 * whose failures are passed up to the caller. Reading the licence text first makes sure the table
 * exists, while storing the signature etag goes straight to the write.
 */
#include "features/about/storage.h"

namespace tw::features::about::storage {

Result<Storage> about_store_new(platform::shell::App& app,
                                const service::kv_store::KvDatabase& database,
                                std::string table_name,
                                remote_config_manifest::storage::Storage manifest) {
  auto table = service::kv_store::kv_store_table_new(database, std::move(table_name));
  if (!table) return fail(std::move(table).error().context(kStoreInitKey));
  // The handle gets only a weak pointer, which is empty unless a shared_ptr already owns the App.
  return Storage(app.weak_from_this(), std::move(manifest), std::move(*table));
}

boost::asio::awaitable<Result<void>> about_store_init_table(Storage store) {
  TW_CO_RETURN_IF_ERROR(co_await service::kv_store::kv_store_create_table(store.table()),
                        kStoreInitTableKey);
  co_return Result<void>();
}

boost::asio::awaitable<Result<std::string>> about_storage_get_licences_markdown(Storage store) {
  TW_CO_RETURN_IF_ERROR(co_await about_store_init_table(store));
  TW_CO_ASSIGN_OR_RETURN(auto text, co_await service::kv_store::kv_store_get<std::string>(
                                        store.table(), kLicencesMarkdownKey));
  // A failed read has already returned above, so an empty optional here means that the row is
  // absent. A stored empty string is present and is returned as it is.
  if (!text)
    co_return fail(std::string("about-store-get-licences-markdown-error: key=") +
                   kLicencesMarkdownKey);
  co_return std::move(*text);
}

boost::asio::awaitable<Result<void>> about_storage_set_licences_signature_etag(Storage store,
                                                                               std::string etag) {
  co_return co_await service::kv_store::kv_store_set(store.table(), kLicencesSignatureEtagKey,
                                                     etag);
}

}  // namespace tw::features::about::storage
