/*
 * Pins the JSON form of declared variables through rows of reader, input and expected output,
 * where a row expecting a failure gives the error text after "error: ". The first test covers
 * single declarations, the second the map of them. Together they fix the written field order, the
 * defaults and the exact messages for rejected input.
 */
#include "features/ext/jsbridge/variable_spec.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::ext::jsbridge {
namespace {

// Input keys may come in any order, while output follows the order of the wire description, with
// the tag first. A missing `defaultValue` reads as null, but `format`, `description` and
// `dependencyName` are required. The unknown key `x` is ignored, and enum names are
// case-sensitive, so "String" is refused.
TEST(VariableSpec, ReadsBothVariantsAndWritesTypeFirstWithDefaultValueAlways) {
  auto text = tw::testing::from_text<VariableSpec>;
  auto value = tw::testing::from_value<VariableSpec>;
  // The object default comes back with `a` before `b` because nlohmann::json sorts object keys.
  // The row with `defaultValue` given twice goes through the text reader: a parsed JSON object
  // holds one value per key, so the repeat would no longer be visible there.
  tw::testing::expect_rows({
      {text, R"({"description":"Key","format":"string","type":"external"})",
       R"({"type":"external","format":"string","defaultValue":null,"description":"Key"})"},
      {value, R"({"type":"external","format":"string","defaultValue":"abc","description":"d"})",
       R"({"type":"external","format":"string","defaultValue":"abc","description":"d"})"},
      // Any JSON value is kept as declared; the catalogue judges it later.
      {text,
       R"({"type":"external","format":"string","defaultValue":{"b":1,"a":[2]},"description":"d"})",
       R"({"type":"external","format":"string","defaultValue":{"a":[2],"b":1},"description":"d"})"},
      {text, R"({"type":"external","format":"string","defaultValue":null,"description":"d"})",
       R"({"type":"external","format":"string","defaultValue":null,"description":"d"})"},
      {text,
       R"({"type":"embeddedDependencyExecutable","dependencyName":"ffmpeg","description":"d","x":1})",
       R"({"type":"embeddedDependencyExecutable","dependencyName":"ffmpeg","description":"d"})"},
      {text, R"({"type":"external","format":"number","description":"d"})",
       "error: unknown variant `number`, expected `string`"},
      {text, R"({"type":"external","format":"String","description":"d"})",
       "error: unknown variant `String`, expected `string`"},
      {text, R"({"type":"external","description":"d"})", "error: missing field `format`"},
      {text, R"({"type":"external","format":"string"})", "error: missing field `description`"},
      {text, R"({"format":"string","description":"d"})", "error: missing field `type`"},
      {text, R"({"type":"secret","description":"d"})",
       "error: unknown variant `secret`, expected `external` or `embeddedDependencyExecutable`"},
      {text, R"({"type":"embeddedDependencyExecutable","description":"d"})",
       "error: missing field `dependencyName`"},
      {text,
       R"({"type":"external","format":"string","defaultValue":1,"defaultValue":2,"description":"d"})",
       "error: duplicate field `defaultValue`"},
  });
}

// The entries given as `b`, `a` come back as `a`, `b`, since std::map orders by key. In the last
// row `a` is valid, yet the empty object under `b` fails the whole read, and the message names the
// missing field, not the entry.
TEST(VariableSpec, MapOfDeclarationsReadsEmptyAndWholeOrNotAtAll) {
  auto r = tw::testing::from_text<VariableSpecs>;
  tw::testing::expect_rows({
      {r, "{}", "{}"},
      {r,
       R"({"b":{"type":"embeddedDependencyExecutable","dependencyName":"magick","description":"m"},"a":{"type":"external","format":"string","description":"k"}})",
       R"({"a":{"type":"external","format":"string","defaultValue":null,"description":"k"},"b":{"type":"embeddedDependencyExecutable","dependencyName":"magick","description":"m"}})"},
      {r, R"({"a":{"type":"external","format":"string","description":"k"},"b":{}})",
       "error: missing field `type`"},
  });
}

}  // namespace
}  // namespace tw::features::ext::jsbridge
