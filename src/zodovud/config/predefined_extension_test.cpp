/*
 * Feeds TOML text through the wire reader and compares the outcome, as one string, with a table of
 * rows. Success shows as the JSON of the records read, failure as the reader's message.
 */
#include "zodovud/config/predefined_extension.h"

#include <gtest/gtest.h>

#include <vector>

#include "utils/wire/toml.h"

namespace tw::zodovud::config {
namespace {

// Folds both outcomes into one string so that a row needs a single expected value; the "error: "
// prefix keeps a message apart from JSON.
std::string from_toml(std::string_view text) {
  toml::table doc = toml::parse(text);  // the rows are well-formed TOML
  auto r = wire::read_toml<std::vector<CliExtensionsPredefinedExtensionConfig>>(
      *doc["predefined_extensions"].node());
  return r ? wire::write_json(*r) : "error: " + r.error().message();
}

TEST(CliExtensionsPredefinedExtensionConfig, ReadsFromTomlWithTheConfigurationRules) {
  // The first row names its keys in reverse and gives its second entry as a bare array: the JSON
  // still has `url` first, and the array's elements fill the fields in the order
  // `wire_description` lists them.
  struct Row {
    std::string_view toml;
    std::string_view expected;
  } rows[] = {
      {R"(predefined_extensions = [
            { signature_url = "https://c/video.js.sig", url = "https://c/video.js" },
            ["https://c/gif.js", "https://c/gif.js.sig"],
          ])",
       R"([{"url":"https://c/video.js","signature_url":"https://c/video.js.sig"},)"
       R"({"url":"https://c/gif.js","signature_url":"https://c/gif.js.sig"}])"},
      {R"(predefined_extensions = [{ url = "u" }])", "error: missing field `signature_url`"},
      {R"(predefined_extensions = [["u"]])",
       "error: invalid length 1, expected struct CliExtensionsPredefinedExtensionConfig with 2 "
       "elements"},
      {R"(predefined_extensions = ["u"])",
       "error: invalid type: string \"u\", expected struct CliExtensionsPredefinedExtensionConfig"},
      {R"(predefined_extensions = [{ url = 1, signature_url = "s" }])",
       "error: invalid type: integer `1`, expected a string"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(from_toml(row.toml), row.expected) << row.toml;
  }
}

}  // namespace
}  // namespace tw::zodovud::config
