// Reading a JSON request body into a record, for every route of the HTTP API that takes one, and
// `webserver_json_rejection_response`, the answer to each way that reading can fail.
//
// In order: the Content-Type must name a JSON media type ("application/json", parameters such as
// a charset allowed, or any "application/…+json"), else the content-type rejection and the body is
// not read; the body is read whole up to the server's 2 MiB limit; then it must be exactly one JSON
// value of the record, with only white space after it. A syntax or data detail names the failing
// member path, the reason, and the line and column (`wire::read_json_located`).
//
//   auto body = co_await read_json_body<ObserveFilesRequest>(request);
//   if (!body) co_return webserver_json_rejection_response(body.error());
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/webserver/http.h"
#include "utils/wire/wire.h"

namespace tw::features::mf::httpapi {

enum class JsonRejectionKind {
  content_type,  // 415
  too_large,     // 413
  unreadable,    // 400: receiving the body failed
  syntax,        // 400: not one JSON value
  data,          // 422: JSON that does not fit the record
};

struct JsonRejection {
  JsonRejectionKind kind = JsonRejectionKind::syntax;
  std::string detail;  // the reader's or the receiving error's text; empty for the first two
  bool operator==(const JsonRejection&) const = default;
};

// True when `value` is a media type "application/json" or "application/{anything}+json", letter
// case ignored, with or without parameters.
bool is_json_content_type(std::string_view value);

// The body's text, or the rejection of the Content-Type or of receiving it.
boost::asio::awaitable<std::expected<std::string, JsonRejection>> read_json_body_text(
    webserver::Request& request);

// The rejection of a body text that does not read as `T`.
JsonRejection json_rejection_of(const Error& read_failure);

template <class T>
boost::asio::awaitable<std::expected<T, JsonRejection>> read_json_body(
    webserver::Request& request) {
  auto text = co_await read_json_body_text(request);
  if (!text) co_return std::unexpected(std::move(text).error());
  auto record = wire::read_json_located<T>(*text);
  if (!record) co_return std::unexpected(json_rejection_of(record.error()));
  co_return std::move(*record);
}

// 415, 413, 400 or 422 with an `ErrorResponse`:
// "Expected request with `Content-Type: application/json`", "Failed to buffer the request body:
// length limit exceeded", "Failed to buffer the request body: {detail}", "Failed to parse the
// request body as JSON: {detail}", "Failed to deserialize the JSON body into the target type:
// {detail}".
webserver::Response webserver_json_rejection_response(const JsonRejection& rejection);

}  // namespace tw::features::mf::httpapi
