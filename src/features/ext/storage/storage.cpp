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

asio::awaitable<Result<Extensions>> ext_store_find_extensions(Storage store,
                                                              ExtensionPredicate predicate) {
  TW_CO_ASSIGN_OR_RETURN(auto entries, co_await kv::kv_store_entries(store.extensions()));
  Extensions found;
  for (auto& [key, value] : entries) {
    TW_CO_ASSIGN_OR_RETURN(auto extension, wire::read_value<Extension>(value),
                           fmt::format("cli-extensions-store-extension-json-parse-error {}", key));
    if (predicate && !predicate(extension)) continue;
    found.insert_or_assign(std::move(key), std::move(extension));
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
  const std::string name = extension.name;
  TW_CO_RETURN_IF_ERROR(
      co_await storage_variables::ext_variables_insert_all(store.variables(), std::move(extension)),
      fmt::format("cli-extensions-store-upsert-extension-variables-error {}", name));
  co_return Result<void>();
}

asio::awaitable<Result<void>> ext_store_delete_extension(Storage store, std::string name) {
  // A record that cannot be read is deleted all the same; only its preference is left alone.
  auto record = co_await ext_store_get_extension(store, name);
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
