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
#include "utils/last_text_memo.h"

namespace tw::features::mf::httpapi {

namespace asio = boost::asio;
using webserver::Request;
using webserver::Response;

namespace {

// The members of a map's compact text, added in id order; "" for an empty map.
class MapText {
 public:
  void add(std::string_view member) {
    text_ += text_.empty() ? '{' : ',';
    text_ += member;
  }
  std::string take() && {
    if (!text_.empty()) text_ += '}';
    return std::move(text_);
  }

 private:
  std::string text_;
};

// The file's member of the map's text: the text of the map holding only it, without its braces,
// so that members joined in id order give the text of the whole map.
std::string map_member_text(const std::string& id, FileStatus file) {
  std::map<std::string, FileStatus> one;
  one.emplace(id, std::move(file));
  std::string text = media_files_sorted_text(one);
  return text.substr(1, text.size() - 2);
}

// An empty text (an empty map) is unchanged and leaves `last_queued` alone.
SerializedFilesMap compared_with_last_queued(std::string text, SerializedStateCell& last_queued) {
  if (text.empty()) return {false, {}};
  const bool changed = media_files_handler_swap_serialized_state(last_queued, text);
  return {changed, std::move(text)};
}

// The finished-status rule of the announcements: a finished file is followed only once its
// outcome is complete.
bool kept_in_events(const MediaFileDto& dto) {
  if (const auto* done = std::get_if<status::Completed>(&dto.status))
    return done->duration_millis.has_value() && dto.output_files.has_value();
  if (const auto* failed = std::get_if<status::Error>(&dto.status))
    return failed->duration_millis.has_value();
  return true;
}

// One payload as the streams read it: the member text of every file the events keep, by id; or
// the reader's failure.
using ObservedPayload = Result<std::map<std::string, std::string>>;

ObservedPayload observe_payload(const nlohmann::json& payload) {
  auto files = read_media_handler_files_payload(payload);
  if (!files) return fail(std::move(files).error());
  std::map<std::string, std::string> members;
  for (const auto& [id, dto] : *files)
    if (kept_in_events(dto)) members.emplace(id, map_member_text(id, file_status_of(dto)));
  return members;
}

}  // namespace

class ObservePayloadReads {
 public:
  // Read once per payload text; the same text gives the same read, so a kept one is reused. A
  // stream hearing another thread's announcement does not wait for that thread's read.
  std::shared_ptr<const ObservedPayload> read(const nlohmann::json& payload) {
    if (!payload.is_string())
      return std::make_shared<const ObservedPayload>(observe_payload(payload));
    const auto& text = payload.get_ref<const std::string&>();
    if (auto kept = memo_.find(text)) return kept;
    auto read = std::make_shared<const ObservedPayload>(observe_payload(payload));
    memo_.keep(text, read);
    return read;
  }

 private:
  LastTextMemo<ObservedPayload> memo_;
};

class ObserveQueue {
 public:
  ObserveQueue() {
    last_queued.state.with(
        [](SerializedState& s) { s.text = std::make_shared<const std::string>("{}"); });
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
  // The same for a map's text.
  void queue_text_if_changed(std::string text) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    auto serialized = compared_with_last_queued(std::move(text), last_queued);
    if (serialized.changed) push_locked(std::move(serialized.text));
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
    // Shared, so that the copy the shell takes at every announcement is cheap.
    auto listening =
        std::make_shared<const ObserveEventState>(std::move(ids), queue, payload_reads());
    const std::uint64_t listener =
        app->listen(kFilesEvent, [listening = std::move(listening)](const nlohmann::json& payload) {
          route_files_observe_event(*listening, payload);
        });

    Response r = Response::empty(200);
    r.set_header("content-type", "text/event-stream");
    r.set_header("cache-control", "no-cache");
    r.stream =
        std::make_shared<ObserveFilesStream>(state_.app, listener, queue, options_.keep_alive);
    co_return r;
  }

 private:
  // The open streams' shared reads; made afresh once every stream has gone, so that nothing of
  // the last payload outlives them.
  std::shared_ptr<ObservePayloadReads> payload_reads() const {
    std::lock_guard lock(reads_mutex_);
    auto reads = reads_.lock();
    if (!reads) {
      reads = std::make_shared<ObservePayloadReads>();
      reads_ = reads;
    }
    return reads;
  }

  FilesRoutesState state_;
  ObserveOptions options_;
  mutable std::mutex reads_mutex_;
  mutable std::weak_ptr<ObservePayloadReads> reads_;
};

}  // namespace

Result<SerializedFilesMap> observe_files_serialize_filtered_map(
    const std::map<std::string, FileStatus>& files, SerializedStateCell& last_queued) {
  MapText text;
  for (const auto& [id, file] : files)
    text.add(map_member_text(id, file));
  return compared_with_last_queued(std::move(text).take(), last_queued);
}

void route_files_observe_event(const ObserveEventState& state, const nlohmann::json& payload) {
  const auto read = state.payloads->read(payload);
  if (!*read) {
    analytics::report_non_fatal_error(kObserveFilesEventParseError, read->error());
    return;
  }
  // The members were written once for every stream; each picks its own.
  MapText selected;
  for (const auto& [id, member] : **read)
    if (state.ids.empty() || state.ids.contains(id)) selected.add(member);
  state.queue->queue_text_if_changed(std::move(selected).take());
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
