// Downloading a remote resource whole: the plain GET and the conditional GET with an ETag.
//
// Both only fetch: they neither interpret the body nor retry. The plain GET takes every status
// below 400 as success; the conditional GET takes only 200 (body and ETag) and 304
// (`NotModified`). Every error text ends with "url=" and the URL.
//
//   auto r = co_await http_simple_get_bytes_if_none_match(client, url, stored_etag);
//   if (r && std::holds_alternative<NotModified>(*r)) { /* unchanged */ }
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "service/http/http_client.h"
#include "utils/error.h"

namespace tw::service::http {

struct NotModified {
  friend bool operator==(NotModified, NotModified) = default;
};

struct BodyWithEtag {
  std::string body;
  std::string etag;  // exactly as received, quotes and a weak prefix included
  friend bool operator==(const BodyWithEtag&, const BodyWithEtag&) = default;
};

using ConditionalGetResult = std::variant<NotModified, BodyWithEtag>;

boost::asio::awaitable<Result<std::string>> http_simple_get_bytes(HttpClient& client,
                                                                  std::string url);

// Sends If-None-Match only when `etag` holds a value, exactly that text.
boost::asio::awaitable<Result<ConditionalGetResult>> http_simple_get_bytes_if_none_match(
    HttpClient& client, std::string url, std::optional<std::string> etag);

// An ETag value the program keeps: visible ASCII and tab only.
bool is_acceptable_etag(std::string_view etag);

}  // namespace tw::service::http
