/*
 * Guards a handler with two wrappers, one judging the Origin header and one the Host header. Each
 * wrapper passes its header value to a plain function, `origin_refusal` or `host_refusal`, and
 * either answers the refusal itself or awaits the inner handler. Both functions take the host from
 * the same parser, `authority_host`, which refuses malformed text instead of repairing it and
 * leans on the small character predicates before it. The wrappers hold nothing but the inner
 * handler, so a verdict depends on the header value alone.
 */
#include "features/mcpserver/guards.h"

#include <array>
#include <cctype>
#include <memory>
#include <utility>

#include "features/webserver/error_response.h"

namespace tw::features::mcpserver {

namespace web = webserver;

namespace {

constexpr std::string_view kInvalidOrigin = "Invalid Origin header";
constexpr std::string_view kNotLocal = "Origin must be local";

bool visible_or_tab(std::string_view s) {
  // Reading bytes as unsigned puts those of a multi-byte character above 126: 0xC3 counts as 195
  // and is refused.
  for (unsigned char c : s)
    if ((c < 32 || c > 126) && c != '\t') return false;
  return true;
}

bool alpha(char c) {
  // The <cctype> functions are undefined for negative values other than EOF, so a plain char must
  // be cast first; `digit` and `hex` do the same.
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool unreserved(char c) {
  return alpha(c) || digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool sub_delim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// reg-name, userinfo and path characters: unreserved, percent-encoded, sub-delims and `extra`.
bool uri_chars(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both hex digits must lie inside `s`. In "%4" the '%' is at 0 and 0 + 2 >= 2, so the text
      // is refused before `s[i + 2]` is read.
      if (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2])) return false;
      i += 2;
    } else if (!unreserved(c) && !sub_delim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool scheme_text(std::string_view s) {
  // The empty test must come first because `s[0]` is read next; it also makes "://localhost" an
  // invalid origin.
  if (s.empty() || !alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// The host of an authority (userinfo and port dropped, IPv6 brackets kept), or none when the
// authority is malformed.
std::optional<std::string_view> authority_host(std::string_view authority) {
  // The last '@' ends the userinfo. An earlier one stays inside it and fails `uri_chars`, so
  // "a@b@localhost" is malformed. For "user:pw@localhost:1" the userinfo is "user:pw" and
  // "localhost:1" is left to parse.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    if (!uri_chars(authority.substr(0, at), ":")) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    // Brackets are handled apart because an IPv6 address contains colons, which would otherwise be
    // taken for the start of the port.
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (inside.empty()) return std::nullopt;
    // Only the characters are checked, not the shape of the address; the callers' comparison with
    // fixed names decides.
    for (char c : inside)
      if (!hex(c) && c != ':' && c != '.') return std::nullopt;
    rest = authority.substr(close + 1);
  } else {
    // The first colon ends the host, so an unbracketed "::1" gives the port text "::1", whose
    // second colon is no digit, and is malformed.
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (!uri_chars(host, "")) return std::nullopt;
  }
  if (!rest.empty()) {
    // After a closing bracket only a port may follow: "[::1]x" is refused. A colon with no digits
    // passes, and the number's range is not checked.
    if (rest.front() != ':') return std::nullopt;
    for (char c : rest.substr(1))
      if (!digit(c)) return std::nullopt;
  }
  return host;
}

class OriginCheck final : public web::Handler {
 public:
  explicit OriginCheck(web::HandlerPtr inner) : inner_(std::move(inner)) {}
  // `request` is held by reference across the await, so the caller must keep it alive until the
  // awaitable finishes.
  boost::asio::awaitable<web::Response> handle(web::Request& request) const override {
    if (auto refusal = origin_refusal(request.header("origin")))
      co_return web::webserver_error_response(403, *refusal);
    co_return co_await inner_->handle(request);
  }

 private:
  web::HandlerPtr inner_;
};

class HostCheck final : public web::Handler {
 public:
  explicit HostCheck(web::HandlerPtr inner) : inner_(std::move(inner)) {}
  boost::asio::awaitable<web::Response> handle(web::Request& request) const override {
    if (auto refusal = host_refusal(request.header("host"))) co_return std::move(*refusal);
    co_return co_await inner_->handle(request);
  }

 private:
  web::HandlerPtr inner_;
};

}  // namespace

// The returned message views a string literal, so it stays valid after the request is gone.
std::optional<std::string_view> origin_refusal(std::optional<std::string_view> origin) {
  if (!origin) return std::nullopt;
  const std::string_view value = *origin;
  if (!visible_or_tab(value)) return kInvalidOrigin;
  if (value.empty()) return kInvalidOrigin;
  if (value.front() == '/') {
    // A path: valid when its characters are, and it names no host either way.
    if (!uri_chars(value, ":@/?")) return kInvalidOrigin;
    return kNotLocal;
  }
  std::optional<std::string_view> host;
  if (const auto sep = value.find("://"); sep != std::string_view::npos) {
    if (!scheme_text(value.substr(0, sep))) return kInvalidOrigin;
    const std::string_view after = value.substr(sep + 3);
    // The authority ends at the first '/', '?' or '#': "localhost:1/path?q" splits into
    // "localhost:1" and "/path?q".
    const auto end = after.find_first_of("/?#");
    const std::string_view authority = after.substr(0, end);
    if (authority.empty()) return kInvalidOrigin;
    if (end != std::string_view::npos) {
      const std::string_view tail = after.substr(end);
      if (tail.front() == '#' || !uri_chars(tail, ":@/?")) return kInvalidOrigin;
    }
    host = authority_host(authority);
  } else {
    host = authority_host(value);
    if (host && host->empty()) host.reset();
  }
  if (!host) return kInvalidOrigin;
  constexpr std::array<std::string_view, 4> kLocal = {"localhost", "127.0.0.1", "::1", "[::1]"};
  for (auto local : kLocal)
    if (*host == local) return std::nullopt;
  return kNotLocal;
}

std::optional<web::Response> host_refusal(std::optional<std::string_view> host) {
  if (!host) return web::Response::plain(400, "Bad Request: missing Host header");
  // A space or tab gets through here and is refused below as a malformed host, with the other
  // message.
  for (unsigned char c : *host)
    if ((c < 32 || c > 126) && c != '\t')
      return web::Response::plain(400, "Bad Request: Invalid Host header encoding");
  auto name = authority_host(*host);
  // `authority_host` drops userinfo, so '@' is looked for in the whole value; otherwise
  // "user@localhost" would be judged as "localhost".
  if (!name || name->empty() || host->find('@') != std::string_view::npos)
    return web::Response::plain(400, "Bad Request: Invalid Host header");
  std::string lowered(*name);
  // "[::1]" has 5 characters, so 3 are kept from index 1, giving "::1".
  if (lowered.size() >= 2 && lowered.front() == '[')
    lowered = lowered.substr(1, lowered.size() - 2);
  for (auto& c : lowered)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered == "localhost" || lowered == "127.0.0.1" || lowered == "::1") return std::nullopt;
  return web::Response::plain(403, "Forbidden: Host header is not allowed");
}

web::HandlerPtr mcp_check_origin(web::HandlerPtr inner) {
  return std::make_shared<const OriginCheck>(std::move(inner));
}

web::HandlerPtr mcp_check_host(web::HandlerPtr inner) {
  return std::make_shared<const HostCheck>(std::move(inner));
}

}  // namespace tw::features::mcpserver
