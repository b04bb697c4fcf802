#include "features/deeplinks/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tw::features::deeplinks {
namespace {

// "scheme host ["segment", ...] ?query -> serialisation" ("no query" without "?"), or an error.
std::string described(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return "error: " + url.error().message();
  return fmt::format("{} {} {} {} -> {}", url->scheme, url->host, url->segments,
                     url->query ? "?" + *url->query : "no query", url->serialisation);
}

TEST(ParseUrl, ReadsTheLinkFormAndRefusesWhatIsNoUrl) {
  struct Row {
    std::string_view text;
    std::string_view expected;
  };
  for (const Row& row : std::vector<Row>{
           {"tarnwhistle://desktop", "tarnwhistle desktop [] no query -> tarnwhistle://desktop"},
           {"TARNWHISTLE://desktop/x",
            "tarnwhistle desktop [\"x\"] no query -> tarnwhistle://desktop/x"},
           {"tarnwhistle://Desktop/x",
            "tarnwhistle Desktop [\"x\"] no query -> tarnwhistle://Desktop/x"},
           {"tarnwhistle://desktop/settings/open/",
            "tarnwhistle desktop [\"settings\", \"open\", \"\"] no query -> "
            "tarnwhistle://desktop/settings/open/"},
           {"tarnwhistle://desktop/",
            "tarnwhistle desktop [\"\"] no query -> tarnwhistle://desktop/"},
           {"tarnwhistle://desktop/f?a=b|c",
            "tarnwhistle desktop [\"f\"] ?a=b|c -> tarnwhistle://desktop/f?a=b|c"},
           {"tarnwhistle://desktop/f?a=b c#x y",
            "tarnwhistle desktop [\"f\"] ?a=b%20c -> tarnwhistle://desktop/f?a=b%20c#x%20y"},
           {"tarnwhistle://desktop?", "tarnwhistle desktop [] ? -> tarnwhistle://desktop?"},
           {"  tarnwhistle://desk\ttop/a\nb \x01",
            "tarnwhistle desktop [\"ab\"] no query -> tarnwhistle://desktop/ab"},
           {"tarnwhistle://desktop/a b/{c}/%41/\xC3\xA9",
            "tarnwhistle desktop [\"a%20b\", \"%7Bc%7D\", \"%41\", \"%C3%A9\"] no query -> "
            "tarnwhistle://desktop/a%20b/%7Bc%7D/%41/%C3%A9"},
           {"tarnwhistle://desktop/a/../b/./c/%2E",
            "tarnwhistle desktop [\"b\", \"c\", \"\"] no query -> tarnwhistle://desktop/b/c/"},
           {"tarnwhistle://u:p@desktop:0080/x",
            "tarnwhistle desktop [\"x\"] no query -> tarnwhistle://u:p@desktop:80/x"},
           {"tarnwhistle://@desktop:/x",
            "tarnwhistle desktop [\"x\"] no query -> tarnwhistle://desktop/x"},
           {"tarnwhistle:///x", "tarnwhistle  [\"x\"] no query -> tarnwhistle:///x"},
           {"tarnwhistle:desktop/x", "error: no host"},
           {"tarnwhistle:/desktop/x", "error: no host"},
           {"desktop/x", "error: no scheme"},
           {"1tw://desktop", "error: no scheme"},
           {"://desktop", "error: no scheme"},
           {"tarnwhistle://de sk/x", "error: forbidden host code point"},
           {"tarnwhistle://de|sk/x", "error: forbidden host code point"},
           {"tarnwhistle://[::1]/x", "error: forbidden host code point"},
           {"tarnwhistle://desktop:65536/x", "error: invalid port"},
           {"tarnwhistle://desktop:8a/x", "error: invalid port"},
           {"tarnwhistle://u@/x", "error: missing host"},
           {"tarnwhistle://:80/x", "error: missing host"},
       }) {
    EXPECT_EQ(described(row.text), row.expected) << row.text;
  }
}

}  // namespace
}  // namespace tw::features::deeplinks
