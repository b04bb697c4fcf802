// The publishers store: which publisher each imported extension came from, and whether that was
// verified at import, in the table "extensions_publishers" of the key-value database.
//
// Rows are `Entry` values (entry.h): one publisher record per publisher id under "publisher:" +
// id, shared by every extension imported under it, and one link per extension under "extension:"
// + name. Only the import writes; a publisher record goes as soon as no link names it. Nothing is
// locked and no transaction spans an operation: each get, upsert and delete commits by itself.
//
//   Storage store(TW_TRY(kv_store_table_new(db, "extensions_publishers")));
//   TW_CO_RETURN_IF_ERROR(co_await ext_publishers_set_extension_publisher(
//       store, "sample-ext", publisher, VerificationStatus::verified));
//   auto found = co_await ext_publishers_get_extension_publisher(store, "sample-ext");
//   // std::optional<std::pair<Publisher, VerificationStatus>>
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "features/ext/storage_publishers/entry.h"
#include "features/ext/storage_publishers/publisher.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

namespace tw::features::ext::storage_publishers {

inline constexpr char kCreateTableKey[] = "store-init-cli-extensions-publishers-table";
inline constexpr char kSerializePublisherKey[] =
    "store-cli-extensions-publishers-serialize-publisher-error";
inline constexpr char kSerializeExtensionLinkKey[] =
    "store-cli-extensions-publishers-serialize-extension-link-error";
inline constexpr char kInvalidExtensionLinkEntryKey[] =
    "store-cli-extensions-publishers-invalid-extension-link-entry";
inline constexpr char kExtensionLinkIdMismatchKey[] =
    "store-cli-extensions-publishers-extension-link-id-mismatch";
inline constexpr char kPublisherMissingKey[] = "store-cli-extensions-publishers-publisher-missing";
inline constexpr char kInvalidPublisherEntryKey[] =
    "store-cli-extensions-publishers-invalid-publisher-entry";

// A handle: copies share the table.
class Storage {
 public:
  explicit Storage(service::kv_store::KvTable table) : table_(std::move(table)) {}
  const service::kv_store::KvTable& table() const { return table_; }

 private:
  service::kv_store::KvTable table_;
};

// Creates the table when it does not exist; "store-init-cli-extensions-publishers-table" over the
// store's failure.
boost::asio::awaitable<Result<void>> ext_publishers_create_table(Storage store);

// Writes the publisher record (replacing one of the same id whole), then the extension's link,
// then drops the publisher the extension was linked to before when this was its last link. A
// failed link write leaves the publisher record written.
boost::asio::awaitable<Result<void>> ext_publishers_set_extension_publisher(
    Storage store, std::string extension_name, Publisher publisher, VerificationStatus status);

// The publisher id of the extension's link; none without a link.
boost::asio::awaitable<Result<std::optional<std::string>>>
ext_publishers_get_extension_publisher_id(Storage store, std::string extension_name);

// The linked publisher's record with the link's status; none without a link, a failure when the
// record it names is missing or is no publisher record.
boost::asio::awaitable<Result<std::optional<std::pair<Publisher, VerificationStatus>>>>
ext_publishers_get_extension_publisher(Storage store, std::string extension_name);

// The publisher record stored under the id; none without a row, a failure when the row holds a
// link.
boost::asio::awaitable<Result<std::optional<Publisher>>> ext_publishers_get_publisher(
    Storage store, std::string publisher_id);

// Deletes the extension's link (succeeding when it has none), then its publisher when nothing
// else names it. A link that cannot be read deletes nothing.
boost::asio::awaitable<Result<void>> ext_publishers_remove_extension_link(
    Storage store, std::string extension_name);

// Deletes the publisher record unless some link names it. Stored JSON that is no `Entry` is
// passed over; a stored text that is not JSON fails the scan and deletes nothing.
boost::asio::awaitable<Result<void>> ext_publishers_remove_unreferenced_publisher(
    Storage store, std::string publisher_id);

}  // namespace tw::features::ext::storage_publishers
