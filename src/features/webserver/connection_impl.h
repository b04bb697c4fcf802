// Internal to the web server: one HTTP/1.1 connection over any Asio stream socket, written
// with Boost.Beast. server.cpp serves TCP connections with it; the fuzz entry and the benchmark
// drive it over socket pairs. Nothing outside src/features/webserver includes this header.
//
// A connection runs on its socket's executor (a strand per connection), and `stop`,
// `close_now` and `shed` are posted there, so the socket is only ever touched from that strand.
//
// Waiting on the client is bounded by `ConnectionLimits` (http.h): the head, each read of a body
// and the idle time between requests each have a deadline, one timer per connection. A head or
// an idle wait that passes its deadline closes the socket; a body that stops before its end is
// answered 408, whatever the handler made of the failed read, and the connection closes. While a
// handler runs or a stream is sent the client is not waited on and no deadline runs.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/webserver/http.h"

namespace tw::features::webserver::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// What the server does to a live connection from outside.
class LiveConnection {
 public:
  virtual ~LiveConnection() = default;
  // Ends the connection at once when it waits for a request or sends a stream; a request being
  // answered is finished first, and the connection closes after its answer.
  virtual void stop() = 0;
  // Ends the connection now, whatever it is doing.
  virtual void close_now() = 0;
  // Ends the connection if it is still in the wait for a head that `waiting` numbered.
  virtual void shed(std::uint64_t waiting) = 0;
};

// The connections of one server that wait for a request head, in the order they began to wait.
// Beyond the cap the one that waits longest is shed, so that clients that open connections and
// send nothing cannot use up the server's descriptors.
class WaitingHeads {
 public:
  explicit WaitingHeads(std::size_t cap) : cap_(cap < 1 ? 1 : cap) {}

  // The number of this wait, to hand back to `leave`.
  std::uint64_t enter(std::weak_ptr<LiveConnection> connection) {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<LiveConnection>>> shed;
    std::uint64_t number;
    {
      std::lock_guard lock(mutex_);
      number = next_++;
      waiting_.emplace(number, std::move(connection));
      while (waiting_.size() > cap_) {
        auto oldest = waiting_.begin();
        if (auto c = oldest->second.lock()) shed.emplace_back(oldest->first, std::move(c));
        waiting_.erase(oldest);
      }
    }
    for (auto& [n, c] : shed)
      c->shed(n);
    return number;
  }
  void leave(std::uint64_t number) {
    std::lock_guard lock(mutex_);
    waiting_.erase(number);
  }

 private:
  const std::size_t cap_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::weak_ptr<LiveConnection>> waiting_;
  std::uint64_t next_ = 0;
};

// 431 for a head over the limit, 400 for a request the parser refuses, none when the peer went
// away or the read was cancelled.
inline std::optional<unsigned> head_failure_status(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == http::make_error_code(http::error::bad_method).category()) return 400;
  return std::nullopt;
}

template <class Socket>
class Connection final : public LiveConnection,
                         public std::enable_shared_from_this<Connection<Socket>> {
 public:
  // Without `waiting`, the connection's waits for a head are not counted.
  Connection(Socket socket, asio::ip::address peer, HandlerPtr handler,
             ConnectionLimits limits = {}, std::shared_ptr<WaitingHeads> waiting = nullptr)
      : socket_(std::move(socket)),
        peer_(std::move(peer)),
        handler_(std::move(handler)),
        limits_(limits),
        waiting_(std::move(waiting)),
        deadline_(socket_.get_executor()) {}

  void stop() override {
    asio::post(socket_.get_executor(), [self = this->shared_from_this()] {
      self->stopping_ = true;
      if (!self->busy_) self->close_socket();
    });
  }
  void close_now() override {
    asio::post(socket_.get_executor(), [self = this->shared_from_this()] {
      self->stopping_ = true;
      self->close_socket();
    });
  }
  void shed(std::uint64_t waiting) override {
    asio::post(socket_.get_executor(), [self = this->shared_from_this(), waiting] {
      if (self->waiting_number_ == waiting) self->close_socket();
    });
  }

  // Serves requests until the peer closes, a request ends the connection, or the server stops.
  asio::awaitable<void> run() {
    bool answered = false;
    for (;;) {
      if (stopping_) break;
      http::request_parser<http::empty_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
      // The body's limit is the route's, applied when it reads the body.
      parser.body_limit(boost::none);
      beast::error_code ec;
      Waiting waiting(*this);
      // Between requests the client may think for a while; once it sends, its head must follow.
      if (answered && buffer_.size() == 0) {
        arm(limits_.keep_alive_idle);
        co_await socket_.async_wait(Socket::wait_read,
                                    asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !socket_.is_open()) break;
      }
      arm(limits_.head);
      co_await http::async_read_header(socket_, buffer_, parser,
                                       asio::redirect_error(asio::use_awaitable, ec));
      disarm();
      waiting.leave();
      if (ec) {
        if (auto status = head_failure_status(ec); status && !stopping_) {
          co_await write_bare(*status);
          co_await drain();
        }
        break;
      }
      busy_ = true;
      const auto& head = parser.get();
      Request request;
      request.method = std::string(head.method_string());
      request.target = std::string(head.target());
      for (const auto& field : head)
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
      request.peer = peer_;
      const bool head_only = head.method() == http::verb::head;
      const unsigned version = head.version();
      bool keep_alive = head.keep_alive();
      Body body(*this, parser);
      if (!parser.is_done()) request.body = &body;

      std::optional<Response> response;
      try {
        response.emplace(co_await handler_->handle(request));
      } catch (...) {
        response.emplace(Response::text(500, "text/plain; charset=utf-8", "Service panicked"));
      }
      // The client stopped sending its body: it is told so, not given an answer to a request it
      // did not finish.
      if (body_timed_out_) response.emplace(Response::empty(408));
      // A body left unread, or read only in part, leaves the connection at an unknown place.
      if (request.body != nullptr && !body.complete) keep_alive = false;
      if (stopping_) keep_alive = false;
      const bool written = co_await write_response(*response, version, head_only, keep_alive);
      busy_ = false;
      // A stalled client has nothing more to send: no drain waits for it.
      if (written && request.body != nullptr && !body.complete && !body_timed_out_)
        co_await drain();
      if (!written || !keep_alive || peer_watched_) break;
      answered = true;
    }
    close_socket();
  }

 private:
  class Body final : public BodySource {
   public:
    Body(Connection& c, http::request_parser<http::empty_body>& parser) : c_(c), parser_(parser) {}

    asio::awaitable<Result<std::string>> read(std::size_t limit) override {
      if (used_) co_return fail(Error("webserver-body-read-twice", kBodyUnreadable));
      used_ = true;
      const auto length = parser_.content_length();
      if (length && *length > limit)
        co_return fail(Error("webserver-body-too-large", kBodyTooLarge));
      const auto& head = parser_.get();
      if (auto expect = head[http::field::expect]; iequals(expect, "100-continue")) {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        beast::error_code ec;
        co_await asio::async_write(c_.socket_, asio::buffer(kContinue, sizeof kContinue - 1),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(Error("webserver-body-unreadable", kBodyUnreadable));
      }
      http::request_parser<http::string_body> reader(std::move(parser_));
      reader.body_limit(limit);
      beast::error_code ec;
      // Piece by piece, so that the deadline is for the next bytes, not for the whole body.
      while (!ec && !reader.is_done()) {
        c_.arm(c_.limits_.body_progress, Expiry::kAnswerBodyTimeout);
        co_await http::async_read_some(c_.socket_, c_.buffer_, reader,
                                       asio::redirect_error(asio::use_awaitable, ec));
      }
      c_.disarm();
      if (c_.body_timed_out_) co_return fail(Error("webserver-body-timed-out", kBodyUnreadable));
      if (ec == http::error::body_limit)
        co_return fail(Error("webserver-body-too-large", kBodyTooLarge));
      // The receiving error's own text goes with it: the automation routes show it.
      if (ec && head_failure_status(ec))
        co_return fail(Error(ec.message(), kBodyMalformed).context("webserver-body-malformed"));
      if (ec)
        co_return fail(Error(ec.message(), kBodyUnreadable).context("webserver-body-unreadable"));
      complete = true;
      co_return std::move(reader.get().body());
    }

    bool complete = false;

   private:
    Connection& c_;
    http::request_parser<http::empty_body>& parser_;
    bool used_ = false;
  };

  template <class Message>
  void fill(Message& m, const Response& r, bool keep_alive) {
    for (const auto& h : r.headers)
      m.insert(h.name, h.value);
    m.keep_alive(keep_alive);
  }

  // The answer's body is moved into the message, or a shared one sent from where it is: a large
  // list is not copied once more to be sent.
  asio::awaitable<bool> write_response(Response& r, unsigned version, bool head_only,
                                       bool keep_alive) {
    beast::error_code ec;
    if (r.stream) co_return co_await write_stream(r, version, head_only, keep_alive);
    if (r.shared_body && !head_only) {
      http::response<http::empty_body> m{static_cast<http::status>(r.status), version};
      m.result(r.status);
      fill(m, r, keep_alive);
      const std::vector<SharedBytes> parts{r.shared_body};
      co_return co_await write_ended(m, parts);
    }
    if (head_only) {
      http::response<http::empty_body> m{static_cast<http::status>(r.status), version};
      m.result(r.status);
      fill(m, r, keep_alive);
      m.content_length(r.shared_body ? r.shared_body->size() : r.body.size());
      co_await http::async_write(socket_, m, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      http::response<http::string_body> m{static_cast<http::status>(r.status), version};
      m.result(r.status);
      fill(m, r, keep_alive);
      m.body() = std::move(r.body);
      m.prepare_payload();
      co_await http::async_write(socket_, m, asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return !ec;
  }

  asio::awaitable<bool> write_stream(const Response& r, unsigned version, bool head_only,
                                     bool keep_alive) {
    beast::error_code ec;
    http::response<http::empty_body> m{static_cast<http::status>(r.status), version};
    m.result(r.status);
    fill(m, r, keep_alive);
    if (r.stream_length) m.content_length(*r.stream_length);
    if (head_only) {
      r.stream->cancel();
      co_await http::async_write(socket_, m, asio::redirect_error(asio::use_awaitable, ec));
      co_return !ec;
    }
    if (!r.stream_length) {
      if (auto parts = r.stream->take_if_ended()) co_return co_await write_ended(m, *parts);
      m.chunked(true);
    }
    http::response_serializer<http::empty_body> serializer(m);
    co_await http::async_write_header(socket_, serializer,
                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    stream_ = r.stream;
    busy_ = false;  // an open stream does not hold a stopping server
    if (stopping_) close_socket();
    // A body without a length (server-sent events) may never end by itself: the peer's going is
    // seen by reading while it is written, and the connection ends with it.
    if (!r.stream_length && socket_.is_open()) {
      peer_watched_ = true;
      watch_peer();
    }
    std::uint64_t sent = 0;
    for (;;) {
      auto piece = co_await r.stream->next();
      if (!piece || !socket_.is_open()) break;
      if (piece->empty()) continue;
      if (r.stream_length) {
        // Never more than announced: the peer would read the rest as the next answer.
        if (piece->size() > *r.stream_length - sent) piece->resize(*r.stream_length - sent);
        sent += piece->size();
        co_await asio::async_write(socket_, asio::buffer(*piece),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec || sent == *r.stream_length) break;
        continue;
      }
      co_await asio::async_write(socket_, http::make_chunk(asio::buffer(*piece)),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    stream_.reset();
    // The peer's watch must not read alongside whatever reads the socket next.
    if (peer_watched_ && socket_.is_open()) {
      beast::error_code ignored;
      socket_.cancel(ignored);
    }
    busy_ = true;
    if (ec || !socket_.is_open()) co_return false;
    if (r.stream_length) co_return sent == *r.stream_length;
    co_await asio::async_write(socket_, http::make_chunk_last(),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // An answer whose whole body is known when its head goes: its length is known too, so the
  // head and the parts go in one gathered write, and the peer can size the body before it reads.
  asio::awaitable<bool> write_ended(http::response<http::empty_body>& m,
                                    const std::vector<SharedBytes>& parts) {
    std::vector<asio::const_buffer> buffers;
    std::uint64_t length = 0;
    for (const auto& part : parts) {
      if (!part || part->empty()) continue;
      buffers.emplace_back(part->data(), part->size());
      length += part->size();
    }
    m.content_length(length);
    http::response_serializer<http::empty_body> serializer(m);
    serializer.split(true);
    beast::error_code ec;
    std::vector<asio::const_buffer> head;
    serializer.next(ec, [&](beast::error_code&, const auto& pieces) {
      for (asio::const_buffer b : beast::buffers_range_ref(pieces))
        head.push_back(b);
    });
    if (ec) co_return false;
    // Built before the await: the sequence owns copies of both lists.
    const auto bytes = beast::buffers_cat(head, buffers);
    // Each write offers the socket all that is left: asio's own conditions offer 64 KiB at a
    // time, and a list of megabytes then took a wake-up of the connection per 64 KiB.
    const auto all_left = [total = beast::buffer_bytes(bytes)](const beast::error_code& failed,
                                                               std::size_t sent) -> std::size_t {
      return failed ? 0 : total - sent;
    };
    co_await asio::async_write(socket_, bytes, all_left,
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // After an answer to a request whose body was left unread: stops sending and reads what the
  // client still sends for a while, so that closing does not reset the connection before the
  // client has read the answer.
  asio::awaitable<void> drain() {
    constexpr std::size_t kMaxDrained = 4 * 1024 * 1024;
    beast::error_code ec;
    socket_.shutdown(Socket::shutdown_send, ec);
    asio::steady_timer timer(socket_.get_executor(), std::chrono::milliseconds(1000));
    timer.async_wait([this, self = this->shared_from_this()](const beast::error_code& e) {
      if (!e) close_socket();
    });
    std::size_t drained = 0;
    char scratch[16384];
    while (drained < kMaxDrained && socket_.is_open()) {
      const std::size_t n = co_await socket_.async_read_some(
          asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      drained += n;
    }
    timer.cancel();
  }

  // Reads (and drops) what the peer sends while a stream is written: its end of the stream ends
  // the stream, which then finishes its answer; a failed read ends the connection.
  void watch_peer() {
    socket_.async_read_some(
        asio::buffer(watch_buffer_),
        [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
          if (!self->stream_) return;
          if (ec == asio::error::eof) {
            self->stream_->cancel();
          } else if (ec) {
            self->close_socket();
          } else {
            self->watch_peer();
          }
        });
  }

  asio::awaitable<void> write_bare(unsigned status) {
    http::response<http::empty_body> m{static_cast<http::status>(status), 11};
    m.result(status);
    m.keep_alive(false);
    m.content_length(0);
    beast::error_code ec;
    co_await http::async_write(socket_, m, asio::redirect_error(asio::use_awaitable, ec));
  }

  // The connection's wait for a head, counted in the server's `WaitingHeads` while it lasts.
  class Waiting {
   public:
    explicit Waiting(Connection& c) : c_(c) {
      if (c_.waiting_) c_.waiting_number_ = c_.waiting_->enter(c_.weak_from_this());
    }
    ~Waiting() { leave(); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    void leave() {
      if (!c_.waiting_number_) return;
      c_.waiting_->leave(*c_.waiting_number_);
      c_.waiting_number_.reset();
    }

   private:
    Connection& c_;
  };

  enum class Expiry {
    kClose,
    // Ends the body's read, which then fails, and leaves the socket open for the 408.
    kAnswerBodyTimeout,
  };
  // Acts when `limit` passes before `disarm`. Armed again, the new deadline holds.
  void arm(std::chrono::milliseconds limit, Expiry expiry = Expiry::kClose) {
    deadline_.expires_after(limit);
    deadline_.async_wait(
        [weak = this->weak_from_this(), armed = ++armed_, expiry](const beast::error_code& ec) {
          auto self = weak.lock();
          // A deadline cancelled after it had passed still comes here without an error.
          if (ec || !self || self->armed_ != armed) return;
          if (expiry == Expiry::kClose) {
            self->close_socket();
            return;
          }
          self->body_timed_out_ = true;
          beast::error_code ignored;
          self->socket_.cancel(ignored);
        });
  }
  void disarm() {
    ++armed_;
    deadline_.cancel();
  }

  void close_socket() {
    disarm();
    if (stream_) stream_->cancel();
    beast::error_code ec;
    if (socket_.is_open()) {
      socket_.shutdown(Socket::shutdown_both, ec);
      socket_.close(ec);
    }
  }

  Socket socket_;
  asio::ip::address peer_;
  HandlerPtr handler_;
  const ConnectionLimits limits_;
  const std::shared_ptr<WaitingHeads> waiting_;
  std::optional<std::uint64_t> waiting_number_;  // while waiting for a head
  asio::steady_timer deadline_;
  std::uint64_t armed_ = 0;
  beast::flat_buffer buffer_;
  std::shared_ptr<ResponseStream> stream_;
  char watch_buffer_[512];
  bool peer_watched_ = false;
  bool busy_ = false;
  bool stopping_ = false;
  bool body_timed_out_ = false;
};

}  // namespace tw::features::webserver::internal
