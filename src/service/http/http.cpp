/*
 * Runs one GET through the given client and turns the response into a value or an error that names
 * the step that failed. A failed `get` means that no head arrived, while a failure inside
 * `response.body` came after it, so the status is judged before the body is taken. The conditional
 * GET also demands a usable ETag before it looks at the body.
 */
#include "service/http/http.h"

#include <fmt/format.h>

namespace tw::service::http {
namespace asio = boost::asio;

namespace {

Error status_error(long status) {
  return Error(fmt::format("http-status-error status={}", status));
}

}  // namespace

bool is_acceptable_etag(std::string_view etag) {
  for (unsigned char c : etag) {
    // Bytes from 0x80 up fall outside the range and are refused; an empty value passes.
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
  }
  return true;
}

asio::awaitable<Result<std::string>> http_simple_get_bytes(HttpClient& client, std::string url) {
  TW_CO_ASSIGN_OR_RETURN(auto response, co_await client.get(url, {}),
                         "simple-get-bytes get url=" + url);
  if (response.status >= 400 && response.status <= 599) {
    co_return fail(
        status_error(response.status).context("simple-get-bytes response-error url=" + url));
  }
  TW_CO_ASSIGN_OR_RETURN(auto body, std::move(response.body), "simple-get-bytes bytes url=" + url);
  co_return body;
}

asio::awaitable<Result<ConditionalGetResult>> http_simple_get_bytes_if_none_match(
    HttpClient& client, std::string url, std::optional<std::string> etag) {
  std::vector<Header> headers;
  if (etag) headers.emplace_back("If-None-Match", std::move(*etag));
  TW_CO_ASSIGN_OR_RETURN(auto response, co_await client.get(url, std::move(headers)),
                         "simple-get-bytes-if-none-match get url=" + url);
  if (response.status == 200) {
    auto tag = response.header("ETag");
    if (!tag) co_return fail("simple-get-bytes-if-none-match-etag-missing url=" + url);
    if (!is_acceptable_etag(*tag)) {
      co_return fail(Error("etag holds characters other than visible ASCII and tab")
                         .context("simple-get-bytes-if-none-match-etag-invalid url=" + url));
    }
    // `header` gives a view into `response`, so the tag is copied to outlive it.
    std::string tag_text(*tag);
    TW_CO_ASSIGN_OR_RETURN(auto body, std::move(response.body),
                           "simple-get-bytes-if-none-match bytes url=" + url);
    co_return BodyWithEtag{std::move(body), std::move(tag_text)};
  }
  // The status alone decides here: no ETag is asked for and the body is not looked at.
  if (response.status == 304) co_return NotModified{};
  if (response.status >= 400 && response.status <= 599) {
    co_return fail(status_error(response.status)
                       .context("simple-get-bytes-if-none-match response-error url=" + url));
  }
  // What is left, such as 204 or 206, is no error status, so this error has no status cause
  // beneath it.
  co_return fail("simple-get-bytes-if-none-match response-error url=" + url);
}

}  // namespace tw::service::http
