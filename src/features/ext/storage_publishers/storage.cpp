#include "features/ext/storage_publishers/storage.h"

#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/wire/wire.h"

namespace tw::features::ext::storage_publishers {

namespace asio = boost::asio;
namespace kv = service::kv_store;

asio::awaitable<Result<void>> ext_publishers_create_table(Storage store) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_create_table(store.table()), kCreateTableKey);
  co_return Result<void>();
}

namespace {

// The extension's link, checked to be one and to name the extension of its key.
asio::awaitable<Result<std::optional<ExtensionLink>>> get_extension_link(
    Storage store, std::string extension_name) {
  TW_CO_ASSIGN_OR_RETURN(auto entry, co_await kv::kv_store_get<Entry>(
                                         store.table(), extension_link_key(extension_name)));
  if (!entry.has_value()) co_return std::optional<ExtensionLink>();
  const auto* link = std::get_if<ExtensionLink>(&*entry);
  if (link == nullptr) co_return fail(kInvalidExtensionLinkEntryKey);
  if (link->extension_name != extension_name) co_return fail(kExtensionLinkIdMismatchKey);
  co_return std::optional<ExtensionLink>(*link);
}

}  // namespace

asio::awaitable<Result<std::optional<std::string>>> ext_publishers_get_extension_publisher_id(
    Storage store, std::string extension_name) {
  TW_CO_ASSIGN_OR_RETURN(auto link, co_await get_extension_link(store, extension_name));
  if (!link.has_value()) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move(link->publisher_id));
}

asio::awaitable<Result<void>> ext_publishers_set_extension_publisher(Storage store,
                                                                     std::string extension_name,
                                                                     Publisher publisher,
                                                                     VerificationStatus status) {
  TW_CO_ASSIGN_OR_RETURN(auto old_id,
                         co_await ext_publishers_get_extension_publisher_id(store, extension_name));
  const Entry publisher_entry = PublisherEntry{publisher};
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(store.table(), publisher_entry_key(publisher.id), publisher_entry),
      kSerializePublisherKey);
  const Entry link = ExtensionLink{extension_name, publisher.id, status};
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(store.table(), extension_link_key(extension_name), link),
      kSerializeExtensionLinkKey);
  if (old_id.has_value() && *old_id != publisher.id) {
    TW_CO_RETURN_IF_ERROR(co_await ext_publishers_remove_unreferenced_publisher(store, *old_id));
  }
  co_return Result<void>();
}

asio::awaitable<Result<std::optional<std::pair<Publisher, VerificationStatus>>>>
ext_publishers_get_extension_publisher(Storage store, std::string extension_name) {
  using Found = std::optional<std::pair<Publisher, VerificationStatus>>;
  TW_CO_ASSIGN_OR_RETURN(auto link, co_await get_extension_link(store, extension_name));
  if (!link.has_value()) co_return Found();
  TW_CO_ASSIGN_OR_RETURN(auto publisher,
                         co_await ext_publishers_get_publisher(store, link->publisher_id));
  if (!publisher.has_value()) co_return fail(kPublisherMissingKey);
  co_return Found(std::in_place, std::move(*publisher), link->verification_status);
}

asio::awaitable<Result<std::optional<Publisher>>> ext_publishers_get_publisher(
    Storage store, std::string publisher_id) {
  TW_CO_ASSIGN_OR_RETURN(auto entry, co_await kv::kv_store_get<Entry>(
                                         store.table(), publisher_entry_key(publisher_id)));
  if (!entry.has_value()) co_return std::optional<Publisher>();
  auto* publisher = std::get_if<PublisherEntry>(&*entry);
  if (publisher == nullptr) co_return fail(kInvalidPublisherEntryKey);
  co_return std::optional<Publisher>(std::move(publisher->publisher));
}

asio::awaitable<Result<void>> ext_publishers_remove_extension_link(Storage store,
                                                                   std::string extension_name) {
  TW_CO_ASSIGN_OR_RETURN(auto id,
                         co_await ext_publishers_get_extension_publisher_id(store, extension_name));
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_delete(store.table(), extension_link_key(extension_name)));
  if (id.has_value()) {
    TW_CO_RETURN_IF_ERROR(co_await ext_publishers_remove_unreferenced_publisher(store, *id));
  }
  co_return Result<void>();
}

asio::awaitable<Result<void>> ext_publishers_remove_unreferenced_publisher(
    Storage store, std::string publisher_id) {
  TW_CO_ASSIGN_OR_RETURN(const auto values, co_await kv::kv_store_values(store.table()));
  for (const nlohmann::json& value : values) {
    // A value that is no entry names no publisher, so it keeps none alive.
    auto entry = wire::read_value<Entry>(value);
    if (!entry) continue;
    const auto* link = std::get_if<ExtensionLink>(&*entry);
    if (link != nullptr && link->publisher_id == publisher_id) co_return Result<void>();
  }
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_delete(store.table(), publisher_entry_key(publisher_id)));
  co_return Result<void>();
}

}  // namespace tw::features::ext::storage_publishers
