// The about page's commands: the entries the maker publishes for it, and the open-source licence
// texts, read or saved to a file the user picks.
//
// The save proposes "tarnwhistle-open-source-licences.md" unless the front end names the file
// (the settings page also saves one tool's licence text this way, with its own name and text),
// asks the save dialog owned by the calling window on the blocking pool, and writes the file
// whole through a temporary file beside it, so a failed write leaves an earlier file as it was.
// None of them reports to analytics; a failure is answered as the error's full text.
//
//   co_await feature_about_save_licences_markdown(std::nullopt, std::nullopt, store, window);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/about/storage.h"
#include "features/remote_config_manifest/about_config.h"
#include "platform/shell/window.h"
#include "utils/error.h"

namespace tw::features::about {

inline constexpr char kDefaultLicencesFileName[] = "tarnwhistle-open-source-licences.md";

// The stored section without the entries whose `include_in_about` is false.
boost::asio::awaitable<Result<remote_config_manifest::AboutRemoteConfig>> feature_about_get_config(
    std::shared_ptr<storage::Storage> store);

boost::asio::awaitable<Result<std::string>> feature_about_get_licences_markdown(
    std::shared_ptr<storage::Storage> store);

// True when the file was written, false when the user cancelled.
boost::asio::awaitable<Result<bool>> feature_about_save_licences_markdown(
    std::optional<std::string> markdown, std::optional<std::string> file_name,
    std::shared_ptr<storage::Storage> store, platform::shell::Window window);

}  // namespace tw::features::about
