#include "run-prepare/run_prepare.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/thread_pool.hpp>

#include "features/remote_config_manifest/storage.h"
#include "features/usersettings/embedded_webserver_store.h"
#include "features/usersettings/feature_init.h"
#include "features/usersettings/storage.h"
#include "lib/generated_context.h"
#include "lib/runtime/block_on.h"
#include "platform/credentials/file_credential_store.h"
#include "platform/shell/path_resolver.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/database_encryption_key.h"
#include "zodovud/config/config.h"
#include "zodovud/config_change/config_change.h"
#include "zodovud/path/fs.h"

namespace tw::tools::run_prepare {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace kv = service::kv_store;
namespace usersettings = features::usersettings;

// The folders the program's set-up resolves: its data folder, the credential store's folder and
// the databases' folder.
constexpr char kCredentialsFolder[] = "credentials";
constexpr char kDatabasesFolder[] = "databases_sqlite";

// The program's own databases folder: made, and closed to other users as the program does.
Result<void> make_databases_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::os(ec.value()));
  if (::chmod(dir.c_str(), 0700) != 0) return fail(Error::last_os());
  return {};
}

// The secret's folder: made 0700 when missing. One that exists is the user's choice and is not
// changed, but a folder that others may enter or list, or that is not ours, is refused.
Result<void> secret_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return fail(Error::os(ec.value()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(Error::last_os());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(Error::last_os());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail(Error("folder not private to its owner: " + dir.string()));
  return {};
}

// The watched folder as the settings store it: made when missing, absolute, with no trailing
// separator (the watch folders match event paths against the text as stored).
Result<fs::path> watch_folder(const fs::path& dir) {
  std::error_code ec;
  fs::path absolute = fs::absolute(dir, ec).lexically_normal();
  if (!ec) fs::create_directories(absolute, ec);
  if (ec) return fail(Error::os(ec.value()));
  if (!fs::is_directory(absolute, ec)) return fail(Error("not a folder: " + absolute.string()));
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  return absolute;
}

asio::awaitable<Result<std::string>> prepare_settings(usersettings::storage::Storage store,
                                                      std::uint16_t port,
                                                      std::optional<fs::path> watched,
                                                      std::optional<bool> clipboard) {
  TW_CO_RETURN_IF_ERROR(co_await usersettings::storage::user_settings_store_init_table(store),
                        "run-prepare-settings-table");
  const kv::KvTable& table = store.table();
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(
          table, std::string(usersettings::kEmbeddedWebserverHttpApiEnabledKey), true),
      "run-prepare-settings-write");
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(table, std::string(usersettings::kEmbeddedWebserverMcpEnabledKey),
                                true),
      "run-prepare-settings-write");
  const usersettings::EmbeddedWebserverPortParams manual{
      usersettings::EmbeddedWebserverPortManual{port}};
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(
                            table, std::string(usersettings::kEmbeddedWebserverPortKey), manual),
                        "run-prepare-settings-write");
  if (watched) {
    const std::vector<std::string> watch_directories = {watched->string()};
    TW_CO_RETURN_IF_ERROR(
        co_await kv::kv_store_set(table, std::string(usersettings::kWatchDirectoriesKey),
                                  watch_directories),
        "run-prepare-settings-write");
    TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(
                              table, std::string(usersettings::kEnableWatchDirectoriesKey), true),
                          "run-prepare-settings-write");
  }
  if (clipboard) {
    TW_CO_RETURN_IF_ERROR(
        co_await kv::kv_store_set(
            table, std::string(usersettings::kClipboardAutoCompressionEnabledKey), *clipboard),
        "run-prepare-settings-write");
  }
  TW_CO_RETURN_IF_ERROR(co_await usersettings::usersettings_feature_init(store),
                        "run-prepare-settings-init");
  TW_CO_ASSIGN_OR_RETURN(
      std::string secret,
      co_await usersettings::storage::usersettings_get_embedded_webserver_api_secret(store),
      "run-prepare-secret-read");
  co_return secret;
}

}  // namespace

Result<RunSettings> run_settings_open(const fs::path& data_home, asio::any_io_executor blocking,
                                      asio::any_io_executor tasks) {
  auto config = zodovud::config::read_app_config();
  if (!config) return fail(std::move(config).error().context("run-prepare-config"));

  platform::shell::PathResolverRoots roots;
  roots.identifier = lib::kAppIdentifier;
  roots.data_home = data_home;
  auto local = platform::shell::PathResolver(std::move(roots))
                   .base(platform::shell::BaseDirectory::kAppLocalData);
  if (!local) return fail(std::move(local).error().context("run-prepare-data-folder"));
  if (auto made = make_databases_folder(*local / kDatabasesFolder); !made)
    return fail(std::move(made).error().context("run-prepare-data-folder"));

  auto credentials = std::make_shared<platform::credentials::FileCredentialStore>(
      *local / kCredentialsFolder, blocking);
  kv::KvDatabase db(
      (*local / kDatabasesFolder / (config->database.stores_file_name + ".db")).string(),
      service::sql::DatabaseEncryptionKey(std::move(credentials)), false, blocking);
  // The manifest store is only read by settings this tool does not touch; it needs no client.
  auto manifest = features::remote_config_manifest::storage::remote_config_manifest_store_new(
      db, config->store.remote_config_manifest_table_name,
      zodovud::config_change::Mediator(std::move(tasks)), nullptr);
  if (!manifest) return fail(std::move(manifest).error().context("run-prepare-settings-table"));
  auto store = usersettings::storage::user_settings_store_new(
      db, config->store.user_settings_table_name, *manifest);
  if (!store) return fail(std::move(store).error().context("run-prepare-settings-table"));
  return RunSettings{std::move(db), std::move(*store)};
}

Result<void> run_prepare(const RunPrepareOptions& options) {
  // An empty path would resolve to the working folder, and every file there would be compressed.
  std::optional<fs::path> watched;
  if (!options.watch_directory.empty()) {
    auto made = watch_folder(options.watch_directory);
    if (!made)
      return fail(std::move(made).error().context("run-prepare-watch-directory path=" +
                                                  options.watch_directory.string()));
    watched = std::move(*made);
  }
  asio::thread_pool blocking(2);
  asio::thread_pool tasks(1);
  auto settings =
      run_settings_open(options.data_home, blocking.get_executor(), tasks.get_executor());
  if (!settings) return fail(std::move(settings).error());
  auto secret = runtime::block_on(tasks.get_executor(),
                                  prepare_settings(settings->store, options.api_port, watched,
                                                   options.clipboard_auto_compression));
  // Closing checkpoints the write-ahead log, so the program opens a database with every row in.
  runtime::block_on(tasks.get_executor(), kv::kv_store_close(settings->db));
  if (!secret) return fail(std::move(secret).error());

  const std::string file_key = "run-prepare-secret-file path=" + options.secret_file.string();
  if (auto made = secret_folder(options.secret_file.parent_path()); !made)
    return fail(std::move(made).error().context(file_key));
  // The folder is ours and closed to others, so the file is out of their reach from its creation
  // on; it is narrowed to 0600 before anyone is told where it is.
  if (auto written = zodovud::path::fs_write_file_atomically(options.secret_file, *secret);
      !written)
    return fail(std::move(written).error().context(file_key));
  if (::chmod(options.secret_file.c_str(), 0600) != 0)
    return fail(Error::last_os().context(file_key));
  return {};
}

}  // namespace tw::tools::run_prepare
