// The front end's open dialogs: folders or files for a preset's output, watched folders, an
// extension manifest, and the drop zone's pick.
//
// Each dialog is asked on a thread started for it alone, owned by the calling window, and the
// command awaits its outcome, so neither the main thread nor a worker of the run time waits while
// it is open; two calls open two dialogs. A cancel, and a dialog that cannot be shown, answer an
// empty list. On this platform the shell answers every dialog as a cancel unless a test scripts
// the user.
//
//   co_await feature_dialog_open({.directory = true, .multiple = true}, app, window);
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include "features/dialog/open_dialog_options.h"
#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::dialog {

// The chosen paths as UTF-8 (invalid bytes replaced), in the dialog's order; `directory` and
// `multiple` choose folders instead of files and several instead of one.
boost::asio::awaitable<Result<std::vector<std::string>>> feature_dialog_open(
    OpenDialogOptions options, std::shared_ptr<platform::shell::App> app,
    platform::shell::Window window);

// Several files, with no caption, starting folder or filter.
boost::asio::awaitable<Result<std::vector<std::string>>> feature_dialog_pick_files_or_folders(
    platform::shell::Window window);

}  // namespace tw::features::dialog
