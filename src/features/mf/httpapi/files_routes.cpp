#include "features/mf/httpapi/files_routes.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "features/mf/httpapi/json_body.h"
#include "features/webserver/error_response.h"
#include "utils/process_memory.h"

namespace tw::features::mf::httpapi {

namespace asio = boost::asio;
using webserver::Request;
using webserver::Response;
using webserver::webserver_error_response;

namespace {

Response json_answer(std::string body) {
  return Response::text(200, "application/json", std::move(body));
}

// The answer's text, `wire::write_json(GetFilesResponse{statuses})` byte for byte, written
// straight from the statuses it is given. Nothing of it is kept beside the answer the cache keeps:
// the statuses are built afresh for every new answer anyway, and each file's member kept to be
// copied would hold a second whole text and a copy of every status of thousands of files.
class FilesAnswerText {
 public:
  std::string write(const std::map<std::string, FileStatus>& statuses) {
    std::string text = "{\"files\":{";
    // The last answer's size, so that a list of thousands is not copied as it grows.
    text.reserve(size_hint_.load(std::memory_order_relaxed));
    bool first = true;
    for (const auto& [id, status] : statuses) {
      if (!first) text += ',';
      first = false;
      wire::write_json(text, id);
      text += ':';
      wire::write_json(text, status);
    }
    text += "}}";
    size_hint_.store(text.size(), std::memory_order_relaxed);
    return text;
  }

 private:
  std::atomic<std::size_t> size_hint_ = 0;
};

class FilesGet final : public webserver::Handler {
 public:
  explicit FilesGet(FilesRoutesState state) : state_(std::move(state)) {}

  // The kept text goes out as it is: a list of thousands is sent, not copied, while nothing in
  // it changed.
  asio::awaitable<Response> handle(Request&) const override {
    auto text = answer_->shared_text(
        *state_.api, [this](const auto& statuses) { return texts_->write(statuses); });
    if (!text)
      co_return webserver_error_response(
          500, "Failed to get files statuses: " + text.error().debug_text());
    co_return Response::shared_text(200, "application/json", std::move(*text));
  }

 private:
  FilesRoutesState state_;
  std::shared_ptr<StatusesTextCache> answer_ = std::make_shared<StatusesTextCache>();
  std::shared_ptr<FilesAnswerText> texts_ = std::make_shared<FilesAnswerText>();
};

class FilesHandle final : public webserver::Handler {
 public:
  explicit FilesHandle(FilesRoutesState state) : state_(std::move(state)) {}

  asio::awaitable<Response> handle(Request& request) const override {
    auto body = co_await read_json_body<ProcessFilesRequest>(request);
    if (!body) co_return webserver_json_rejection_response(body.error());
    auto inputs = co_await state_.api->check(std::move(body->files));
    if (!inputs) co_return webserver_error_response(400, inputs.error());
    MediaFileSource source = source::EmbeddedWebServer{};
    auto added = co_await intake_add_files(*state_.api, state_.app.lock(), std::move(*inputs),
                                           std::move(source), NewFilesMode::trigger_if_idle,
                                           nullptr, FreedPages::left_to_door);
    if (!added)
      co_return webserver_error_response(500,
                                         "Failed to handle files: " + added.error().debug_text());
    const bool release = added->size() >= kReleaseFreedAfterFiles;
    std::string text = wire::write_json(ProcessFilesResponse{std::move(*added)});
    // The statuses of every file are freed by now, and what the intake set going (the traces'
    // writing, the first jobs) has freed its own first blocks.
    if (release) process_memory_release_freed();
    co_return json_answer(std::move(text));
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
