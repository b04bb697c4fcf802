#include "zodovud/commands/fs_command_bodies.h"

#include "platform/shell/app.h"

namespace tw::zodovud::commands {

namespace shell = platform::shell;

boost::asio::awaitable<Result<std::vector<ZodovudFsDirEntry>>> zodovud_fs_read_dir_command(
    std::string path, std::shared_ptr<shell::App>) {
  return zodovud_fs_read_dir(shell::async_runtime(), std::move(path));
}

boost::asio::awaitable<Result<void>> zodovud_fs_mkdir_command(std::string path, bool recursive,
                                                              std::shared_ptr<shell::App>) {
  return zodovud_fs_mkdir(shell::async_runtime(), std::move(path), recursive);
}

boost::asio::awaitable<Result<void>> zodovud_fs_remove_command(std::string path, bool recursive,
                                                               std::shared_ptr<shell::App>) {
  return zodovud_fs_remove(shell::async_runtime(), std::move(path), recursive);
}

}  // namespace tw::zodovud::commands
