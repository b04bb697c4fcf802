// The bodies that the command table binds to "zodovud_fs_read_dir", "zodovud_fs_mkdir" and
// "zodovud_fs_remove": the file-system commands of fs_commands.h on the shell's run time.
//
// The application handle is the command's injected context; the work needs nothing of it.
//
//   add(command<E::kTask>("zodovud_fs_mkdir", &zodovud_fs_mkdir_command, arg<std::string>("path"),
//                         arg<bool>("recursive"), app_handle));
#pragma once

#include "zodovud/commands/fs_commands.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tw::platform::shell {
class App;
}

namespace tw::zodovud::commands {

boost::asio::awaitable<Result<std::vector<ZodovudFsDirEntry>>> zodovud_fs_read_dir_command(
    std::string path, std::shared_ptr<platform::shell::App> app);

boost::asio::awaitable<Result<void>> zodovud_fs_mkdir_command(
    std::string path, bool recursive, std::shared_ptr<platform::shell::App> app);

boost::asio::awaitable<Result<void>> zodovud_fs_remove_command(
    std::string path, bool recursive, std::shared_ptr<platform::shell::App> app);

}  // namespace tw::zodovud::commands
