// The extension store: the installed extensions, one `Extension` record (extension.h) per row of
// the table "extensions", keyed by the record's name byte for byte.
//
// It reads one record by name, lists every record (or those a predicate accepts), writes a record
// whole (which also puts the record's external variables back to no value) and deletes a whole
// extension: its record, its publisher link, its variable values and a preferred-extension
// setting naming it. Nothing is locked or put in a transaction: each step is one statement. A list
// converts every record, module code included, unless no row has changed since the last list
// (listed_extensions.h), and then hands out that list's records again. The store holds
// the remote-state table of the predefined extensions and copies of the publishers, variables,
// user-settings and script stores, which share their tables with the registered ones, and the
// import's review memory (import_reviews.h), which its copies share.
//
//   Storage store(extensions, remote_state, publishers, variables, user_settings, scripts);
//   TW_CO_ASSIGN_OR_RETURN(auto e, co_await ext_store_get_extension(store, "sample-ext"));
//   TW_CO_RETURN_IF_ERROR(co_await ext_store_upsert_extension(store, e));
//   TW_CO_ASSIGN_OR_RETURN(auto all, co_await ext_store_list_extensions(store));
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/ext/storage/extension.h"
#include "features/ext/storage/import_reviews.h"
#include "features/ext/storage/listed_extensions.h"
#include "features/ext/storage_js/storage.h"
#include "features/ext/storage_publishers/storage.h"
#include "features/ext/storage_variables/storage.h"
#include "features/usersettings/storage.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

namespace tw::features::ext::storage {

class Storage {
 public:
  Storage(service::kv_store::KvTable extensions, service::kv_store::KvTable remote_state,
          storage_publishers::Storage publishers, storage_variables::Storage variables,
          usersettings::storage::Storage user_settings, storage_js::Storage scripts)
      : extensions_(std::move(extensions)),
        remote_state_(std::move(remote_state)),
        publishers_(std::move(publishers)),
        variables_(std::move(variables)),
        user_settings_(std::move(user_settings)),
        scripts_(std::move(scripts)) {}

  const service::kv_store::KvTable& extensions() const { return extensions_; }
  // The predefined extensions' last installed state.
  const service::kv_store::KvTable& remote_state() const { return remote_state_; }
  const storage_publishers::Storage& publishers() const { return publishers_; }
  const storage_variables::Storage& variables() const { return variables_; }
  const usersettings::storage::Storage& user_settings() const { return user_settings_; }
  // The platform tools that runtimes made from its records get.
  const storage_js::Storage& scripts() const { return scripts_; }
  // The import's review memory, empty when the store is built and shared by every copy.
  ImportReviews& import_reviews() const { return *import_reviews_; }
  // The last list of the records, shared by every copy.
  ListedExtensions& listed() const { return *listed_; }

 private:
  service::kv_store::KvTable extensions_;
  service::kv_store::KvTable remote_state_;
  storage_publishers::Storage publishers_;
  storage_variables::Storage variables_;
  usersettings::storage::Storage user_settings_;
  storage_js::Storage scripts_;
  std::shared_ptr<ImportReviews> import_reviews_ = std::make_shared<ImportReviews>();
  std::shared_ptr<ListedExtensions> listed_ = std::make_shared<ListedExtensions>();
};

using ExtensionPredicate = std::function<bool(const Extension&)>;

// "cli-extensions-store-extension-not-found {name}" without a row; an unreadable one is
// "kv-store-get-deserialize key={name}" over the reader's text.
boost::asio::awaitable<Result<Extension>> ext_store_get_extension(Storage store, std::string name);

// Every record by row key. One unreadable record fails the whole list with
// "cli-extensions-store-extension-json-parse-error {key}"; a find converts every record before it
// asks the predicate, so it fails on one it would not have kept.
boost::asio::awaitable<Result<Extensions>> ext_store_list_extensions(Storage store);
boost::asio::awaitable<Result<Extensions>> ext_store_find_extensions(Storage store,
                                                                     ExtensionPredicate predicate);

// Writes the record under its name ("cli-extensions-store-upsert-extension-json-stringify-error
// {name}" when that fails, nothing else written), then resets its external variables
// ("cli-extensions-store-upsert-extension-variables-error {name}"; the record stays written).
boost::asio::awaitable<Result<void>> ext_store_upsert_extension(Storage store, Extension extension);

// Deletes the record, the publisher link, the variable values and, when a record was found, the
// preference of its media type if it names the extension; each step runs only after the one
// before succeeded. A name without a record still loses its stray link and variable rows.
boost::asio::awaitable<Result<void>> ext_store_delete_extension(Storage store, std::string name);

}  // namespace tw::features::ext::storage
