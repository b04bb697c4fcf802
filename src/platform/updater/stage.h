// The first half of installing an update: the package made ready inside the install folder.
//
// Only an install folder the program owns is updated: it must be writable
// ("updater-install-folder-not-writable path={folder}") and hold the install manifest that names
// the running executable ("updater-install-folder-not-owned path={folder}", install_manifest.h),
// both before any request. The package is downloaded into a fresh staging folder in the install
// folder (".tarnwhistle-update_" and 12 letters or digits, so that every move of the install is a
// rename on one file system), refused unless its minisign signature verifies with the updater's
// key, and unpacked with the archive service's refusals (climbing names, links, oversized
// entries) into "tree"; the tree must hold the running executable's name as an executable file
// and no name of the updater's own ("updater-package-invalid: …"), and no entry of it may take
// the place of something in the folder that the install does not own
// ("updater-install-foreign-entry path={path}"). Any failure removes the staging folder and
// leaves the install folder as it was.
//
//   auto staged = co_await updater_stage_package(updater, update, http, limits, blocking,
//                                                "/opt/tarnwhistle", "tarnwhistle");
//   // staged->tree: what the install will hold of /opt/tarnwhistle
#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/updater/updater.h"
#include "service/http/http_client.h"
#include "utils/error.h"

namespace tw::platform::updater {

struct StagedUpdate {
  std::filesystem::path staging;
  std::filesystem::path tree;
};

// Starts the update helper detached (its own session, standard input from /dev/null) with this
// process's pid, the install folder, the staged tree and the executable's name, and returns once
// it says it waits for this process to end ("updater-helper-start" when it cannot be started or
// does not say so within 10 seconds; the staging is then removed).
Result<void> updater_start_helper(const std::filesystem::path& helper,
                                  const std::filesystem::path& install_folder,
                                  const StagedUpdate& staged, const std::string& executable_name);

boost::asio::awaitable<Result<StagedUpdate>> updater_stage_package(
    Updater updater, Update update, service::http::HttpClient& http,
    service::http::HttpStreamLimits limits, boost::asio::any_io_executor blocking,
    std::filesystem::path install_folder, std::string executable_name);

}  // namespace tw::platform::updater
