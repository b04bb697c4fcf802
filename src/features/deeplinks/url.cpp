#include "features/deeplinks/url.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "utils/utf8.h"

namespace tw::features::deeplinks {
namespace {

// The standard's percent-encode sets, each a superset of the one before it.
enum class EncodeSet { c0_control, fragment, query, path, userinfo };

bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  if (set == EncodeSet::c0_control) return false;
  if (set == EncodeSet::fragment) return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
  if (b == ' ' || b == '"' || b == '#' || b == '<' || b == '>') return true;
  if (set == EncodeSet::query) return false;
  if (b == '?' || b == '^' || b == '`' || b == '{' || b == '}') return true;
  if (set == EncodeSet::path) return false;
  return b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || b == '[' || b == '\\' ||
         b == ']' || b == '|';
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (in_set(b, set)) {
      out += fmt::format("%{:02X}", b);
    } else {
      out += c;
    }
  }
  return out;
}

bool is_forbidden_host_byte(unsigned char b) {
  switch (b) {
    case 0x00:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Segments are percent-encoded ASCII by now, so lowering ASCII is enough to match "%2E".
bool is_single_dot(std::string_view s) {
  return s == "." || ascii_lowered(s) == "%2e";
}

bool is_double_dot(std::string_view s) {
  const std::string lowered = ascii_lowered(s);
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// The text as the standard's parser sees it: Unicode (invalid bytes replaced), without the C0
// controls and spaces around it and without any tab or line break inside.
std::string prepared_input(std::string_view text) {
  const std::string lossy = utf8_lossy(text);
  std::string_view s = lossy;
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20)
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20)
    s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  path.remove_prefix(1);  // the leading "/"
  for (;;) {
    const std::size_t slash = path.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string segment = percent_encode(path.substr(0, slash), EncodeSet::path);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view text) {
  const std::string input = prepared_input(text);
  std::string_view rest = input;

  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(rest[0]))
    return fail("no scheme");
  for (char c : rest.substr(0, colon)) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
      return fail("no scheme");
  }
  ParsedUrl url;
  url.scheme = ascii_lowered(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  if (!rest.starts_with("//")) return fail("no host");
  rest.remove_prefix(2);

  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end == std::string_view::npos ? rest.size() : authority_end);

  std::string credentials;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("missing host");
    const std::size_t split = userinfo.find(':');
    const std::string username = percent_encode(userinfo.substr(0, split), EncodeSet::userinfo);
    const std::string password =
        split == std::string_view::npos
            ? std::string()
            : percent_encode(userinfo.substr(split + 1), EncodeSet::userinfo);
    if (!username.empty() || !password.empty())
      credentials = password.empty() ? username + "@" : username + ":" + password + "@";
  }

  // An IPv6 host ("[...]") is never the program's host: it is refused with the other forbidden
  // code points rather than read.
  if (authority.find_first_of("[]") != std::string_view::npos)
    return fail("forbidden host code point");
  std::string port;
  if (const std::size_t port_colon = authority.find(':'); port_colon != std::string_view::npos) {
    if (port_colon == 0) return fail("missing host");
    const std::string_view digits = authority.substr(port_colon + 1);
    authority = authority.substr(0, port_colon);
    if (!digits.empty()) {
      std::uint32_t value = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535 ||
          !is_ascii_digit(digits.front()))
        return fail("invalid port");
      port = fmt::format(":{}", value);
    }
  }
  for (char c : authority) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c)))
      return fail("forbidden host code point");
  }
  url.host = percent_encode(authority, EncodeSet::c0_control);

  const std::size_t path_end = rest.find_first_of("?#");
  url.segments = path_segments(rest.substr(0, path_end));
  rest.remove_prefix(path_end == std::string_view::npos ? rest.size() : path_end);
  if (rest.starts_with('?')) {
    const std::size_t hash = rest.find('#');
    url.query = percent_encode(rest.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                               EncodeSet::query);
    rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
  }
  if (rest.starts_with('#')) url.fragment = percent_encode(rest.substr(1), EncodeSet::fragment);

  url.serialisation = url.scheme + "://" + credentials + url.host + port;
  for (const std::string& segment : url.segments)
    url.serialisation += "/" + segment;
  if (url.query) url.serialisation += "?" + *url.query;
  if (url.fragment) url.serialisation += "#" + *url.fragment;
  return url;
}

}  // namespace tw::features::deeplinks
