#include "features/dialog/commands.h"

#include <exception>
#include <thread>

#include "utils/channel.h"
#include "utils/utf8.h"

namespace tw::features::dialog {
namespace dialogs = platform::dialogs;
namespace shell = platform::shell;

namespace {

std::vector<std::string> answered_paths(
    const Result<std::optional<std::vector<std::filesystem::path>>>& answer) {
  std::vector<std::string> out;
  // A dialog that could not be shown ends like a cancel.
  if (!answer || !*answer) return out;
  for (const auto& path : **answer)
    out.push_back(utf8_lossy(path.native()));
  return out;
}

// A real dialog blocks its caller until the user answers, so it gets a thread of its own.
boost::asio::awaitable<std::vector<std::string>> ask_on_own_thread(std::shared_ptr<shell::App> app,
                                                                   dialogs::OpenOptions options) {
  auto [tx, rx] = make_channel<std::vector<std::string>>(1);
  std::thread([app = std::move(app), options = std::move(options), tx = std::move(tx)]() mutable {
    std::vector<std::string> paths;
    try {
      paths = answered_paths(app->dialogs().open_files(options));
    } catch (const std::exception&) {
      // Treated as a dialog that could not be shown.
    }
    // Let go of the application before the caller resumes: otherwise this thread can hold its
    // last reference and destroy it here, after the run time it uses has gone.
    app.reset();
    (void)tx.send(std::move(paths));
  }).detach();
  auto paths = co_await rx.async_receive();
  co_return paths ? std::move(*paths) : std::vector<std::string>{};
}

}  // namespace

boost::asio::awaitable<Result<std::vector<std::string>>> feature_dialog_open(
    OpenDialogOptions options, std::shared_ptr<shell::App> app, shell::Window window) {
  dialogs::OpenOptions asked{.title = options.title.value_or(""),
                             .multiple = options.multiple.value_or(false),
                             .pick_folders = options.directory.value_or(false),
                             .owner = window.label()};
  if (options.default_path && !options.default_path->empty())
    asked.directory = std::filesystem::path(*options.default_path);
  for (auto& filter : options.filters.value_or(std::vector<OpenDialogFilter>{}))
    asked.filters.push_back({.name = std::move(filter.name), .extensions = filter.extensions});
  co_return co_await ask_on_own_thread(std::move(app), std::move(asked));
}

boost::asio::awaitable<Result<std::vector<std::string>>> feature_dialog_pick_files_or_folders(
    shell::Window window) {
  auto app = window.app();
  if (!app) co_return std::vector<std::string>{};
  dialogs::OpenOptions asked{.multiple = true, .owner = window.label()};
  co_return co_await ask_on_own_thread(std::move(app), std::move(asked));
}

}  // namespace tw::features::dialog
