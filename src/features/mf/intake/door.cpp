#include "features/mf/intake/door.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "features/mf/api/process_files.h"
#include "features/mf/intake/intake.h"
#include "features/popover/manager.h"
#include "features/usersettings/embedded_webserver_store.h"
#include "platform/shell/app.h"
#include "utils/process_memory.h"

namespace tw::features::mf {
namespace {

namespace storage = usersettings::storage;
using ShowSetting = boost::asio::awaitable<bool> (*)(storage::Storage);

// The setting that decides whether a batch of this source shows the pop-over; none: it never does.
std::optional<ShowSetting> show_popover_setting(const MediaFileSource& source) {
  if (std::holds_alternative<source::EmbeddedWebServer>(source))
    return storage::usersettings_get_embedded_webserver_http_api_show_popover_enabled;
  if (std::holds_alternative<source::McpServer>(source))
    return storage::usersettings_get_embedded_webserver_mcp_show_popover_enabled;
  if (std::holds_alternative<source::DeeplinkCompressFiles>(source))
    return storage::usersettings_get_deeplink_compression_show_popover_enabled;
  if (std::holds_alternative<source::WatchDirectories>(source))
    return storage::usersettings_get_watch_directories_show_popover_enabled;
  if (std::holds_alternative<source::ClipboardMonitor>(source))
    return storage::usersettings_get_clipboard_auto_compression_show_popover_enabled;
  return std::nullopt;
}

boost::asio::awaitable<std::expected<std::vector<InputFile>, std::string>> checked_inputs(
    runtime::Runtime& runtime, std::vector<ProcessFilesRequestItem> items) {
  auto inputs = co_await api::mf_api_process_files(runtime, std::move(items));
  if (!inputs) co_return std::unexpected(inputs.error().message());
  co_return std::move(*inputs);
}

class HandlerIntake final : public Intake {
 public:
  explicit HandlerIntake(std::shared_ptr<const Handler> handler) : handler_(std::move(handler)) {}

  boost::asio::awaitable<std::expected<std::vector<InputFile>, std::string>> check(
      std::vector<ProcessFilesRequestItem> items) override {
    co_return co_await checked_inputs(*handler_->runtime, std::move(items));
  }
  boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> hand_over(
      std::vector<InputFile> items, MediaFileSource source, NewFilesMode mode) override {
    co_return co_await handle_new_files(*handler_, std::move(items), std::move(source), mode);
  }

 private:
  std::shared_ptr<const Handler> handler_;
};

class AppIntake final : public Intake {
 public:
  explicit AppIntake(std::weak_ptr<platform::shell::App> app) : app_(std::move(app)) {}

  boost::asio::awaitable<std::expected<std::vector<InputFile>, std::string>> check(
      std::vector<ProcessFilesRequestItem> items) override {
    // The handler stays alive across the checks even if the registry lets it go.
    const auto handler = find();
    if (!handler) co_return std::unexpected(std::string(kHandlerUnavailableKey));
    co_return co_await checked_inputs(*handler->runtime, std::move(items));
  }
  boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> hand_over(
      std::vector<InputFile> items, MediaFileSource source, NewFilesMode mode) override {
    const auto handler = find();
    if (!handler) co_return fail(kHandlerUnavailableKey);
    co_return co_await handle_new_files(*handler, std::move(items), std::move(source), mode);
  }

 private:
  std::shared_ptr<Handler> find() const {
    const auto app = app_.lock();
    return app ? app->try_state<Handler>() : nullptr;
  }

  std::weak_ptr<platform::shell::App> app_;
};

}  // namespace

std::shared_ptr<Intake> handler_intake(std::shared_ptr<const Handler> handler) {
  return std::make_shared<HandlerIntake>(std::move(handler));
}

std::shared_ptr<Intake> app_intake(std::weak_ptr<platform::shell::App> app) {
  return std::make_shared<AppIntake>(std::move(app));
}

boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> intake_add_files(
    Intake& intake, const std::shared_ptr<platform::shell::App>& app, std::vector<InputFile> items,
    MediaFileSource source, NewFilesMode mode, const usersettings::storage::Storage* settings,
    FreedPages freed) {
  const std::optional<ShowSetting> setting = show_popover_setting(source);
  auto added = co_await intake.hand_over(std::move(items), std::move(source), mode);
  if (added && added->size() >= kReleaseFreedAfterFiles && freed == FreedPages::released_by_intake)
    process_memory_release_freed();
  if (!added || !setting) co_return added;
  const bool any_taken = std::ranges::any_of(*added, [](const auto& entry) {
    return !std::holds_alternative<add_status::Skipped>(entry.second);
  });
  if (!any_taken) co_return added;
  std::shared_ptr<storage::Storage> registered;
  if (!settings && app) {
    registered = app->try_state<storage::Storage>();
    settings = registered.get();
  }
  if (!settings || !co_await (*setting)(*settings)) co_return added;
  // The pop-over's manager comes with the desktop windows; until it is registered there is no
  // pop-over to show, and a batch must not fail for it.
  if (app)
    if (auto manager = app->try_state<popover::Manager>())
      manager->popover_show_after_files_added();
  co_return added;
}

}  // namespace tw::features::mf
