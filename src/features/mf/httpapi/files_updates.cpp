#include "features/mf/httpapi/files_updates.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <variant>

#include "features/analytics/report.h"
#include "features/mf/httpapi/files_event.h"
#include "features/mf/httpapi/json_body.h"
#include "features/mf/media_files_status.h"
#include "features/webserver/error_response.h"
#include "platform/shell/app.h"

namespace tw::features::mf::httpapi {

namespace asio = boost::asio;
using webserver::Request;
using webserver::Response;

class ObserveQueue {
 public:
  ObserveQueue() {
    last_queued.state.with([](SerializedState& s) { s.text = "{}"; });
  }

  // Serialises, compares and queues under the queue's lock, so that two announcements heard on
  // two threads are queued in the order their texts replaced the last-queued one.
  Result<void> queue_if_changed(const std::map<std::string, FileStatus>& files) {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    auto serialized = observe_files_serialize_filtered_map(files, last_queued);
    if (!serialized) return fail(std::move(serialized).error());
    if (serialized->changed) push_locked(std::move(serialized->text));
    return {};
  }

  void push(std::string text) {
    std::lock_guard lock(mutex_);
    push_locked(std::move(text));
  }

  // The next queued text, none when empty; `ended` once closed or cancelled.
  std::optional<std::string> pop(bool& ended) {
    std::lock_guard lock(mutex_);
    ended = closed_ || cancelled_;
    if (ended || events_.empty()) return std::nullopt;
    std::string text = std::move(events_.front());
    events_.pop_front();
    return text;
  }

  // The body writer's wake-up timer, made on its executor at its first wait.
  std::shared_ptr<asio::steady_timer> timer(const asio::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    if (!timer_) {
      timer_ = std::make_shared<asio::steady_timer>(executor);
      executor_ = executor;
    }
    return timer_;
  }

  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    wake_locked();
  }

  // Only the body's owner closes, once nothing waits in `next` any more: no wake-up is due.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    events_.clear();
  }

  SerializedStateCell last_queued;

 private:
  void push_locked(std::string text) {
    if (closed_) return;
    events_.push_back(std::move(text));
    wake_locked();
  }
  // The timer is touched only on its own executor: the cancel is posted there.
  void wake_locked() {
    if (!timer_) return;
    asio::post(*executor_, [timer = timer_] { timer->cancel(); });
  }

  std::mutex mutex_;
  std::deque<std::string> events_;
  bool closed_ = false;
  bool cancelled_ = false;
  std::shared_ptr<asio::steady_timer> timer_;
  std::optional<asio::any_io_executor> executor_;
};

namespace {

// The finished-status rule of the announcements: a finished file is followed only once its
// outcome is complete.
bool kept_in_events(const MediaFileDto& dto) {
  if (const auto* done = std::get_if<status::Completed>(&dto.status))
    return done->duration_millis.has_value() && dto.output_files.has_value();
  if (const auto* failed = std::get_if<status::Error>(&dto.status))
    return failed->duration_millis.has_value();
  return true;
}

class FilesObserve final : public webserver::Handler {
 public:
  FilesObserve(FilesRoutesState state, ObserveOptions options)
      : state_(std::move(state)), options_(options) {}

  asio::awaitable<Response> handle(Request& request) const override {
    auto body = co_await read_json_body<ObserveFilesRequest>(request);
    if (!body) co_return webserver_json_rejection_response(body.error());
    std::set<std::string> ids(body->ids.begin(), body->ids.end());
    auto queue = std::make_shared<ObserveQueue>();

    FileStatusFilter filter;
    if (!ids.empty()) filter.ids = ids;
    auto first = mf_api_get_file_statuses(*state_.api, filter);
    if (!first)
      co_return webserver::webserver_error_response(
          500, "Failed to get files statuses: " + first.error().debug_text());
    if (auto queued = queue->queue_if_changed(*first); !queued)
      co_return webserver::webserver_error_response(
          500, "Failed to get files statuses: " + queued.error().debug_text());

    auto app = state_.app.lock();
    if (!app)
      co_return webserver::webserver_error_response(
          500, "Failed to get files statuses: app-not-running");
    ObserveEventState listening{std::move(ids), queue};
    const std::uint64_t listener =
        app->listen(kFilesEvent, [listening = std::move(listening)](const nlohmann::json& payload) {
          route_files_observe_event(listening, payload);
        });

    Response r = Response::empty(200);
    r.set_header("content-type", "text/event-stream");
    r.set_header("cache-control", "no-cache");
    r.stream =
        std::make_shared<ObserveFilesStream>(state_.app, listener, queue, options_.keep_alive);
    co_return r;
  }

 private:
  FilesRoutesState state_;
  ObserveOptions options_;
};

}  // namespace

Result<SerializedFilesMap> observe_files_serialize_filtered_map(
    const std::map<std::string, FileStatus>& files, SerializedStateCell& last_queued) {
  if (files.empty()) return SerializedFilesMap{false, {}};
  // The generic value tree orders every object's members, so equal content gives equal text.
  std::string text = media_files_sorted_text(files);
  const bool changed = media_files_handler_swap_serialized_state(last_queued, text);
  return SerializedFilesMap{changed, std::move(text)};
}

void route_files_observe_event(const ObserveEventState& state, const nlohmann::json& payload) {
  auto files = read_media_handler_files_payload(payload);
  if (!files) {
    analytics::report_non_fatal_error(kObserveFilesEventParseError, files.error());
    return;
  }
  std::map<std::string, FileStatus> selected;
  for (const auto& [id, dto] : *files) {
    if (!state.ids.empty() && !state.ids.contains(id)) continue;
    if (!kept_in_events(dto)) continue;
    selected.emplace(id, file_status_of(dto));
  }
  if (auto queued = state.queue->queue_if_changed(selected); !queued)
    analytics::report_non_fatal_error(kObserveFilesEventSerializeError, queued.error());
}

void observe_files_forward_event(std::string text, ObserveQueue& queue) {
  queue.push(std::move(text));
}

ObserveFilesStream::ObserveFilesStream(std::weak_ptr<platform::shell::App> app,
                                       std::uint64_t listener, std::shared_ptr<ObserveQueue> queue,
                                       std::chrono::milliseconds keep_alive)
    : app_(std::move(app)),
      listener_(listener),
      queue_(std::move(queue)),
      keep_alive_(keep_alive),
      deadline_(std::chrono::steady_clock::now() + keep_alive) {}

ObserveFilesStream::~ObserveFilesStream() {
  queue_->close();
  if (auto app = app_.lock()) app->unlisten(listener_);
}

asio::awaitable<std::optional<std::string>> ObserveFilesStream::next() {
  const auto timer = queue_->timer(co_await asio::this_coro::executor);
  for (;;) {
    bool ended = false;
    if (auto text = queue_->pop(ended)) {
      deadline_ = std::chrono::steady_clock::now() + keep_alive_;
      co_return "data: " + *text + "\n\n";
    }
    if (ended) co_return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline_) {
      deadline_ = std::chrono::steady_clock::now() + keep_alive_;
      co_return std::string(":\n\n");
    }
    timer->expires_at(deadline_);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void ObserveFilesStream::cancel() {
  queue_->cancel();
}

webserver::HandlerPtr route_files_observe(FilesRoutesState state, ObserveOptions options) {
  return std::make_shared<const FilesObserve>(std::move(state), options);
}

}  // namespace tw::features::mf::httpapi
