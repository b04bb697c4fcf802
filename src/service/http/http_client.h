// The HTTP client seam: one GET with extra headers, answered with the response head and body, and
// a streamed GET that hands the body over piece by piece as it arrives.
//
// Every fetch of the program goes through an `HttpClient`, so that one place decides time-outs,
// body limits, which schemes and redirects are allowed, and so that tests can point the program
// at a loopback server. `CurlHttpClient` (curl_http_client.h) is the implementation; each `get`
// uses a fresh connection and keeps nothing between calls.
//
//   CurlHttpClient client(blocking_pool.get_executor());
//   auto r = co_await client.get("https://example.org/a.json", {{"If-None-Match", etag}});
//   if (r && r->status == 200 && r->body) use(*r->body);
//
//   auto stream = co_await client.get_stream(url, {}, HttpStreamLimits{});
//   while (auto chunk = co_await stream->next_chunk()) { if (!*chunk) break; write(**chunk); }
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "utils/channel.h"
#include "utils/error.h"

namespace tw::service::http {

using Header = std::pair<std::string, std::string>;

struct HttpResponse {
  long status = 0;
  // The final response's header lines in arrival order, names as received.
  std::vector<Header> headers;
  // The body as received (no content decoding), or why it could not be read in full: a failure
  // after the response head arrived, a time-out or the body limit.
  Result<std::string> body = std::string();

  // The first header of that name (compared case-insensitively), its value without surrounding
  // blanks.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The limits of one streamed transfer.
struct HttpStreamLimits {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(60);
  // The longest wait for the next byte, before the head and between pieces of the body (whole
  // seconds: the transfer is checked once a second).
  std::chrono::milliseconds read_timeout = std::chrono::seconds(60);
  // The whole transfer, so that a slow line still finishes a large archive but nothing hangs.
  std::chrono::milliseconds total_timeout = std::chrono::hours(1);
  std::uint64_t max_body_bytes = std::uint64_t{2} << 30;
};

struct HttpStreamHead {
  long status = 0;
  std::vector<Header> headers;
  // The body's length when the server declared it.
  std::optional<std::uint64_t> content_length;
};

// What the transfer hands over after the head: a piece of the body, or the failure that ended
// it. The channel closes when the body is complete.
using HttpStreamPiece = std::variant<std::string, Error>;

// A response whose head has arrived and whose body is still coming. Dropping it stops the
// transfer at its next piece.
class HttpStream {
 public:
  HttpStream(HttpStreamHead head, Receiver<HttpStreamPiece> body)
      : head_(std::move(head)), body_(std::move(body)) {}
  const HttpStreamHead& head() const { return head_; }
  // The next piece of the body; none once it is complete; a failure when it was cut off, timed
  // out or passed the body limit ("http-body-too-large limit={}").
  boost::asio::awaitable<Result<std::optional<std::string>>> next_chunk();

 private:
  HttpStreamHead head_;
  Receiver<HttpStreamPiece> body_;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends GET with `headers`. Fails only when no response head arrives: a refused or unusable
  // URL, a header value that may not be sent, DNS, connect or TLS failures, a refused redirect.
  virtual boost::asio::awaitable<Result<HttpResponse>> get(std::string url,
                                                           std::vector<Header> headers) = 0;
  // Sends GET and answers once the final response head has arrived (redirects followed as `get`
  // follows them). Fails as `get` does, and when no byte arrives within the read time-out.
  virtual boost::asio::awaitable<Result<HttpStream>> get_stream(std::string url,
                                                                std::vector<Header> headers,
                                                                HttpStreamLimits limits) = 0;
  // Sends POST with `headers` and `body`. Fails as `get` does when no answer arrives.
  virtual boost::asio::awaitable<Result<HttpResponse>> post(std::string url,
                                                            std::vector<Header> headers,
                                                            std::string body) = 0;
};

// Whether `value` may travel as a header value: no control characters other than tab, no DEL.
bool is_valid_header_value(std::string_view value);

}  // namespace tw::service::http
