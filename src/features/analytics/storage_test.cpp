/*
 * Runs the analytics store against a real key-value database in a temporary directory. The fixture
 * creates both tables, and its helpers block the test thread on each coroutine. Tests tell memory
 * from disk by choosing a handle: the shared one remembers the device id, while a reopened one has
 * to read the row.
 */
#include "features/analytics/storage.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <regex>
#include <set>
#include <vector>

#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/shell/test_support.h"
#include "service/kv_store/kv_table.h"
#include "zodovud/config_change/config_change.h"

namespace tw::features::analytics::storage {
namespace {

namespace kv = service::kv_store;

// Member order matters: the database needs the directory and the blocking pool, the manifest store
// needs the database and the notices pool, and the analytics store needs both stores. Destruction
// runs the other way round.
class AnalyticsStorageTest : public ::testing::Test {
 protected:
  AnalyticsStorageTest() {
    check(run(analytics_store_init_table(store)));
    check(run(kv::kv_store_create_table(manifest.table())));
  }
  // The destructor body runs before any member is destroyed, so the runtime and pools are still
  // there to carry out the close.
  ~AnalyticsStorageTest() override { run(kv::kv_store_close(db)); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt.executor(), std::move(task));
  }
  // Throws instead of using an assertion, so a failed setup step in the constructor stops the test
  // before its body runs.
  static void check(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }
  // A new handle on the same table starts with an empty memo, which forces the next lookup to go
  // to the database.
  Storage reopened() { return *analytics_store_new(db, "analytics", manifest); }
  std::string device_id(Storage s) {
    auto id = run(analytics_store_get_device_id(std::move(s)));
    if (!id) throw std::runtime_error(id.error().full_text());
    return *id;
  }

  platform::shell::testing::TempXdg xdg;
  boost::asio::thread_pool blocking{2};
  boost::asio::thread_pool notices{1};
  kv::KvDatabase db{(xdg.data() / "kv.db").string(),
                    service::sql::DatabaseEncryptionKey(
                        std::make_shared<platform::credentials::MemoryCredentialStore>()),
                    false, blocking.get_executor()};
  remote_config_manifest::storage::Storage manifest =
      *remote_config_manifest::storage::remote_config_manifest_store_new(
          db, "remote_config_manifest", zodovud::config_change::Mediator(notices.get_executor()),
          nullptr);
  runtime::Runtime rt{{.worker_threads = 4}};
  Storage store = *analytics_store_new(db, "analytics", manifest);
};

TEST_F(AnalyticsStorageTest, TheDeviceIdIsMadeOnceAndKept) {
  const std::string id = device_id(store);
  EXPECT_TRUE(std::regex_match(id, std::regex("device_id_[A-Za-z0-9]{48}"))) << id;
  EXPECT_EQ(device_id(store), id);
  EXPECT_EQ(device_id(reopened()), id) << "read back from the table";
  auto stored = run(kv::kv_store_get_text(store.table(), kDeviceIdKey));
  ASSERT_TRUE(stored && *stored);
  // The row holds JSON text, so the id is stored with its quotes.
  EXPECT_EQ(**stored, "\"" + id + "\"");
}

TEST_F(AnalyticsStorageTest, AStoredTextIsUsedAsItIsAndANumberIsReplaced) {
  // Writes the row directly and bypasses the memo, so the lookup below needs a reopened handle to
  // see it.
  check(run(kv::kv_store_set_text(store.table(), kDeviceIdKey, R"("any form at all")")));
  EXPECT_EQ(device_id(reopened()), "any form at all");

  // 42 is valid JSON but not a string, so the typed read yields no id and a new one is stored over
  // it.
  check(run(kv::kv_store_set_text(store.table(), kDeviceIdKey, "42")));
  const std::string replaced = device_id(reopened());
  EXPECT_TRUE(replaced.starts_with("device_id_")) << replaced;
  // Another empty memo gives the same id, which shows that the replacement reached the table.
  EXPECT_EQ(device_id(reopened()), replaced);
}

TEST_F(AnalyticsStorageTest, ManyFirstUsesAtOnceShareOneId) {
  std::mutex mutex;
  std::set<std::string> ids;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 40; ++i) {
    auto promise = std::make_shared<std::promise<void>>();
    done.push_back(promise->get_future());
    // The lambda captures nothing: a coroutine's parameters are kept in its frame, whereas
    // captures would die with the lambda object at the end of each iteration.
    auto task = [](Storage s, std::mutex& m, std::set<std::string>& out,
                   std::shared_ptr<std::promise<void>> p) -> boost::asio::awaitable<void> {
      auto id = co_await analytics_store_get_device_id(std::move(s));
      {
        std::lock_guard lock(m);
        // A failed lookup adds "failed" to the set, so a mix of failures and successes breaks the
        // size check.
        out.insert(id.value_or("failed"));
      }
      // Signalled after the insert, so once all the futures are ready the set can be read without
      // the mutex.
      p->set_value();
    };
    runtime::spawn_reported(rt.executor(), task(store, mutex, ids, promise), "device-id-test");
  }
  for (auto& d : done)
    ASSERT_EQ(d.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ids.size(), 1u);
  // The shared id must also be the one in the table, not just the one in the memo.
  EXPECT_EQ(device_id(reopened()), *ids.begin());
}

TEST_F(AnalyticsStorageTest, ClientFiltersComeFromTheStoredManifest) {
  // The fixture creates the manifest table but puts no manifest in it, so this lookup fails.
  auto missing = run(analytics_store_get_client_filters(store));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "remote-config-manifest-not-found key=remote_config_manifest");

  auto m = remote_config_manifest::remote_config_manifest_from_json5(
      remote_config_manifest::testing::manifest_text());
  ASSERT_TRUE(m) << m.error().full_text();
  check(run(kv::kv_store_set_text(manifest.table(), remote_config_manifest::kManifestKey,
                                  wire::write_json(*m))));
  auto filters = run(analytics_store_get_client_filters(store));
  ASSERT_TRUE(filters) << filters.error().full_text();
  EXPECT_EQ(*filters, m->analytics_client_filters);
}

}  // namespace
}  // namespace tw::features::analytics::storage
