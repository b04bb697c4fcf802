// Test support for the saved presets store: a real store over an encrypted key-value database in
// a temporary data root, the manifest stored through the manifest store, a headless application
// holding the real `Mediator` and a localiser with two languages, the counting shared-data sync
// and the recording report sink.
//
//   StoreFixture f;
//   f.set_manifest(kPredefinedV1);
//   ASSERT_TRUE(f.run(media_presets_store_init(f.app, f.store)));
//   f.notify(ConfigChange::MediaTypesMappingChanged);
//   ASSERT_TRUE(f.sync->wait_for(2));
#pragma once

#include <functional>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include "features/analytics/report.h"
#include "features/l10n/localiser.h"
#include "features/l10n/test_bundle.h"
#include "features/mediapresets/storage.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "features/shareddata/counting_presets_sync.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/shell/plugins.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/connection.h"
#include "zodovud/config_change/config_change.h"

namespace tw::features::mediapresets::testing {

// Predefined presets of two manifest versions: the second adds "resolution" to video and "fps"
// to gif.
inline constexpr char kPredefinedV1[] =
    R"({video: {quality: {type: "high"}}, image: {quality: {type: "medium"}}, gif: {loop: true},
        pdf: {}})";
inline constexpr char kPredefinedV2[] =
    R"({video: {quality: {type: "high"}, resolution: {type: "1x"}},
        image: {quality: {type: "medium"}}, gif: {fps: 10, loop: true}, pdf: {}})";

inline constexpr char kDefaultPattern[] = "{input} {counter}";
inline constexpr char kEnglishName[] = "My preset";
inline constexpr char kGermanName[] = "Meine Vorgabe";

// The predefined presets of `predefined` (JSON5) as the manifest's stored copy writes them.
inline nlohmann::json predefined_of(const std::string& predefined, common::MediaType type) {
  auto m = remote_config_manifest::remote_config_manifest_from_json5(
      remote_config_manifest::testing::manifest_text({{"predefined_presets", predefined}}));
  if (!m) throw std::runtime_error(m.error().full_text());
  return m->predefined_presets.of(type);
}

class StoreFixture {
 public:
  // Sees the builder and the context before the application is built (plug-ins of a test's own).
  using AppConfigure =
      std::function<void(platform::shell::Builder&, platform::shell::GeneratedContext&)>;
  StoreFixture() : StoreFixture(nullptr) {}
  // With a `handler`, the application answers front-end calls through it.
  explicit StoreFixture(platform::shell::InvokeHandler handler, AppConfigure configure = nullptr) {
    platform::shell::set_async_runtime(rt);
    platform::shell::Builder builder;
    if (handler) builder.invoke_handler(std::move(handler));
    // Recorded notifications: the test's root has no session bus.
    builder.plugin(std::make_unique<platform::shell::NotificationPlugin>());
    auto context = platform::shell::testing::test_context();
    if (configure) configure(builder, context);
    auto built = builder.build(context);
    if (!built) throw std::runtime_error(built.error().full_text());
    app = *built;
    running.emplace(app);
    app->manage(std::make_shared<zodovud::config_change::Mediator>(*mediator));
    app->manage(std::make_shared<l10n::Localiser>(localiser));
    for (const char* label : {"main", "settings"}) {
      if (!app->create_window({.label = label})) throw std::runtime_error("window");
    }
    l10n::use_active_bundle(localiser, english);
    check(run(service::kv_store::kv_store_create_table(table)));
    check(run(service::kv_store::kv_store_create_table(manifest.table())));
  }
  ~StoreFixture() {
    // The listener holds the application weakly and a copy of the store; once the application
    // and the mediator are gone its channel closes and the task ends, releasing the store's sync.
    store.reset();
    second.reset();
    const std::weak_ptr<shareddata::CountingPresetsSync> watched = sync;
    sync.reset();
    running.reset();
    app.reset();
    mediator.reset();
    for (int i = 0; i < 1000 && !watched.expired(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!watched.expired()) ADD_FAILURE() << "the presets listener outlived its application";
    // The database's statements complete on the run time: its pool is closed and drained while
    // the run time still stands.
    run(service::kv_store::kv_store_close(db));
    platform::shell::reset_async_runtime_for_tests();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt.executor(), std::move(task));
  }
  static void check(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }

  // Stores a manifest whose predefined presets are `predefined` (JSON5), or none.
  void set_manifest(std::optional<std::string> predefined) {
    if (!predefined) {
      check(run(service::kv_store::kv_store_delete(manifest.table(),
                                                   remote_config_manifest::kManifestKey)));
      return;
    }
    auto m = remote_config_manifest::remote_config_manifest_from_json5(
        remote_config_manifest::testing::manifest_text({{"predefined_presets", *predefined}}));
    if (!m) throw std::runtime_error(m.error().full_text());
    check(run(service::kv_store::kv_store_set_text(
        manifest.table(), remote_config_manifest::kManifestKey, wire::write_json(*m))));
  }

  void put(const std::string& key, const std::string& text) {
    check(run(service::kv_store::kv_store_set_text(table, key, text)));
  }
  std::optional<std::string> text(const std::string& key) {
    auto r = run(service::kv_store::kv_store_get_text(table, key));
    if (!r) throw std::runtime_error(r.error().full_text());
    return *r;
  }
  // Every row of the presets table.
  std::vector<std::pair<std::string, nlohmann::json>> rows() {
    auto r = run(service::kv_store::kv_store_entries(table));
    if (!r) throw std::runtime_error(r.error().full_text());
    std::ranges::sort(*r, [](const auto& a, const auto& b) { return a.first < b.first; });
    return *r;
  }
  void clear_rows() {
    for (const auto& [key, value] : rows())
      check(run(service::kv_store::kv_store_delete(table, key)));
  }
  // The item key of `id` with `suffix`.
  static std::string key(const std::string& id, std::string_view suffix) {
    return media_presets_reusable_key(id, suffix);
  }
  static std::string presets_key(const std::string& id, common::MediaType type) {
    return media_presets_reusable_key(id, media_type_presets_suffix(type));
  }

  // Every insert or update of a row whose key matches `pattern` (SQL LIKE) fails from now on
  // with "write refused".
  void refuse_writes_like(const std::string& pattern) {
    auto pool = run(service::kv_store::kv_store_pool_init(db));
    if (!pool) throw std::runtime_error(pool.error().full_text());
    for (const char* when : {"INSERT", "UPDATE"}) {
      const std::string sql = "CREATE TRIGGER \"refuse_" + std::to_string(++refusals_) +
                              "\" BEFORE " + when + " ON " + table.quoted() +
                              " WHEN NEW.key LIKE '" + pattern +
                              "' BEGIN SELECT RAISE(ABORT, 'write refused'); END";
      auto created = run((*pool)->execute(service::sql::Query(sql)));
      if (!created) throw std::runtime_error(created.error().full_text());
    }
  }

  void notify(zodovud::config_change::ConfigChange change) {
    zodovud::config_change::config_change_mediator_notify(*mediator, change);
  }
  std::size_t changed_events() const {
    std::size_t n = 0;
    for (const auto& e : app->emitted())
      n += e.event == kReusableChangedEvent ? 1 : 0;
    return n;
  }
  std::vector<std::string> report_keys() const { return reports.keys(); }

  analytics::ScopedRecordingReports reports;
  platform::shell::testing::TempXdg xdg;
  boost::asio::thread_pool blocking{2};
  // One thread, so that notices handed over one after another are delivered in that order.
  boost::asio::thread_pool notices{1};
  service::kv_store::KvDatabase db{
      (xdg.data() / "kv.db").string(),
      service::sql::DatabaseEncryptionKey(
          std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, blocking.get_executor()};
  // The application's mediator. The manifest store gets one of its own: the listener holds the
  // manifest store, and with the application's mediator in it the listener's channel could never
  // close, so its task would outlive the test.
  std::optional<zodovud::config_change::Mediator> mediator{std::in_place, notices.get_executor()};
  remote_config_manifest::storage::Storage manifest =
      *remote_config_manifest::storage::remote_config_manifest_store_new(
          db, "remote_config_manifest", zodovud::config_change::Mediator(notices.get_executor()),
          nullptr);
  service::kv_store::KvTable table = *service::kv_store::kv_store_table_new(db, "media_presets");
  l10n::Localiser localiser;
  std::shared_ptr<l10n::TestBundle> english = std::make_shared<l10n::TestBundle>(
      l10n::TestBundle::Texts{{kInitialDisplayNameKey, kEnglishName}});
  std::shared_ptr<l10n::TestBundle> german = std::make_shared<l10n::TestBundle>(
      l10n::TestBundle::Texts{{kInitialDisplayNameKey, kGermanName}});
  std::shared_ptr<shareddata::CountingPresetsSync> sync =
      std::make_shared<shareddata::CountingPresetsSync>();
  // After the database, so that whatever still runs on it is gone before the database is.
  runtime::Runtime rt{{.worker_threads = 2}};
  std::optional<Storage> store{std::in_place, PresetRows(table, kDefaultPattern),
                               predefinedpresets::storage::Storage(manifest), sync};
  // A second copy, sharing everything with `store`.
  std::optional<Storage> second{store};
  std::shared_ptr<platform::shell::App> app;
  // The event loop runs, so that what the windows queue on it is handled and released.
  std::optional<platform::shell::RunningApp> running;

 private:
  int refusals_ = 0;
};

}  // namespace tw::features::mediapresets::testing
