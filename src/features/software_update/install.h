// The update dialog's install button: installs the update the last check found.
//
// The pending update is copied out (it stays pending: a failed install can be tried again with
// it; none is "software-update-pending-update-missing"). The package is staged inside the
// install folder and checked (platform/updater/stage.h); then the update helper is started and,
// once it waits for this process, every media file is cancelled and the program ends with status
// 0 without the exit protocol: nothing asks the user or can keep the program running, and the
// stores close as at every exit. The helper installs the new tree and starts it. Any failure
// before the hand-over is "software-update-download-and-install" over its cause, the program
// running and the install folder untouched. Only the first install to reach the hand-over ends
// the program; a later one removes its staging and answers null.
//
//   add(command<E::kTask>("feature_software_update_install_pending_update",
//                         &feature_software_update_install_pending_update, service<H>("handler")));
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "features/software_update/handler.h"
#include "utils/error.h"

namespace tw::features::software_update {

// The running program's folder, executable and helper, from /proc/self/exe.
Result<handler::InstallTarget> running_install_target();

boost::asio::awaitable<Result<void>> feature_software_update_install_pending_update(
    std::shared_ptr<handler::Handler> handler);

}  // namespace tw::features::software_update
