// The HTTP client seam: one GET with extra headers, answered with the response head and body.
//
// Every fetch of the program goes through an `HttpClient`, so that one place decides time-outs,
// body limits, which schemes and redirects are allowed, and so that tests can point the program
// at a loopback server. `CurlHttpClient` (curl_http_client.h) is the implementation; each `get`
// uses a fresh connection and keeps nothing between calls.
//
//   CurlHttpClient client(blocking_pool.get_executor());
//   auto r = co_await client.get("https://example.org/a.json", {{"If-None-Match", etag}});
//   if (r && r->status == 200 && r->body) use(*r->body);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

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

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends GET with `headers`. Fails only when no response head arrives: a refused or unusable
  // URL, a header value that may not be sent, DNS, connect or TLS failures, a refused redirect.
  virtual boost::asio::awaitable<Result<HttpResponse>> get(std::string url,
                                                           std::vector<Header> headers) = 0;
};

// Whether `value` may travel as a header value: no control characters other than tab, no DEL.
bool is_valid_header_value(std::string_view value);

}  // namespace tw::service::http
