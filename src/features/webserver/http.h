// The local server's own request and answer types, and the handler interface every route,
// layer and router implements. Nothing here depends on the HTTP library: the connection code
// (server.cpp) turns its parsed requests into `Request` and writes `Response` back, so handlers
// elsewhere in the program never see it.
//
// A request's body is read only when its handler asks for it (`Request::read_body`), at most
// `kMaxBodyBytes`; a body that is never read closes the connection after the answer. A response
// carries either a whole body (its own or a shared one) or a `ResponseStream` that is sent chunked
// as it produces parts, or with a Content-Length given beforehand, or with its length when it has
// ended before its head is sent.
//
//   class Hello final : public Handler {
//     boost::asio::awaitable<Response> handle(Request& req) const override {
//       co_return Response::text(200, "text/plain; charset=utf-8", "hello " + req.method);
//     }
//   };
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace tw::features::webserver {

inline constexpr char kTextPlainUtf8[] = "text/plain; charset=utf-8";

// The largest body a route may read: 2 MiB.
inline constexpr std::size_t kMaxBodyBytes = 2'097'152;
// The largest request head (request line and header fields) the server reads: 16 KiB.
inline constexpr std::size_t kMaxHeadBytes = 16'384;

// How long a client may keep a connection waiting on its request, and how many connections may
// wait for a request head at once. A connection past the head or the idle limit is closed
// without an answer, one whose body stalls is answered 408 and closed; the server takes them from
// its options, so tests shorten them.
struct ConnectionLimits {
  // From the accept, or from the first byte after an idle wait, to the head's end.
  std::chrono::milliseconds head{10'000};
  // Each read of a body, between bytes: a body that stops for this long is answered 408. As long
  // as a head may take, so that a client stalled after its head holds no longer than one stalled
  // in it.
  std::chrono::milliseconds body_progress{10'000};
  // From an answer to the first byte of the next request. An open event stream has none: it
  // keeps itself alive.
  std::chrono::milliseconds keep_alive_idle{60'000};
  // Connections waiting for a head, idle ones included; beyond it the one that waits longest is
  // closed.
  std::size_t waiting_heads = 256;
};

// Kinds of body failures a handler can tell apart.
inline constexpr ErrorKind kBodyTooLarge{"webserver-body-too-large"};
inline constexpr ErrorKind kBodyMalformed{"webserver-body-malformed"};
inline constexpr ErrorKind kBodyUnreadable{"webserver-body-unreadable"};

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

// ASCII case-insensitive comparison, as header names compare.
bool iequals(std::string_view a, std::string_view b);
// Without the blanks and tabs at both ends, as header values and their parts are read.
std::string_view trim_blanks(std::string_view s);

// Where a request's body comes from; the connection implements it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The whole body, or an error of kind kBodyTooLarge (more than `limit` bytes), kBodyMalformed
  // (bad chunking) or kBodyUnreadable (the connection failed). Called at most once.
  virtual boost::asio::awaitable<Result<std::string>> read(std::size_t limit) = 0;
};

struct Request {
  std::string method;  // as received, e.g. "GET"
  std::string target;  // as received, query included
  std::vector<Header> headers;
  boost::asio::ip::address peer;
  BodySource* body = nullptr;  // none: the request has no body

  // The target up to its '?': routes match on it exactly.
  std::string_view path() const;
  // The first header of that name (names compare without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
  // The body (empty when the request has none); see BodySource::read.
  boost::asio::awaitable<Result<std::string>> read_body(std::size_t limit = kMaxBodyBytes);
};

// Bytes of a body that their maker may keep sharing (a cached text, an event kept for a
// replay): they are sent from where they are, not copied into the answer.
using SharedBytes = std::shared_ptr<const std::string>;

// A body produced piece by piece (server-sent events); sent with chunked transfer coding.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  // The next piece, or none at the end of the stream.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
  // Makes a waiting or later `next` end the stream; the server calls it, from any thread, when it
  // stops while the stream is open.
  virtual void cancel() = 0;
  // The whole rest of the body, in order, when the stream has ended already, none otherwise.
  // Such a body goes out with its length and its head in one write gathered from the parts: a
  // short answer then costs the peer one wake-up, not one per piece, a large part is not copied
  // to be sent, and the peer can size the body before reading it.
  virtual std::optional<std::vector<SharedBytes>> take_if_ended() { return std::nullopt; }
};

struct Response {
  unsigned status = 200;
  std::vector<Header> headers;
  std::string body;
  // When set, sent instead of `body` from where it is: a kept answer of megabytes is not copied
  // for every request that asks for it.
  SharedBytes shared_body;
  std::shared_ptr<ResponseStream> stream;  // when set, neither body is sent
  // With a stream: its pieces are sent as they are after a Content-Length of this many bytes
  // instead of chunked (a file's bytes). A stream that ends short of it closes the connection.
  std::optional<std::uint64_t> stream_length;

  std::optional<std::string_view> header(std::string_view name) const;
  // Replaces every header of that name with one holding `value`.
  void set_header(std::string_view name, std::string value);

  static Response empty(unsigned status);
  static Response text(unsigned status, std::string content_type, std::string body);
  static Response shared_text(unsigned status, std::string content_type, SharedBytes body);
  // A text of `kTextPlainUtf8`.
  static Response plain(unsigned status, std::string body);
};

// An empty answer with the status a body failure calls for: 413 too large, 400 malformed, 400
// otherwise (the connection is closed after it either way).
Response body_rejection(const Error& error);

class Handler {
 public:
  virtual ~Handler() = default;
  virtual boost::asio::awaitable<Response> handle(Request& request) const = 0;
};
using HandlerPtr = std::shared_ptr<const Handler>;

// A handler made of a callable `boost::asio::awaitable<Response>(Request&)`.
template <class F>
class FnHandler final : public Handler {
 public:
  explicit FnHandler(F f) : f_(std::move(f)) {}
  boost::asio::awaitable<Response> handle(Request& request) const override { return f_(request); }

 private:
  F f_;
};

template <class F>
HandlerPtr make_handler(F f) {
  return std::make_shared<const FnHandler<F>>(std::move(f));
}

}  // namespace tw::features::webserver
