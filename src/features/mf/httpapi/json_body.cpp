#include "features/mf/httpapi/json_body.h"

#include "features/webserver/error_response.h"

namespace tw::features::mf::httpapi {

namespace {

bool token_char(char ch) {
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return true;
  return std::string_view("!#$&-^_.+").find(ch) != std::string_view::npos;
}

bool token(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s)
    if (!token_char(ch)) return false;
  return true;
}

bool ends_with_json_suffix(std::string_view subtype) {
  return subtype.size() > 5 && webserver::iequals(subtype.substr(subtype.size() - 5), "+json");
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  for (unsigned char ch : value)
    if ((ch < 32 && ch != '\t') || ch > 126) return false;
  const std::string_view essence = webserver::trim_blanks(value.substr(0, value.find(';')));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view subtype = essence.substr(slash + 1);
  if (!token(type) || !token(subtype) || !webserver::iequals(type, "application")) return false;
  return webserver::iequals(subtype, "json") || ends_with_json_suffix(subtype);
}

boost::asio::awaitable<std::expected<std::string, JsonRejection>> read_json_body_text(
    webserver::Request& request) {
  const auto content_type = request.header("content-type");
  if (!content_type || !is_json_content_type(*content_type))
    co_return std::unexpected(JsonRejection{JsonRejectionKind::content_type, {}});
  auto body = co_await request.read_body(webserver::kMaxBodyBytes);
  if (!body) {
    if (body.error().is(webserver::kBodyTooLarge))
      co_return std::unexpected(JsonRejection{JsonRejectionKind::too_large, {}});
    co_return std::unexpected(
        JsonRejection{JsonRejectionKind::unreadable, body.error().full_text()});
  }
  co_return std::move(*body);
}

JsonRejection json_rejection_of(const Error& read_failure) {
  const auto kind =
      read_failure.is(wire::kJsonDataError) ? JsonRejectionKind::data : JsonRejectionKind::syntax;
  return {kind, read_failure.full_text()};
}

webserver::Response webserver_json_rejection_response(const JsonRejection& rejection) {
  using webserver::webserver_error_response;
  switch (rejection.kind) {
    case JsonRejectionKind::content_type:
      return webserver_error_response(415,
                                      "Expected request with `Content-Type: application/json`");
    case JsonRejectionKind::too_large:
      return webserver_error_response(413,
                                      "Failed to buffer the request body: length limit exceeded");
    case JsonRejectionKind::unreadable:
      return webserver_error_response(400,
                                      "Failed to buffer the request body: " + rejection.detail);
    case JsonRejectionKind::syntax:
      return webserver_error_response(
          400, "Failed to parse the request body as JSON: " + rejection.detail);
    case JsonRejectionKind::data:
      break;
  }
  return webserver_error_response(
      422, "Failed to deserialize the JSON body into the target type: " + rejection.detail);
}

}  // namespace tw::features::mf::httpapi
