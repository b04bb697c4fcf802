// Test support for the catalogue's stores: the extension store with its publishers, variables and
// user-settings stores over one real encrypted key-value file under a temporary XDG_DATA_HOME, all
// tables created, with the key-value fixture's plain SQL and refusing triggers at hand.
//
//   CatalogueFixture f;
//   f.run(ext_store_upsert_extension(f.store, record));
//   f.kv.rows(f.variables_table);   // key -> stored text
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "features/ext/storage/storage.h"
#include "features/remote_config_manifest/storage.h"
#include "features/usersettings/storage.h"
#include "service/kv_store/test_support.h"
#include "zodovud/config_change/config_change.h"

namespace tw::features::ext::storage::testing {

class CatalogueFixture {
 public:
  CatalogueFixture() = default;
  // The manifest store carries `client`, the one every catalogue request goes through.
  explicit CatalogueFixture(std::shared_ptr<service::http::HttpClient> client)
      : http(std::move(client)) {}

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return kv.run(std::move(task));
  }

  service::kv_store::testing::KvFixture kv;
  service::kv_store::KvTable extensions_table = kv.table("extensions");
  service::kv_store::KvTable remote_state_table = kv.table("extensions_remote_state");
  service::kv_store::KvTable publishers_table = kv.table("extensions_publishers");
  service::kv_store::KvTable variables_table = kv.table("extensions_variables");
  service::kv_store::KvTable settings_table = kv.table("user_settings");
  boost::asio::thread_pool notices{1};
  std::shared_ptr<service::http::HttpClient> http;
  remote_config_manifest::storage::Storage manifest =
      checked(remote_config_manifest::storage::remote_config_manifest_store_new(
          kv.db, "remote_config_manifest", zodovud::config_change::Mediator(notices.get_executor()),
          http));
  usersettings::storage::Storage user_settings =
      checked(usersettings::storage::user_settings_store_new(kv.db, "user_settings", manifest));
  storage_publishers::Storage publishers{publishers_table};
  storage_variables::Storage variables{variables_table};
  storage_js::Storage scripts{manifest};
  Storage store{extensions_table, remote_state_table, publishers,
                variables,        user_settings,      scripts};

 private:
  template <class T>
  static T checked(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().full_text());
    return std::move(*r);
  }
};

}  // namespace tw::features::ext::storage::testing
