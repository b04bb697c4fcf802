// Removing all the program's data and quitting. The program does not remove its own folders while
// it runs: the command empties the file list, works out the data folders, writes a manifest for
// the clean-up helper (tarnwhistle-remove-data, beside the program's executable), starts it
// detached, deletes the database key, arms the helper with its marker and quits with the
// program's own code 250 ms after it answered. The helper removes the folders once the program's
// process has ended; unarmed, it removes only its manifest.
//
// Every failure is reported as "settings-remove-all-data-error" and rejects; nothing done before
// it is undone, and the program runs on.
//
//   co_await feature_settings_remove_all_data_and_quit(app);
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::settings {

inline constexpr char kRemoveAllDataErrorKey[] = "settings-remove-all-data-error";
inline constexpr char kCleanupHelperName[] = "tarnwhistle-remove-data";

// The folders that hold the program's data, parents before children and none inside another;
// "settings-cleanup-resolve-paths" over the failure.
Result<std::vector<std::filesystem::path>> resolve_cleanup_paths(const platform::shell::App& app);

// The helper beside the running executable.
std::filesystem::path cleanup_helper_path();

// The command's body with the helper at `helper`.
boost::asio::awaitable<Result<void>> remove_all_data_and_quit(
    std::shared_ptr<platform::shell::App> app, std::filesystem::path helper);

boost::asio::awaitable<Result<void>> feature_settings_remove_all_data_and_quit(
    std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::settings
