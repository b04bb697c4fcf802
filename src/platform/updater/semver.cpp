/*
 * Turns version text into a SemanticVersion and orders two of them. Parsing works from the right
 * end: build metadata is checked and dropped, the pre-release is cut off, and what remains must be
 * three numbers. The comparison relies on what parsing guarantees, above all that numeric
 * identifiers carry no leading zeros.
 */
#include "platform/updater/semver.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <tuple>

namespace tw::platform::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool numeric_without_leading_zero(std::string_view s) {
  return is_digits(s) && (s.size() == 1 || s[0] != '0');
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty pieces are kept, so "1..0" gives "1", "" and "0", and the callers' checks refuse the empty
// one. The pieces are views into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace

Result<SemanticVersion> semver_parse(std::string_view text) {
  const auto invalid = [&] {
    return fail(fmt::format("updater-version-invalid version={}", text));
  };
  std::string_view rest = text;
  // The plus is looked for first because metadata may hold dashes: in "1.0.0+a-b" the dash must
  // not start a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.'))
      if (!is_identifier(id)) return invalid();
    rest = rest.substr(0, plus);
  }
  std::string_view pre;
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    // Further down an empty pre means that there is no pre-release, so "1.0.0-" has to be refused
    // here.
    if (pre.empty()) return invalid();
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return invalid();
  SemanticVersion v;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!numeric_without_leading_zero(core[i])) return invalid();
    const auto [end, ec] =
        std::from_chars(core[i].data(), core[i].data() + core[i].size(), *fields[i]);
    // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit maximum and
    // sets ec.
    if (ec != std::errc() || end != core[i].data() + core[i].size()) return invalid();
  }
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (!is_identifier(id) || (is_digits(id) && !numeric_without_leading_zero(id)))
        return invalid();
      v.pre_release.emplace_back(id);
    }
  }
  return v;
}

std::strong_ordering semver_compare(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0)
    return c;
  // A pre-release comes before its release.
  if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
  if (a.pre_release.empty()) return std::strong_ordering::greater;
  if (b.pre_release.empty()) return std::strong_ordering::less;
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Without leading zeros the longer number is the larger, so "2" sorts below "11", and
      // numbers too long for 64 bits still compare correctly.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // The shared identifiers are all equal here, so "alpha" sorts below "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tw::platform::updater
