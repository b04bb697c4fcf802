// Test support: a shell application with the built-in configuration, a real encrypted key-value
// database under a temporary XDG root with the localisation's table and the user-settings store
// (its manifest store beside it), the translation files of the default locale in a temporary
// resource folder, and a registered localiser over the default steps, except that the start-up
// starts no remote-translation task (a test runs that itself).
//
//   L10nFixture f;
//   f.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}});
//   f.put_setting("selected_locale", R"("de")");
//   f.store_fallback_snapshot();
//   f.run(l10n_refresh_active_bundle(f.localiser()));
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/l10n/localiser.h"
#include "features/l10n/no_remote_task_steps.h"
#include "features/l10n/steps.h"
#include "features/l10n/storage.h"
#include "features/remote_config_manifest/storage.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/shell/path_resolver.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "service/http/curl_http_client.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/database_encryption_key.h"
#include "utils/channel.h"
#include "zodovud/config/config.h"
#include "zodovud/config/models.h"
#include "zodovud/config_change/config_change.h"

namespace tw::features::l10n::testing {

// The notices a mediator subscriber received: waits for `awaited` of them (a few seconds at
// most), then a little longer for any more.
inline std::vector<zodovud::config_change::ConfigChange> receive_notices(
    Receiver<zodovud::config_change::ConfigChange>& rx, std::size_t awaited) {
  std::vector<zodovud::config_change::ConfigChange> got;
  auto take = [&] {
    for (auto r = rx.try_receive(); r.value; r = rx.try_receive())
      got.push_back(*r.value);
  };
  for (int i = 0; i < 500 && got.size() < awaited; ++i) {
    take();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  take();
  return got;
}

inline constexpr char kEnglishBackend[] =
    "app_window_title_main = Tarnwhistle\nmedia_presets_initial_reusable_display_name = My "
    "preset\n";
inline constexpr char kGermanBackend[] =
    "app_window_title_main = Tarnwhistle auf Deutsch\nmedia_presets_initial_reusable_display_name "
    "= Meine Voreinstellung\n";
inline constexpr char kEnglishFrontend[] = "settings-title = Settings\n";
inline constexpr char kGermanFrontend[] = "settings-title = Einstellungen\n";

class L10nFixture {
 public:
  static constexpr char kIdentifier[] = "com.tarnwhistle.l10n-test";

  // `steps` null takes `NoRemoteTaskSteps`; `configure` sees the builder before the application is
  // built.
  explicit L10nFixture(std::shared_ptr<L10nSteps> steps = nullptr,
                       const std::function<void(platform::shell::Builder&)>& configure = {}) {
    platform::shell::reset_async_runtime_for_tests();
    platform::shell::set_async_runtime(rt);
    write(resource_dir() / "resources/translations/rust/en.ftl", kEnglishBackend);
    write(resource_dir() / "resources/translations/react/en.ftl", kEnglishFrontend);
    std::filesystem::create_directories(databases());
    auto roots = platform::shell::PathResolverRoots::from_environment(kIdentifier);
    roots.resource_dir = resource_dir();
    platform::shell::Builder b;
    b.options({.path_resolver = std::make_shared<platform::shell::PathResolver>(roots)});
    if (configure) configure(b);
    auto built = b.build(platform::shell::testing::test_context(kIdentifier));
    if (!built) throw std::runtime_error(built.error().full_text());
    app = *built;
    auto read = zodovud::config::read_app_config();
    if (!read) throw std::runtime_error(read.error().full_text());
    config = std::make_shared<zodovud::config::TarnwhistleConfig>(*read);
    app->manage(std::shared_ptr<const zodovud::config::TarnwhistleConfig>(config));
    auto storage = l10n_storage_new(db, read->store.l10n_table_name);
    if (!storage) throw std::runtime_error(storage.error().full_text());
    check(run(l10n_storage_init_table(*storage)));
    auto manifest = remote_config_manifest::storage::remote_config_manifest_store_new(
        db, "remote_config_manifest", mediator, nullptr);
    if (!manifest) throw std::runtime_error(manifest.error().full_text());
    auto settings = usersettings::storage::user_settings_store_new(db, "user_settings", *manifest);
    if (!settings) throw std::runtime_error(settings.error().full_text());
    check(run(usersettings::storage::user_settings_store_init_table(*settings)));
    user_settings = std::make_shared<const usersettings::storage::Storage>(*settings);
    if (!steps) steps = std::make_shared<NoRemoteTaskSteps>();
    app->manage(std::make_shared<Localiser>(app, std::move(*storage), user_settings, mediator,
                                            std::move(steps), http));
    app->listen("l10n-state-changed", [this](const nlohmann::json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(payload);
    });
  }
  ~L10nFixture() {
    app.reset();
    run(service::kv_store::kv_store_close(db));
    platform::shell::reset_async_runtime_for_tests();
  }
  L10nFixture(const L10nFixture&) = delete;
  L10nFixture& operator=(const L10nFixture&) = delete;

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt.executor(), std::move(task));
  }

  const Localiser& localiser() const { return *app->state<Localiser>(); }
  L10nRuntime& runtime() const { return *localiser().runtime(); }

  std::filesystem::path resource_dir() const { return xdg.root() / "resources-root"; }
  std::filesystem::path databases() const { return xdg.data() / kIdentifier / "databases_sqlite"; }
  static void write(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // Rows of the localisation table, as stored text.
  void put_l10n(std::string_view key, std::string text) {
    check(run(service::kv_store::kv_store_set_text(l10n_table, std::string(key), std::move(text))));
  }
  void put_document(const TranslationsDocumentKeys& keys,
                    const std::map<std::string, std::string>& locales) {
    put_l10n(keys.key, nlohmann::json(locales).dump());
  }
  void remove_l10n(std::string_view key) {
    check(run(service::kv_store::kv_store_delete(l10n_table, std::string(key))));
  }
  std::optional<std::string> l10n_text(std::string_view key) {
    auto r = run(service::kv_store::kv_store_get_text(l10n_table, std::string(key)));
    if (!r) throw std::runtime_error(r.error().full_text());
    return *r;
  }
  // Rows of the user-settings table; none removes the row.
  void put_setting(std::string_view key, std::optional<std::string> text) {
    if (text) {
      check(run(service::kv_store::kv_store_set_text(user_settings->table(), std::string(key),
                                                     std::move(*text))));
    } else {
      check(run(service::kv_store::kv_store_delete(user_settings->table(), std::string(key))));
    }
  }
  std::optional<std::string> setting(std::string_view key) {
    auto r = run(service::kv_store::kv_store_get_text(user_settings->table(), std::string(key)));
    if (!r) throw std::runtime_error(r.error().full_text());
    return *r;
  }
  // Runs a statement on the database, as a test's own SQL.
  void sql(const std::string& statement) {
    auto pool = run(service::kv_store::kv_store_pool_init(db));
    if (!pool) throw std::runtime_error(pool.error().full_text());
    check(run((*pool)->execute(service::sql::Query(statement))));
  }
  // Every insert or update of the row `key` of `table` fails from now on.
  void refuse_writes_of(const service::kv_store::KvTable& table, std::string_view key) {
    for (const char* when : {"INSERT", "UPDATE"}) {
      sql(std::string("CREATE TRIGGER \"refuse_") + when + "_" + table.name() + "_" +
          std::string(key) + "\" BEFORE " + when + " ON " + table.quoted() + " WHEN NEW.key = '" +
          std::string(key) + "' BEGIN SELECT RAISE(ABORT, 'write refused'); END");
    }
  }

  // Empties the snapshot slot, as before the start-up.
  void clear_snapshot() {
    std::lock_guard lock(runtime().frontend_snapshot.mutex);
    runtime().frontend_snapshot.snapshot.reset();
  }
  // The snapshot the start-up stores from the front-end file.
  void store_fallback_snapshot() {
    l10n_set_frontend_snapshot(runtime(), FrontendSnapshot{"en", {"en"}, kEnglishFrontend, {}});
  }

  std::vector<nlohmann::json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  platform::shell::testing::TempXdg xdg;
  runtime::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<platform::credentials::MemoryCredentialStore> credentials =
      std::make_shared<platform::credentials::MemoryCredentialStore>();
  service::kv_store::KvDatabase db{(databases() / "stores.db").string(),
                                   service::sql::DatabaseEncryptionKey(credentials), false,
                                   rt.blocking_executor()};
  zodovud::config_change::Mediator mediator{rt.executor()};
  // Plain http to loopback, for the content servers of the tests.
  std::shared_ptr<service::http::CurlHttpClient> http =
      std::make_shared<service::http::CurlHttpClient>(
          rt.blocking_executor(),
          service::http::CurlHttpClientOptions{.allow_loopback_http = true});
  std::shared_ptr<platform::shell::App> app;
  // The registered configuration; a test may change it before the code under test reads it.
  std::shared_ptr<zodovud::config::TarnwhistleConfig> config;
  service::kv_store::KvTable l10n_table = *service::kv_store::kv_store_table_new(db, "l10n");
  std::shared_ptr<const usersettings::storage::Storage> user_settings;

 private:
  template <class T>
  static void check(const Result<T>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> events_;
};

}  // namespace tw::features::l10n::testing
