/*
 * Serves MCP's streamable HTTP transport: POST carries JSON-RPC messages in, answers go back as
 * server-sent events, GET resumes a stream or opens a standalone one, and DELETE ends a session. A
 * request that passes the header and body checks finds or opens a Session, whose handler produces
 * the answer; that becomes a numbered event, kept in a Channel for replay and pushed to the
 * EventStream that is the response body. Channels hold streams weakly, so an answer outlives a
 * dropped connection. Locks nest in one order: the session store's mutex, then a session's, then a
 * stream's.
 */
#include "features/mcpserver/transport.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/mcpserver/handler.h"
#include "lib/runtime/spawn_reported.h"
#include "utils/debug_text.h"
#include "utils/wire/wire.h"

namespace tw::features::mcpserver {

namespace asio = boost::asio;
namespace web = webserver;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// One response body of server-sent events. Pieces are pushed from any thread; `next` waits for
// the next one on the connection's strand, and yields a keep-alive comment when none came for
// the interval.
class EventStream final : public web::ResponseStream,
                          public std::enable_shared_from_this<EventStream> {
 public:
  // The stream has to be owned by a shared_ptr, because wake() calls shared_from_this(). No timer
  // is made here, as the connection's executor is known only once next() runs.
  explicit EventStream(std::chrono::milliseconds keep_alive) : keep_alive_(keep_alive) {}

  asio::awaitable<std::optional<std::string>> next() override {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
      {
        // Emptiness is checked and waiting_ set under one lock, so a push either is seen here or
        // finds waiting_ true and posts a wake-up. The inner block releases the lock before the
        // coroutine suspends.
        std::lock_guard lock(mutex_);
        if (!pending_.empty()) {
          // What is there goes out as one chunk.
          std::size_t size = 0;
          for (const auto& part : pending_)
            size += part->size();
          std::string piece;
          piece.reserve(size);
          for (; !pending_.empty(); pending_.pop_front())
            piece += *pending_.front();
          co_return piece;
        }
        // Tested after pending_, so pieces pushed before finish() are still delivered before the
        // end is reported.
        if (ended_) co_return std::nullopt;
        if (!timer_) {
          timer_.emplace(executor);
          executor_ = executor;
        }
        timer_->expires_after(keep_alive_);
        waiting_ = true;
      }
      boost::system::error_code ec;
      // A wake-up cancels the timer, and redirect_error turns that into `ec` instead of an
      // exception. Cancellation, or expiry just as something arrived, goes round the loop to read
      // the new state; plain expiry with nothing pending yields the keep-alive. A late cancel that
      // hits a newer wait costs one extra pass.
      co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      std::lock_guard lock(mutex_);
      waiting_ = false;
      if (!ec && pending_.empty() && !ended_) co_return std::string(":\n\n");
    }
  }

  void cancel() override { finish(); }

  // Hands over the remaining pieces without joining them, and only once no more can come. An
  // answer that post() awaited directly has ended its stream by the time the response is returned,
  // so its whole body is available here. While the stream is open the result is nullopt, and
  // nothing is taken.
  std::optional<std::vector<web::SharedBytes>> take_if_ended() override {
    std::lock_guard lock(mutex_);
    if (!ended_) return std::nullopt;
    std::vector<web::SharedBytes> all(std::make_move_iterator(pending_.begin()),
                                      std::make_move_iterator(pending_.end()));
    pending_.clear();
    return all;
  }

  // Queues pointers, not bytes, so the channel's replay copy and the stream share one buffer.
  // Pieces pushed after the end are dropped.
  void push(const std::vector<web::SharedBytes>& parts) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    pending_.insert(pending_.end(), parts.begin(), parts.end());
    wake();
  }
  void push(std::string piece) { push({std::make_shared<const std::string>(std::move(piece))}); }
  // Ends the stream once what was pushed is sent.
  void finish() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    wake();
  }

 private:
  // Under the lock. The timer is touched on its strand only.
  void wake() {
    if (!waiting_) return;
    // Asio timers are not thread-safe and pushes come from any thread, so the cancel is posted to
    // the connection's executor. The captured pointer keeps the stream alive until it has run.
    asio::post(executor_, [self = shared_from_this()] {
      if (self->timer_) self->timer_->cancel();
    });
  }

  std::chrono::milliseconds keep_alive_;
  std::mutex mutex_;
  std::deque<web::SharedBytes> pending_;
  bool ended_ = false;
  bool waiting_ = false;
  std::optional<asio::steady_timer> timer_;
  asio::any_io_executor executor_;
};

// A JSON-RPC message to send: whole in `text`, or a result that a cache keeps, in `shared`,
// with its envelope's head in `text`.
struct Outgoing {
  std::string text;
  web::SharedBytes shared;
};

// Only a result text with `shared` set takes the split form; then `text` holds just the envelope's
// head, and sse_event() adds the matching tail. Any other answer is written out whole.
Outgoing outgoing(const Json& id, McpAnswer answer) {
  if (auto* text = std::get_if<McpResultText>(&answer); text && text->shared)
    return {mcp_response_head(id), std::move(text->shared)};
  return {mcp_response_text(id, std::move(answer)), nullptr};
}

// The event as the parts it is sent and kept from. A cached result is one of them as it stands;
// otherwise the event is made in the message's own buffer: the answers that write text leave room
// for its head, so a list of thousands of files is moved within its buffer, not copied into
// another.
std::vector<web::SharedBytes> sse_event(std::uint64_t id, Outgoing message) {
  constexpr std::string_view kEnd = "\n\n";
  // For id 7 the head is "id: 7", "event: message" and "data: " on successive lines. The payload
  // follows on that last line, so it must contain no raw newline, which would end the data field.
  std::string head = "id: " + std::to_string(id) + "\nevent: message\ndata: ";
  if (message.shared) {
    head += message.text;
    return {std::make_shared<const std::string>(std::move(head)), std::move(message.shared),
            std::make_shared<const std::string>(std::string(kMcpResponseTail) += kEnd)};
  }
  std::string& text = message.text;
  // Reserving the final size first means the insert and the append cause at most one reallocation.
  // With id 7 that is 27 bytes of head and 2 of ending on top of the message.
  text.reserve(text.size() + head.size() + kEnd.size());
  text.insert(0, head);
  text += kEnd;
  return {std::make_shared<const std::string>(std::move(text))};
}

// One stream of a session as events go: a POST's answer stream or the standalone GET stream.
// It keeps its last events for a resumption, and outlives the response body that carried it.
struct Channel {
  bool standalone = false;
  bool done = false;  // every answer it was opened for is sent
  std::deque<std::pair<std::uint64_t, std::vector<web::SharedBytes>>> events;
  // Weak, so that the response body decides how long the stream lives: once the body is gone,
  // lock() fails and the channel counts as not open, while its events stay for replay.
  std::weak_ptr<EventStream> attached;

  bool open() const {
    auto s = attached.lock();
    return s != nullptr;
  }
};

// What one client shares between its requests. `mutex` guards the mutable members below it; `id`
// and `handler` are const and are read without it.
struct Session : McpSession {
  Session(std::string id, McpServerHandler handler)
      : id(std::move(id)), handler(std::move(handler)) {}

  const std::string id;
  const McpServerHandler handler;

  std::mutex mutex;
  bool closed = false;
  // Numbered across the session, not per channel, so a Last-Event-ID alone identifies the channel.
  // It starts at 1 because 0 is the id of the priming event.
  std::uint64_t next_event = 1;
  std::deque<std::shared_ptr<Channel>> channels;  // the recent ones, for resumption
  std::shared_ptr<Channel> standalone;
  // The key is the id's JSON dump, which keeps the number 1 and the string "1" apart, since the
  // latter keeps its quotes.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> in_flight;  // by request id
  Clock::time_point last_activity = Clock::now();

  bool has_open_stream() {
    for (const auto& c : channels)
      if (c->open()) return true;
    return standalone && standalone->open();
  }
  // Under the lock.
  void remember(std::shared_ptr<Channel> channel, std::size_t keep) {
    channels.push_back(std::move(channel));
    while (channels.size() > keep)
      channels.pop_front();
  }
  // Under the lock.
  void send(Channel& channel, Outgoing message, std::size_t keep) {
    // An id is used up and the event stored even when no stream is attached, so a client that lost
    // its connection can fetch it later.
    const std::uint64_t id = next_event++;
    // The stream and the replay share the event's bytes.
    const auto& parts = channel.events.emplace_back(id, sse_event(id, std::move(message))).second;
    // Has to come before the trimming below: `parts` refers into channel.events, and with a `keep`
    // of 0 the loop removes that very element.
    if (auto s = channel.attached.lock()) s->push(parts);
    while (channel.events.size() > keep)
      channel.events.pop_front();
  }
  // Under the lock.
  void end_streams() {
    // `closed` makes answer() drop the result of a call that is still running. Setting the flags
    // does not interrupt the handler; answer() reads them after it returns.
    closed = true;
    for (auto& c : channels)
      if (auto s = c->attached.lock()) s->finish();
    if (standalone)
      if (auto s = standalone->attached.lock()) s->finish();
    for (auto& [id, flag] : in_flight)
      flag->store(true);
  }
};

// `mutex` guards the session map: lookups take it shared, while adding, removing and sweeping take
// it exclusively.
struct State {
  std::weak_ptr<platform::shell::App> app;
  std::string version;
  TransportOptions options;
  McpServices services;
  std::shared_mutex mutex;
  // std::less<> allows lookup by string_view without building a std::string key.
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions;
  std::atomic<Clock::time_point> last_sweep{Clock::time_point()};
};

// For refusals made before a request is dispatched, so the id is null, as JSON-RPC prescribes when
// the request's id could not be established.
web::Response rpc_error_response(unsigned status, int code, std::string message) {
  const Json body = {{"jsonrpc", "2.0"},
                     {"error", {{"code", code}, {"message", std::move(message)}}},
                     {"id", nullptr}};
  return web::Response::text(status, "application/json", body.dump());
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Drops parameters and case: "Application/JSON; charset=utf-8" becomes "application/json". Without
// a semicolon, find() gives npos and substr() takes the whole value.
std::string media_type(std::string_view value) {
  return lower(web::trim_blanks(value.substr(0, value.find(';'))));
}

// Whether an Accept value admits `type` ("type/subtype"), wildcards included.
bool accepts(std::optional<std::string_view> accept, std::string_view type) {
  // A missing header counts as no match, so clients have to name the types they take.
  if (!accept) return false;
  const std::string_view top = type.substr(0, type.find('/'));
  std::string_view rest = *accept;
  for (;;) {
    const auto comma = rest.find(',');
    const std::string range = media_type(rest.substr(0, comma));
    if (range == type || range == "*/*" || range == std::string(top) + "/*") return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// Printable ASCII only, 32 to 126; an empty string passes.
bool visible(std::string_view s) {
  for (unsigned char c : s)
    if (c < 32 || c > 126) return false;
  return true;
}

// 128 random bits as 32 hexadecimal digits.
std::string new_session_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string id;
  for (int word = 0; word < 4; ++word) {
    auto bits = static_cast<std::uint32_t>(device());
    // Takes the lowest four bits first, so the word 0x1234abcd is written "dcba4321". The order is
    // irrelevant for a random id, and the fixed eight rounds keep leading zeros.
    for (int i = 0; i < 8; ++i, bits >>= 4)
      id += kHex[bits & 15];
  }
  return id;
}

class Transport final : public web::Handler {
 public:
  explicit Transport(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Tasks started by post() hold their session, not the state, and may finish later. end_streams()
  // marks each stored session closed, so they send nothing then.
  ~Transport() override {
    std::unique_lock lock(state_->mutex);
    for (auto& [id, session] : state_->sessions) {
      std::lock_guard session_lock(session->mutex);
      session->end_streams();
    }
    state_->sessions.clear();
  }

  asio::awaitable<web::Response> handle(web::Request& request) const override {
    // Runs before the session is looked up, so a request does not revive a session whose idle time
    // has passed if this sweep removes it; it gets a 404.
    sweep();
    if (request.method == "POST") co_return co_await post(request);
    if (request.method == "GET") co_return get(request);
    if (request.method == "DELETE") co_return remove(request);
    web::Response r = web::Response::empty(405);
    r.set_header("Allow", "GET, POST, DELETE");
    co_return r;
  }

 private:
  struct Lookup {
    std::shared_ptr<Session> session;
    std::optional<web::Response> refusal;
  };

  // The session a request names, and its protocol version header checked.
  Lookup session_of(const web::Request& request, bool check_version = true) const {
    const auto id = request.header("mcp-session-id");
    if (!id) return {nullptr, web::Response::plain(400, "Bad Request: Session ID is required")};
    std::shared_ptr<Session> session;
    {
      std::shared_lock lock(state_->mutex);
      const auto it = state_->sessions.find(*id);
      if (it != state_->sessions.end()) session = it->second;
    }
    if (!session) return {nullptr, web::Response::plain(404, "Not Found: Session not found")};
    if (check_version) {
      if (auto refusal = version_refusal(request)) return {nullptr, std::move(refusal)};
    }
    std::lock_guard lock(session->mutex);
    session->last_activity = Clock::now();
    return {std::move(session), std::nullopt};
  }

  static std::optional<web::Response> version_refusal(const web::Request& request) {
    const auto version = request.header("mcp-protocol-version");
    // The header is optional; only one that is present and wrong leads to a refusal.
    if (!version) return std::nullopt;
    // Comes first because the next refusal quotes the value back in its message.
    if (!visible(*version))
      return web::Response::plain(400, "Bad Request: Invalid MCP-Protocol-Version header encoding");
    if (!is_supported_protocol_version(*version))
      return web::Response::plain(
          400, "Bad Request: Unsupported MCP-Protocol-Version: " + excerpt(*version));
    return std::nullopt;
  }

  // Ends sessions that had no request for the idle time and hold no open stream; looks at most
  // once a second, so that requests do not queue on the store's lock for it.
  void sweep() const {
    const auto now = Clock::now();
    auto last = state_->last_sweep.load();
    // Of several requests that read the same old time, the exchange lets one through; the others
    // return without touching the store's lock.
    if (now - last < std::chrono::seconds(1) ||
        !state_->last_sweep.compare_exchange_strong(last, now))
      return;
    std::unique_lock lock(state_->mutex);
    for (auto it = state_->sessions.begin(); it != state_->sessions.end();) {
      auto& session = *it->second;
      std::lock_guard session_lock(session.mutex);
      if (session.has_open_stream()) {
        // An open stream counts as activity, so the idle time runs from the last sweep that saw it
        // open, not from the request that opened it.
        session.last_activity = now;
      } else if (now - session.last_activity >= state_->options.session_idle) {
        session.end_streams();
        it = state_->sessions.erase(it);
        continue;
      }
      ++it;
    }
  }

  web::Response event_stream_response(std::shared_ptr<EventStream> stream,
                                      const std::string& session_id) const {
    web::Response r;
    r.status = 200;
    r.set_header("Content-Type", "text/event-stream");
    r.set_header("Cache-Control", "no-cache");
    r.set_header("Mcp-Session-Id", session_id);
    r.stream = std::move(stream);
    return r;
  }

  // Gives the client an event id before any answer exists, so it can resume even if the connection
  // drops first. A retry count of 3000 yields the line "retry: 3000", which SSE clients read as a
  // reconnection delay in milliseconds.
  std::string priming() const {
    return "id: 0\nretry: " + std::to_string(state_->options.retry.count()) + "\ndata: \n\n";
  }

  asio::awaitable<web::Response> post(web::Request& request) const {
    // Both types are required whatever the message holds. These header checks come before the body
    // is read, so a refusal here costs no body.
    if (!accepts(request.header("accept"), "application/json") ||
        !accepts(request.header("accept"), "text/event-stream"))
      co_return web::Response::plain(406,
                                     "Not Acceptable: Client must accept both application/json and "
                                     "text/event-stream");
    if (media_type(request.header("content-type").value_or("")) != "application/json")
      co_return web::Response::plain(
          415, "Unsupported Media Type: Content-Type must be application/json");
    auto body = co_await request.read_body();
    if (!body) co_return web::body_rejection(body.error());
    // The strict reader refuses nesting past its limit while it reads, before anything below
    // copies or walks the message recursively, which a value some ten thousand levels deep would
    // take past the end of the stack.
    auto parsed = wire::read_json<Json>(*body);
    if (!parsed) co_return rpc_error_response(400, -32700, "Parse error");
    Json message = std::move(*parsed);
    if (message.is_array())
      co_return rpc_error_response(400, -32600, "Invalid Request: batches are not supported");
    // The is_object() test must come first, as value() throws on other types. A missing "jsonrpc"
    // gives null, which differs from "2.0".
    const bool well_formed = message.is_object() && message.value("jsonrpc", Json()) == "2.0";
    const auto method_it = well_formed ? message.find("method") : message.end();
    const bool has_method = well_formed && method_it != message.end() && method_it->is_string();
    // Only strings and integers count as ids; null or 1.5 do not. contains() runs before
    // operator[], which would otherwise insert a null "id" into the message.
    const bool has_id = well_formed && message.contains("id") &&
                        (message["id"].is_string() || message["id"].is_number_integer());
    // A client's reply to a server request: an id and a result or error, but no method. It is
    // acknowledged below and its content not used.
    const bool is_response = well_formed && !has_method && has_id &&
                             (message.contains("result") || message.contains("error"));
    if (!has_method && !is_response) co_return rpc_error_response(400, -32600, "Invalid Request");
    // A method with an unusable id is refused here; otherwise it would pass for a notification and
    // the client would wait for an answer that never comes.
    if (has_method && message.contains("id") && !has_id)
      co_return rpc_error_response(400, -32600, "Invalid Request");

    const std::string method = has_method ? method_it->get<std::string>() : std::string();
    Json params = message.value("params", Json());
    std::shared_ptr<Session> session;
    // Only an initialize request with an id and no session header opens a session. Everything
    // else, notifications included, must name an existing one.
    if (method == "initialize" && has_id && !request.header("mcp-session-id")) {
      session = open_session();
    } else {
      auto found = session_of(request);
      if (found.refusal) co_return std::move(*found.refusal);
      session = std::move(found.session);
    }

    // Nothing to answer, so no stream is made: 202 with an empty body. Of the notifications, only
    // a cancellation has an effect here.
    if (!has_id || is_response) {
      if (method == "notifications/cancelled") cancel(*session, params);
      web::Response r = web::Response::empty(202);
      r.set_header("Mcp-Session-Id", session->id);
      co_return r;
    }

    auto stream = std::make_shared<EventStream>(state_->options.keep_alive);
    auto channel = std::make_shared<Channel>();
    channel->attached = stream;
    // Pushed before the answer can start, so event 0 is the first in the stream.
    stream->push(priming());
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const Json id = message["id"];
    {
      // The in-flight entry has to exist before the call starts, or a cancellation could arrive
      // and find nothing. The lock ends with this block because answer() takes the same mutex, and
      // on the direct path it runs within this coroutine.
      std::lock_guard lock(session->mutex);
      session->remember(channel, state_->options.replayed_events);
      session->in_flight[id.dump()] = cancelled;
    }
    const bool waits = method == "tools/call" || method == "resources/read";
    McpRequest call{method, std::move(params)};
    auto task =
        answer(session, channel, std::move(call), id, cancelled, state_->options.replayed_events);
    if (waits) {
      // Calls that reach the program's services may take long: their stream opens at once and
      // gets keep-alives while they run.
      runtime::spawn_reported(co_await asio::this_coro::executor, std::move(task),
                              "mcp-request-task-failed");
    } else {
      // The others answer at once; the answer goes out with the priming event in one chunk.
      co_await std::move(task);
    }
    co_return event_stream_response(std::move(stream), session->id);
  }

  // Runs one call and ends its stream. Everything is passed by value, since a spawned task can
  // outlive the request and its response. The message is serialized before the lock is taken, so a
  // large answer does not hold up the session's other requests.
  static asio::awaitable<void> answer(std::shared_ptr<Session> session,
                                      std::shared_ptr<Channel> channel, McpRequest call, Json id,
                                      std::shared_ptr<std::atomic<bool>> cancelled,
                                      std::size_t keep) {
    McpAnswer answer = co_await session->handler.handle_request(std::move(call), *session);
    Outgoing message = outgoing(id, std::move(answer));
    std::lock_guard lock(session->mutex);
    session->in_flight.erase(id.dump());
    // A cancelled call, or one whose session has closed, ends its stream with no answer event.
    if (!cancelled->load() && !session->closed) session->send(*channel, std::move(message), keep);
    // Set even when the answer was dropped, so a client that resumes this channel gets the end of
    // the stream instead of waiting.
    channel->done = true;
    if (auto s = channel->attached.lock()) s->finish();
  }

  static void cancel(Session& session, const Json& params) {
    // Both tests are needed: params may be null, and operator[] on a const object is undefined for
    // a missing key. An unknown or already answered request id is ignored.
    if (!params.is_object() || !params.contains("requestId")) return;
    std::lock_guard lock(session.mutex);
    const auto it = session.in_flight.find(params["requestId"].dump());
    if (it != session.in_flight.end()) it->second->store(true);
  }

  std::shared_ptr<Session> open_session() const {
    auto session = std::make_shared<Session>(
        new_session_id(), McpServerHandler(state_->app, state_->version, state_->services));
    std::unique_lock lock(state_->mutex);
    state_->sessions.emplace(session->id, session);
    return session;
  }

  web::Response get(const web::Request& request) const {
    if (!accepts(request.header("accept"), "text/event-stream"))
      return web::Response::plain(406, "Not Acceptable: Client must accept text/event-stream");
    auto found = session_of(request);
    if (found.refusal) return std::move(*found.refusal);
    Session& session = *found.session;
    auto stream = std::make_shared<EventStream>(state_->options.keep_alive);
    // Held through replay and attachment, so no event can be sent between the two and be missed,
    // doubled or put out of order.
    std::lock_guard lock(session.mutex);
    if (auto last = request.header("last-event-id")) {
      if (auto channel = resumed(session, *last)) {
        std::uint64_t after = 0;
        // resumed() has already admitted digits only, at most 19, so this cannot overflow: "42"
        // gives 4, then 4 * 10 + 2 = 42. With events 5, 6 and 7 kept and an id of 5, events 6 and
        // 7 are pushed.
        for (char c : *last)
          after = after * 10 + static_cast<std::uint64_t>(c - '0');
        for (const auto& [event_id, parts] : channel->events)
          if (event_id > after) stream->push(parts);
        if (channel->done) {
          stream->finish();
        } else {
          // A client may resume before the server notices that the old connection is gone. Ending
          // the old stream leaves one receiver for the channel's later events.
          if (auto old = channel->attached.lock()) old->finish();
          channel->attached = stream;
        }
        return event_stream_response(std::move(stream), session.id);
      }
    }
    // Also reached when the Last-Event-ID matched nothing. The conflict lasts only while the
    // earlier body is alive; after that a fresh channel replaces the old one, along with its kept
    // events.
    if (session.standalone && session.standalone->open())
      return web::Response::plain(409, "Conflict: Only one SSE stream is allowed per session");
    session.standalone = std::make_shared<Channel>();
    session.standalone->standalone = true;
    session.standalone->attached = stream;
    stream->push(priming());
    return event_stream_response(std::move(stream), session.id);
  }

  // The stream that sent event `last`, under the session's lock.
  static std::shared_ptr<Channel> resumed(Session& session, std::string_view last) {
    // Nineteen digits fit in 64 bits, as 9999999999999999999 is below 18446744073709551615, so
    // neither stoull() here nor the loop in get() overflows.
    if (last.empty() || last.size() > 19) return nullptr;
    for (char c : last)
      if (c < '0' || c > '9') return nullptr;
    // Every stream's priming event is "0": a client that saw no more of a POST's stream than
    // that resumes the latest one.
    if (last == "0") return session.channels.empty() ? session.standalone : session.channels.back();
    const std::uint64_t id = std::stoull(std::string(last));
    for (const auto& c : session.channels)
      for (const auto& [event_id, bytes] : c->events)
        if (event_id == id) return c;
    if (session.standalone)
      for (const auto& [event_id, bytes] : session.standalone->events)
        if (event_id == id) return session.standalone;
    // Also the result for an event already trimmed from its channel, or whose channel is no longer
    // kept.
    return nullptr;
  }

  web::Response remove(const web::Request& request) const {
    auto found = session_of(request);
    if (found.refusal) return std::move(*found.refusal);
    {
      // The session leaves the store first, so no later request finds it, and its streams end
      // afterwards. The two locks are not nested, and `found` keeps the session alive past the
      // erase.
      std::unique_lock lock(state_->mutex);
      state_->sessions.erase(found.session->id);
    }
    std::lock_guard lock(found.session->mutex);
    found.session->end_streams();
    return web::Response::empty(200);
  }

  std::shared_ptr<State> state_;
};

}  // namespace

// The app is kept as a weak_ptr, so the transport does not prolong its life. The handler is const,
// and what changes between requests is reached through the shared State.
web::HandlerPtr mcp_streamable_http(std::weak_ptr<platform::shell::App> app, std::string version,
                                    TransportOptions options, McpServices services) {
  auto state = std::make_shared<State>();
  state->app = std::move(app);
  state->version = std::move(version);
  state->options = options;
  state->services = std::move(services);
  return std::make_shared<const Transport>(std::move(state));
}

}  // namespace tw::features::mcpserver
