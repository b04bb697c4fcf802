/*
 * Implements header lookup, body reading and the answer factories behind the request and answer
 * types. Lookup and replacement both compare names with `iequals`, so a header is found whatever
 * case it was stored in. The views that lookups return point into the object's own strings and
 * last only as long as those stay unchanged.
 */
#include "features/webserver/http.h"

namespace tw::features::webserver {

namespace {
// Independent of the locale, and bytes outside A-Z, negative chars included, pass through
// unchanged.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

std::string_view Request::path() const {
  std::string_view t = target;
  // Without a '?', `find` gives npos and the whole target is kept; "/v1/files?x=1" gives
  // "/v1/files".
  return t.substr(0, t.find('?'));
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

boost::asio::awaitable<Result<std::string>> Request::read_body(std::size_t limit) {
  // No body counts as success with an empty string, not as an error.
  if (body == nullptr) co_return std::string();
  co_return co_await body->read(limit);
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

void Response::set_header(std::string_view name, std::string value) {
  // Duplicates all go first, so the new header ends up last, wherever the old one stood.
  std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
  headers.push_back({std::string(name), std::move(value)});
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::text(unsigned status, std::string content_type, std::string body) {
  Response r;
  r.status = status;
  r.headers.push_back({"content-type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

Response Response::shared_text(unsigned status, std::string content_type, SharedBytes body) {
  Response r;
  r.status = status;
  r.headers.push_back({"content-type", std::move(content_type)});
  r.shared_body = std::move(body);
  return r;
}

Response Response::plain(unsigned status, std::string body) {
  return text(status, kTextPlainUtf8, std::move(body));
}

Response body_rejection(const Error& error) {
  // A read that timed out gets 400 here too, which the connection then replaces with 408.
  return Response::empty(error.is(kBodyTooLarge) ? 413 : 400);
}

}  // namespace tw::features::webserver
