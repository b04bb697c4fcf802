#include "features/mf/httpapi/files_routes.h"

#include <algorithm>
#include <variant>

#include "features/mf/httpapi/json_body.h"
#include "features/popover/manager.h"
#include "features/usersettings/embedded_webserver_store.h"
#include "features/usersettings/storage.h"
#include "features/webserver/error_response.h"

namespace tw::features::mf::httpapi {

namespace asio = boost::asio;
using webserver::Request;
using webserver::Response;
using webserver::webserver_error_response;

namespace {

Response json_answer(std::string body) {
  return Response::text(200, "application/json", std::move(body));
}

asio::awaitable<bool> show_popover_enabled(const std::shared_ptr<platform::shell::App>& app) {
  auto store = app ? app->try_state<usersettings::storage::Storage>() : nullptr;
  if (!store) co_return false;
  co_return co_await usersettings::storage::
      usersettings_get_embedded_webserver_http_api_show_popover_enabled(*store);
}

class FilesGet final : public webserver::Handler {
 public:
  explicit FilesGet(FilesRoutesState state) : state_(std::move(state)) {}

  asio::awaitable<Response> handle(Request&) const override {
    auto statuses = mf_api_get_file_statuses(*state_.api, {});
    if (!statuses)
      co_return webserver_error_response(
          500, "Failed to get files statuses: " + statuses.error().debug_text());
    co_return json_answer(wire::write_json(GetFilesResponse{std::move(*statuses)}));
  }

 private:
  FilesRoutesState state_;
};

class FilesHandle final : public webserver::Handler {
 public:
  explicit FilesHandle(FilesRoutesState state) : state_(std::move(state)) {}

  asio::awaitable<Response> handle(Request& request) const override {
    auto body = co_await read_json_body<ProcessFilesRequest>(request);
    if (!body) co_return webserver_json_rejection_response(body.error());
    auto inputs = co_await state_.api->process_files(std::move(body->files));
    if (!inputs) co_return webserver_error_response(400, inputs.error());
    MediaFileSource source = source::EmbeddedWebServer{};
    auto added = co_await state_.api->handle_new_files(std::move(*inputs), std::move(source));
    if (!added)
      co_return webserver_error_response(500,
                                         "Failed to handle files: " + added.error().debug_text());
    const bool any_taken = std::any_of(added->begin(), added->end(), [](const auto& entry) {
      return !std::holds_alternative<add_status::Skipped>(entry.second);
    });
    if (any_taken) {
      auto app = state_.app.lock();
      if (co_await show_popover_enabled(app)) {
        // The pop-over's manager comes with the desktop windows; until it is registered there is
        // no pop-over to show, and a request must not take the program down for it.
        if (auto manager = app->try_state<popover::Manager>())
          manager->popover_show_after_files_added();
      }
    }
    co_return json_answer(wire::write_json(ProcessFilesResponse{std::move(*added)}));
  }

 private:
  FilesRoutesState state_;
};

}  // namespace

webserver::HandlerPtr route_files_get(FilesRoutesState state) {
  return std::make_shared<const FilesGet>(std::move(state));
}

webserver::HandlerPtr route_files_handle(FilesRoutesState state) {
  return std::make_shared<const FilesHandle>(std::move(state));
}

}  // namespace tw::features::mf::httpapi
