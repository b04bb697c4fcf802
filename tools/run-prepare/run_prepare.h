// What the settings page would have stored before the headless program starts on a data root:
// the automation HTTP API and the MCP endpoint switched on, on a manual port, the API secret
// handed to the user in a file of their own, and one watched folder with watching switched on.
//
// The key-value store is opened as the program opens it (its database key from the credential
// store under the data root, made there on first use), the user-settings table is created, and
// "embedded_webserver_http_api_enabled" and "embedded_webserver_mcp_enabled" are stored true and
// "embedded_webserver_port" {"type":"manual","port":P}. The secret is the program's own: made by
// the user settings' start-up step when none is stored, kept when one is, so a second
// preparation of the same root leaves the same secret. It is written to `secret_file` (mode
// 0600, in a folder created 0700 when missing), replaced atomically, and never printed, logged or
// put into an error text.
//
// The watched folder is made when missing, before anything is stored, and stored as its absolute
// path with no trailing separator as the one entry of "watch_directories", with
// "enable_watch_directories" true: the watch folders start on it with the program, and its files
// get the saved preset's settings (no folder settings of its own are stored).
//
// Clipboard auto-compression, when asked for, is stored on ("clipboard_auto_compression_enabled"
// true, as the front end's switch stores it) or off; the program's start-up then starts the
// clipboard monitor, which takes the copies sent to its socket. Not asked for, the stored switch
// stays as it is.
//
//   auto prepared = run_prepare({.data_home = run / "data", .api_port = 47810,
//                                .secret_file = run / "api-secret",
//                                .watch_directory = run / "watch"});
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "features/usersettings/storage.h"
#include "service/kv_store/kv_database.h"
#include "utils/error.h"

namespace tw::tools::run_prepare {

struct RunPrepareOptions {
  // The program's XDG_DATA_HOME: its data folder is the identifier's folder below it.
  std::filesystem::path data_home;
  std::uint16_t api_port = 47810;
  std::filesystem::path secret_file;
  // Empty: no folder is watched.
  std::filesystem::path watch_directory;
  // None: the stored switch is left as it is.
  std::optional<bool> clipboard_auto_compression;
};

// The key-value database of a data root and its user-settings store, opened as the program's
// set-up opens them (database key from the credential store below the data folder, file and table
// names from the built-in configuration), with the databases' folder made 0700. Nothing else is
// touched on disk until the store is used.
struct RunSettings {
  service::kv_store::KvDatabase db;
  features::usersettings::storage::Storage store;
};
Result<RunSettings> run_settings_open(const std::filesystem::path& data_home,
                                      boost::asio::any_io_executor blocking,
                                      boost::asio::any_io_executor tasks);

// The first failure, under "run-prepare-{step}": "watch-directory path={path}", "config",
// "data-folder", "settings-table", "settings-write", "settings-init", "secret-read" or
// "secret-file path={path}".
Result<void> run_prepare(const RunPrepareOptions& options);

}  // namespace tw::tools::run_prepare
