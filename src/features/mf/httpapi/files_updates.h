// The files-updates stream on "/v1/files-updates": `route_files_observe` reads the ids to follow
// (`ObserveFilesRequest`; an empty list follows every file) and answers a server-sent-events
// stream. Its first event is the current statuses of the followed files; after that, every
// "media-handler-files" announcement of the handler becomes the same kind of map, restricted to
// the followed files, and is sent when its text differs from the one the stream queued last. An
// event is "data: " + compact JSON + two line feeds, whose objects list their members in
// ascending byte order at every depth; ":" and two line feeds go out after each keep-alive
// interval of silence.
//
// Every stream has its own FIFO queue, filled by its listener on the emitting thread and emptied
// by the body writer, so a slow client holds back only its own stream and loses nothing: every
// changed event reaches it in the order it was queued, for as long as it stays connected. The
// last-queued text changes when an event is queued. When the client goes (or the answer is to a
// HEAD request), the stream closes its queue and removes its listener; an event queued after that
// is dropped silently.
//
// The streams that hear one announcement read its payload once between them: the newest payload
// read is kept, by its text, for as long as any stream is open, as each file's member of the map
// text. Every stream still selects its own files and compares with its own last-queued text, and
// reports a payload that does not read.
//
//   router.route("/v1/files-updates", MethodRouter().get(route_files_observe(state, {})));
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "features/mf/handler.h"
#include "features/mf/httpapi/files_routes.h"
#include "features/mf/media_file_records.h"
#include "features/webserver/http.h"
#include "utils/error.h"

namespace tw::features::mf::httpapi {

struct ObserveOptions {
  // Silence after which the keep-alive comment is written; restarted by every write.
  std::chrono::milliseconds keep_alive{15000};
};

struct SerializedFilesMap {
  bool changed = false;
  std::string text;
};

// The map's compact text with sorted members, and whether it differs from `last_queued`, which
// then takes it. An empty map is unchanged with an empty text and leaves `last_queued` alone.
// Writing a map of records cannot fail here; the result type keeps the operation's shape.
Result<SerializedFilesMap> observe_files_serialize_filtered_map(
    const std::map<std::string, FileStatus>& files, SerializedStateCell& last_queued);

// One stream's queue, shared by its listener and its body; see the header comment.
class ObserveQueue;
// The payload read last, shared by the listeners of every open stream; see the header comment.
class ObservePayloadReads;

// The listener's state: the followed ids (empty: every file), the stream's queue, and the
// payload reads it shares with the other streams.
struct ObserveEventState {
  std::set<std::string> ids;
  std::shared_ptr<ObserveQueue> queue;
  std::shared_ptr<ObservePayloadReads> payloads;
};

// The listener for one "media-handler-files" payload: reads it, keeps the followed files (a
// "completed" one only with `durationMillis` and `outputFiles`, an "error" one only with
// `durationMillis`), and queues the map's text when it changed. A payload that does not read is
// reported under "httpapi-observe-files-event-parse-error" and dropped. Never waits.
void route_files_observe_event(const ObserveEventState& state, const nlohmann::json& payload);

// Puts one event's text at the end of the queue and wakes the body writer; dropped silently once
// the stream has closed.
void observe_files_forward_event(std::string text, ObserveQueue& queue);

// The response body of one stream.
class ObserveFilesStream final : public webserver::ResponseStream {
 public:
  ObserveFilesStream(std::weak_ptr<platform::shell::App> app, std::uint64_t listener,
                     std::shared_ptr<ObserveQueue> queue, std::chrono::milliseconds keep_alive);
  // Closes the queue, then removes the listener.
  ~ObserveFilesStream() override;
  ObserveFilesStream(const ObserveFilesStream&) = delete;
  ObserveFilesStream& operator=(const ObserveFilesStream&) = delete;

  // The next event, or the keep-alive after the interval of silence; none once cancelled.
  boost::asio::awaitable<std::optional<std::string>> next() override;
  void cancel() override;

 private:
  std::weak_ptr<platform::shell::App> app_;
  std::uint64_t listener_;
  std::shared_ptr<ObserveQueue> queue_;
  std::chrono::milliseconds keep_alive_;
  std::chrono::steady_clock::time_point deadline_;
};

// GET and HEAD "/v1/files-updates". A body rejection answers as every JSON route does; a failed
// first snapshot answers 500 "Failed to get files statuses: " and its report, as GET "/v1/files"
// does, with nothing registered.
webserver::HandlerPtr route_files_observe(FilesRoutesState state, ObserveOptions options);

}  // namespace tw::features::mf::httpapi
