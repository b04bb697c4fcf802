#include "features/about/commands.h"

#include <filesystem>
#include <utility>
#include <variant>

#include "features/remote_config_manifest/manifest_store.h"
#include "lib/runtime/runtime.h"
#include "platform/dialogs/dialogs.h"
#include "platform/shell/app.h"
#include "zodovud/path/fs.h"

namespace tw::features::about {

namespace asio = boost::asio;
namespace dialogs = platform::dialogs;
namespace shell = platform::shell;
using remote_config_manifest::AboutRemoteConfig;
using remote_config_manifest::AboutRemoteItem;

asio::awaitable<Result<AboutRemoteConfig>> feature_about_get_config(
    std::shared_ptr<storage::Storage> store) {
  TW_CO_ASSIGN_OR_RETURN(
      auto about,
      co_await remote_config_manifest::remote_config_manifest_get_about(store->manifest()));
  std::erase_if(about.items, [](const AboutRemoteItem& item) {
    return std::visit([](const auto& v) { return v.include_in_about == false; }, item);
  });
  co_return std::move(about);
}

asio::awaitable<Result<std::string>> feature_about_get_licences_markdown(
    std::shared_ptr<storage::Storage> store) {
  co_return co_await storage::about_storage_get_licences_markdown(*store);
}

asio::awaitable<Result<bool>> feature_about_save_licences_markdown(
    std::optional<std::string> markdown, std::optional<std::string> file_name,
    std::shared_ptr<storage::Storage> store, shell::Window window) {
  std::string text;
  if (markdown) {
    text = std::move(*markdown);
  } else {
    TW_CO_ASSIGN_OR_RETURN(text, co_await storage::about_storage_get_licences_markdown(*store));
  }
  auto app = window.app();
  if (!app) co_return false;
  dialogs::SaveOptions options{.file_name = file_name.value_or(kDefaultLicencesFileName),
                               .owner = window.label()};
  runtime::Runtime& rt = shell::async_runtime();
  // A real dialog blocks its caller until the user answers.
  auto ask = [app, options = std::move(options)] { return app->dialogs().save_file(options); };
  TW_CO_ASSIGN_OR_RETURN(
      auto path, co_await runtime::run_blocking(rt.blocking_executor(), std::move(ask),
                                                "about-save-licences-markdown-dialog-task"));
  if (!path) co_return false;
  const std::string context = "about-save-licences-markdown-write path=" + path->string();
  auto write = [path = *path, text = std::move(text)] {
    return zodovud::path::fs_write_file_atomically(path, text);
  };
  TW_CO_RETURN_IF_ERROR(co_await runtime::run_blocking(rt.blocking_executor(), std::move(write),
                                                       "about-save-licences-markdown-write-task"),
                        context);
  co_return true;
}

}  // namespace tw::features::about
