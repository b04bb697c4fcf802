/*
 * Checks the JSON form of the record through rows of input and expected output, and through one
 * full comparison of the struct. Each row runs through two readers, one starting from text and one
 * from an already parsed value, and both must give the same written form or the same error text.
 * Accepted rows therefore test reading and writing together, while the last test checks the
 * members in memory, where a mistake made alike in reading and writing could not hide.
 */
#include "features/ext/storage/extension.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/wire_rows.h"

namespace tw::features::ext::storage {
namespace {

// A stored record with `members` in place of the ones it names; the rest as written.
std::string record_with(std::string_view variables,
                        std::string_view head = R"("kind":"External","supportedMediaType":"gif",)"
                                                R"("version":3,"name":"sample-ext",)"
                                                R"("description":"Sample","url":null,)"
                                                R"("importSource":null,"codeJs":"export {}")") {
  // `head` carries the members other than `variables`, without outer braces or a trailing comma,
  // as the comma is added here. With the default head, `record_with("{}")` is a complete record
  // that reads and writes back unchanged.
  return "{" + std::string(head) + R"(,"variables":)" + std::string(variables) + "}";
}

// One input serves both readers, so a row cannot expect them to differ.
struct RecordRow {
  std::string input;
  // What both readers give: the written form, or "error: " and the reader's text.
  std::string expected;
};

TEST(ExtensionRecord, StoredTextsReadTheSameAsTextAndAsParsedValue) {
  // The written form of the default record: members in declared order and both absent options as
  // null. It is the expected output for a shuffled input, for itself and for an input with an
  // unknown member.
  const std::string plain = record_with("{}");
  // The expected form of three inputs: a variable with its `type` last, this same text, and one
  // with an unknown `hint`. Two of them have no `defaultValue`, and the null here shows that the
  // writer adds it.
  const std::string external_default_null =
      R"({"key":{"type":"external","format":"string","defaultValue":null,"description":"k"}})";
  // A refused row breaks one thing only, so its error does not depend on which member is checked
  // first; leaving out `url` or `importSource` is no error. The version rows sit on the edge of
  // the range: 18446744073709551615 is the largest unsigned 64-bit value and comes back exactly,
  // while one more no longer fits an integer, is parsed as floating point and is refused under
  // that type, with the rounded value in the message. The `future` row joins an extra member to
  // `plain` by cutting off its opening brace with `substr(1)`.
  const std::vector<RecordRow> rows = {
      // Null url and no importSource: both absent, written back as two nulls, in member order.
      {R"({"codeJs":"export {}","variables":{},"url":null,"name":"sample-ext",)"
       R"("description":"Sample","version":3,"supportedMediaType":"gif","kind":"External"})",
       plain},
      {plain, plain},
      {R"({"kind":"EmbeddedPredefined","supportedMediaType":"pdf","version":0,"name":"p",)"
       R"("description":"","url":"https://example.org/p","importSource":"url","codeJs":"",)"
       R"("variables":{}})",
       R"({"kind":"EmbeddedPredefined","supportedMediaType":"pdf","version":0,"name":"p",)"
       R"("description":"","url":"https://example.org/p","importSource":"url","codeJs":"",)"
       R"("variables":{}})"},
      {record_with("{}", R"("kind":"External","supportedMediaType":"image",)"
                         R"("version":18446744073709551615,"name":"n","description":"d",)"
                         R"("importSource":"local_file","codeJs":"c")"),
       record_with("{}", R"("kind":"External","supportedMediaType":"image",)"
                         R"("version":18446744073709551615,"name":"n","description":"d",)"
                         R"("url":null,"importSource":"local_file","codeJs":"c")")},
      // "type" last reads like "type" first; format and a null default are always written.
      {record_with(R"({"key":{"description":"k","format":"string","type":"external"}})"),
       record_with(external_default_null)},
      {record_with(external_default_null), record_with(external_default_null)},
      // Defaults of other JSON kinds come back byte for byte.
      {record_with(R"({"a":{"type":"external","format":"string","defaultValue":1.5,)"
                   R"("description":"n"},"b":{"type":"external","format":"string",)"
                   R"("defaultValue":{"list":[2,"x",null],"z":{"deep":-7}},"description":"o"},)"
                   R"("c":{"type":"embeddedDependencyExecutable","dependencyName":"ffmpeg",)"
                   R"("description":"tool"}})"),
       record_with(R"({"a":{"type":"external","format":"string","defaultValue":1.5,)"
                   R"("description":"n"},"b":{"type":"external","format":"string",)"
                   R"("defaultValue":{"list":[2,"x",null],"z":{"deep":-7}},"description":"o"},)"
                   R"("c":{"type":"embeddedDependencyExecutable","dependencyName":"ffmpeg",)"
                   R"("description":"tool"}})")},
      // Members of a newer release are ignored and gone after the next write.
      {R"({"future":{"x":1},)" + plain.substr(1), plain},
      {record_with(R"({"key":{"type":"external","format":"string","description":"k","hint":1}})"),
       record_with(external_default_null)},
      // Version: an unsigned 64-bit JSON integer only.
      {record_with("{}", R"("kind":"External","supportedMediaType":"gif","version":"3",)"
                         R"("name":"n","description":"d","codeJs":"c")"),
       R"(error: invalid type: string "3", expected u64)"},
      {record_with("{}", R"("kind":"External","supportedMediaType":"gif","version":-1,)"
                         R"("name":"n","description":"d","codeJs":"c")"),
       "error: invalid value: integer `-1`, expected u64"},
      {record_with("{}", R"("kind":"External","supportedMediaType":"gif","version":3.0,)"
                         R"("name":"n","description":"d","codeJs":"c")"),
       "error: invalid type: floating point `3.0`, expected u64"},
      {record_with("{}", R"("kind":"External","supportedMediaType":"gif",)"
                         R"("version":18446744073709551616,"name":"n","description":"d",)"
                         R"("codeJs":"c")"),
       "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
      // Variant names match exactly.
      {record_with("{}", R"("kind":"external","supportedMediaType":"gif","version":3,)"
                         R"("name":"n","description":"d","codeJs":"c")"),
       "error: unknown variant `external`, expected `EmbeddedPredefined` or `External`"},
      {record_with("{}", R"("kind":"External","supportedMediaType":"Video","version":3,)"
                         R"("name":"n","description":"d","codeJs":"c")"),
       "error: unknown variant `Video`, expected one of `video`, `image`, `gif`, `pdf`"},
      {record_with("{}", R"("kind":"External","supportedMediaType":"gif","version":3,)"
                         R"("name":"n","description":"d","importSource":"file","codeJs":"c")"),
       "error: unknown variant `file`, expected `local_file` or `url`"},
      {record_with("{}", R"("kind":"External","supportedMediaType":"gif","version":3,)"
                         R"("name":"n","description":"d","importSource":"URL","codeJs":"c")"),
       "error: unknown variant `URL`, expected `local_file` or `url`"},
      // Required members.
      {R"({"kind":"External","supportedMediaType":"gif","version":3,"name":"n",)"
       R"("description":"d","codeJs":"c"})",
       "error: missing field `variables`"},
      {R"({"kind":"External","supportedMediaType":"gif","version":3,"name":"n",)"
       R"("description":"d","variables":{}})",
       "error: missing field `codeJs`"},
      {record_with("{}", R"("kind":"External","supportedMediaType":"gif","version":3,)"
                         R"("name":7,"description":"d","codeJs":"c")"),
       "error: invalid type: integer `7`, expected a string"},
      {record_with("[]"), "error: invalid type: sequence, expected a map"},
      // One bad variable makes the whole record unreadable.
      {record_with(R"({"ok":{"type":"external","format":"string","description":"k"},)"
                   R"("bad":{"type":"external","format":"number","description":"k"}})"),
       "error: unknown variant `number`, expected `string`"},
      {record_with(R"({"key":{"format":"string","description":"k"}})"),
       "error: missing field `type`"},
      {record_with(R"({"key":{"type":"secret","description":"k"}})"),
       "error: unknown variant `secret`, expected `external` or `embeddedDependencyExecutable`"},
      {record_with(R"({"key":{"type":"embeddedDependencyExecutable","description":"k"}})"),
       "error: missing field `dependencyName`"},
      {"[]", "error: invalid length 0, expected struct Extension with 9 elements"},
  };
  for (const RecordRow& row : rows) {
    // From the text itself, where the reader meets the members in the order they were written.
    EXPECT_EQ(tw::testing::from_text<Extension>(row.input), row.expected) << "text: " << row.input;
    // From a parsed value, where the order of members or the exact form of a number could be lost
    // before the reader sees them. The rows with shuffled members, the largest version and 3.0
    // matter most here.
    EXPECT_EQ(tw::testing::from_value<Extension>(row.input), row.expected)
        << "value: " << row.input;
  }
}

// Compares with a struct and not with text, so it would notice two members that are swapped both
// when read and when written.
TEST(ExtensionRecord, KeepsEveryMemberItReads) {
  // In this raw string `\n` is a backslash and an n, which the JSON reader turns into a real
  // newline; the expected `code_js` below holds that newline.
  auto read = wire::read_json<Extension>(
      R"({"kind":"EmbeddedPredefined","supportedMediaType":"pdf","version":12,"name":"pdf-ext",)"
      R"("description":"PDF","url":"https://example.org","importSource":"local_file",)"
      R"("codeJs":"export default {}\n","variables":{"tool":{"type":"embeddedDependencyExecutable",)"
      R"("dependencyName":"gs","description":"Ghostscript"}}})");
  // Has to be an ASSERT, since `*read` is used below and holds no record after a failure.
  ASSERT_TRUE(read) << read.error().full_text();
  // All nine values differ from the defaults of the struct: the kind is not external, the media
  // type is not video, the version is not 0, and the strings, options and map are not empty. A
  // member that the reader skipped would therefore keep its default and break the comparison.
  const Extension expected{
      .kind = ExtensionKind::embedded_predefined,
      .supported_media_type = common::MediaType::pdf,
      .version = 12,
      .name = "pdf-ext",
      .description = "PDF",
      .url = "https://example.org",
      .import_source = ImportSource::local_file,
      .code_js = "export default {}\n",
      .variables = {{"tool", jsbridge::EmbeddedDependencyExecutableVariable{"gs", "Ghostscript"}}},
  };
  // Uses the defaulted comparison of the struct, so a member added later is compared too; give it
  // a value other than its default in both the text and `expected`.
  EXPECT_EQ(*read, expected);
}

}  // namespace
}  // namespace tw::features::ext::storage
