/*
 * Reads, lists, writes and deletes extension records, and clears what other tables hold about
 * them. Finds and lists both go through listed_records, which converts the table's rows into one
 * shared read-only map and hands it out again while the table returns the same kept rows. The
 * writers never touch that map: a change is noticed at the next list, by its rows. In upsert and
 * delete the writing steps run one after another and end at the first failure, with the earlier
 * ones left in effect.
 */
#include "features/ext/storage/storage.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "utils/wire/wire.h"

namespace tw::features::ext::storage {

namespace asio = boost::asio;
namespace kv = service::kv_store;

asio::awaitable<Result<Extension>> ext_store_get_extension(Storage store, std::string name) {
  TW_CO_ASSIGN_OR_RETURN(auto found,
                         co_await kv::kv_store_get<Extension>(store.extensions(), name));
  if (!found.has_value()) {
    co_return fail(fmt::format("cli-extensions-store-extension-not-found {}", name));
  }
  co_return std::move(*found);
}

namespace {

// Ends at the first entry that does not convert, so a partly filled map never gets out. The key is
// moved into the map only after the error text has used it.
Result<Extensions> read_records(std::vector<std::pair<std::string, nlohmann::json>> entries) {
  Extensions read;
  for (auto& [key, value] : entries) {
    auto extension =
        TW_TRY(context(wire::read_value<Extension>(value),
                       fmt::format("cli-extensions-store-extension-json-parse-error {}", key)));
    read.insert_or_assign(std::move(key), std::move(extension));
  }
  return read;
}

// Every record, read again only when a row changed since the last list.
asio::awaitable<Result<std::shared_ptr<const Extensions>>> listed_records(Storage store) {
  TW_CO_ASSIGN_OR_RETURN(auto rows, co_await kv::kv_store_kept_rows(store.extensions()));
  // Without kept rows there is nothing to tie a converted map to, so this one is built for a
  // single call and not kept.
  if (!rows) {
    TW_CO_ASSIGN_OR_RETURN(auto entries, co_await kv::kv_store_entries(store.extensions()));
    TW_CO_ASSIGN_OR_RETURN(auto read, read_records(std::move(entries)));
    co_return std::make_shared<const Extensions>(std::move(read));
  }
  // Looked up by the rows it was converted from, so a hit skips the conversion.
  if (auto listed = store.listed().find(rows)) co_return listed;
  TW_CO_ASSIGN_OR_RETURN(auto entries, kv::kv_store_kept_entries(*rows));
  TW_CO_ASSIGN_OR_RETURN(auto read, read_records(std::move(entries)));
  auto listed = std::make_shared<const Extensions>(std::move(read));
  store.listed().keep(rows, listed);
  co_return listed;
}

}  // namespace

asio::awaitable<Result<Extensions>> ext_store_find_extensions(Storage store,
                                                              ExtensionPredicate predicate) {
  TW_CO_ASSIGN_OR_RETURN(auto listed, co_await listed_records(std::move(store)));
  // The map is shared with later lists, so the caller gets a copy of its own.
  if (!predicate) co_return *listed;
  Extensions found;
  for (const auto& [key, extension] : *listed) {
    if (predicate(extension)) found.emplace(key, extension);
  }
  co_return found;
}

asio::awaitable<Result<Extensions>> ext_store_list_extensions(Storage store) {
  co_return co_await ext_store_find_extensions(std::move(store), nullptr);
}

asio::awaitable<Result<void>> ext_store_upsert_extension(Storage store, Extension extension) {
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(store.extensions(), extension.name, extension),
      fmt::format("cli-extensions-store-upsert-extension-json-stringify-error {}", extension.name));
  // The record is moved into the next call, whose error text still needs the name.
  const std::string name = extension.name;
  TW_CO_RETURN_IF_ERROR(
      co_await storage_variables::ext_variables_insert_all(store.variables(), std::move(extension)),
      fmt::format("cli-extensions-store-upsert-extension-variables-error {}", name));
  co_return Result<void>();
}

asio::awaitable<Result<void>> ext_store_delete_extension(Storage store, std::string name) {
  // A record that cannot be read is deleted all the same; only its preference is left alone.
  auto record = co_await ext_store_get_extension(store, name);
  // The record has to be read before this, because its media type picks the preference checked
  // last.
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_delete(store.extensions(), name));
  TW_CO_RETURN_IF_ERROR(
      co_await storage_publishers::ext_publishers_remove_extension_link(store.publishers(), name));
  TW_CO_RETURN_IF_ERROR(
      co_await storage_variables::ext_variables_remove_by_extension_id(store.variables(), name));
  if (record) {
    TW_CO_RETURN_IF_ERROR(
        co_await usersettings::storage::usersettings_remove_preferred_extension_if_equals(
            store.user_settings(), record->supported_media_type, name));
  }
  co_return Result<void>();
}

}  // namespace tw::features::ext::storage
