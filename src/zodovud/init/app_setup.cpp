#include "zodovud/init/app_setup.h"

#include "features/analytics/report.h"
#include "features/ext/sql/database.h"
#include "features/frontend_events/state.h"
#include "features/l10n/localiser.h"
#include "features/usersettings/storage.h"
#include "lib/startup_checkpoints.h"
#include "platform/credentials/file_credential_store.h"
#include "platform/shell/path_resolver.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/database_encryption_key.h"
#include "zodovud/config/models.h"
#include "zodovud/config_change/config_change.h"
#include "zodovud/path/fs.h"

#include <spdlog/spdlog.h>

namespace tw::zodovud::init {
namespace shell = platform::shell;
using zodovud::config::TarnwhistleConfig;

namespace {

constexpr char kDatabasesDirectory[] = "databases_sqlite";

// A credential store whose folder could not be resolved: every use fails with that reason, so
// that the key step fails where it runs instead of the hook.
class UnavailableCredentialStore final : public platform::credentials::CredentialStore {
 public:
  explicit UnavailableCredentialStore(Error reason) : reason_(std::move(reason)) {}
  boost::asio::awaitable<Result<std::optional<std::string>>> secure_store_read(
      std::string) override {
    co_return fail(reason_);
  }
  boost::asio::awaitable<Result<void>> secure_store_write(std::string, std::string) override {
    co_return fail(reason_);
  }

 private:
  Error reason_;
};

std::shared_ptr<platform::credentials::CredentialStore> default_credential_store(
    const shell::App& app, boost::asio::any_io_executor blocking) {
  auto dir = shell::resolve_path_to_string(app, "credentials", shell::BaseDirectory::kAppLocalData);
  if (!dir) {
    return std::make_shared<UnavailableCredentialStore>(
        std::move(dir).error().context("credential-store-resolve-path"));
  }
  return std::make_shared<platform::credentials::FileCredentialStore>(*dir, std::move(blocking));
}

// "databases_sqlite/{name}.db" under the local application data directory, each failure under
// the step's own key.
Result<std::string> database_path(const shell::App& app, const std::string& file_name,
                                  const char* join_key, const char* resolve_key) {
  auto relative = zodovud::path::fs_join_path_to_string({kDatabasesDirectory, file_name + ".db"});
  if (!relative) return fail(std::move(relative).error().context(join_key));
  auto absolute =
      shell::resolve_path_to_string(app, std::move(*relative), shell::BaseDirectory::kAppLocalData);
  if (!absolute) return fail(std::move(absolute).error().context(resolve_key));
  return absolute;
}

// The registration sequence, in its fixed order. Every step that can fail ends it at once.
Result<void> register_services(shell::App& app, const TarnwhistleConfig& working,
                               const SetupPlatform& env) {
  const auto blocking = env.blocking ? *env.blocking : shell::async_runtime().blocking_executor();
  // The configuration.
  app.manage(std::make_shared<const TarnwhistleConfig>(working));
  const auto config = app.state<const TarnwhistleConfig>();

  // The front-end events state.
  app.manage(std::make_shared<features::frontend_events::State>());

  // The database key: read or created on first use, not here.
  auto credentials = env.credentials ? env.credentials : default_credential_store(app, blocking);
  app.manage(std::make_shared<service::sql::DatabaseEncryptionKey>(std::move(credentials)));

  const bool log_statements = log_statements_for_level(config->logging.level);

  // The key-value database.
  const auto kv_path =
      TW_TRY(database_path(app, config->database.stores_file_name, "kv-database-resolve-join-path",
                           "kv-database-resolve-path"));
  app.manage(std::make_shared<service::kv_store::KvDatabase>(
      kv_path, *app.state<service::sql::DatabaseEncryptionKey>(), log_statements, blocking));

  // The extensions database with its migration records.
  const std::string ext_name = config->database.extensions_file_name;
  auto ext_path =
      database_path(app, ext_name, "database-resolve-join-path", "database-resolve-path");
  if (!ext_path) return fail(std::move(ext_path).error().context("ext-new-database"));
  app.manage(std::make_shared<features::ext::sql::Database>(
      ext_name, *ext_path, features::ext::sql::extensions_database_migrations(),
      *app.state<service::sql::DatabaseEncryptionKey>(), log_statements, blocking,
      app.weak_from_this()));

  // The configuration-change mediator.
  app.manage(std::make_shared<zodovud::config_change::Mediator>(shell::async_runtime().executor()));

  // The feature stores come here, in their order.

  // The localiser, empty until the initialisation task fills it.
  auto l10n_storage = TW_TRY(features::l10n::l10n_storage_new(
      *app.state<service::kv_store::KvDatabase>(), config->store.l10n_table_name));
  app.manage(std::make_shared<features::l10n::Localiser>(
      app.weak_from_this(), std::move(l10n_storage),
      app.try_state<features::usersettings::storage::Storage>(),
      *app.state<zodovud::config_change::Mediator>()));
  return {};
}

}  // namespace

bool log_statements_for_level(std::string_view level) {
  return service::kv_store::log_statements_for_level(level);
}

Result<void> app_setup(shell::App& app, const TarnwhistleConfig& config, const SetupPlatform& env) {
  lib::record_startup_checkpoint("app-setup-before-service-locator");
  auto working = std::make_unique<TarnwhistleConfig>(config);
  auto registered = register_services(app, *working, env);
  working.reset();
  if (!registered) {
    features::analytics::report_non_fatal_error("init-app-error-service-locator",
                                                registered.error());
    return registered;
  }
  lib::record_startup_checkpoint("app-setup-after-service-locator");
  if (env.start_initialise) {
    auto task = app_initialise(app.shared_from_this());
    app.spawn(std::move(task));
  }
  return {};
}

lib::AppSetup app_setup_hook(SetupPlatform env) {
  return [env = std::move(env)](shell::App& app,
                                std::shared_ptr<const lib::StartConfig> start) -> Result<void> {
    if (!start || !start->app_config) return fail("app-setup-missing-configuration");
    // The start's own view (the window hooks read its main-window label).
    app.manage(start);
    return app_setup(app, *start->app_config, env);
  };
}

}  // namespace tw::zodovud::init
