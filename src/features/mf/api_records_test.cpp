/*
 * Reads the file-processing request records from JSON text and checks what is written back, or the
 * exact error text when reading fails. Each table row joins a reader, an input text and the
 * expected result, so one table can mix record types. The first test covers the three choices an
 * item carries, the second the item that holds them, including how an error inside a choice comes
 * out of the item.
 */
#include "features/mf/api_records.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::mf {
namespace {

// The `type` value picks the variant, wherever it stands in the object, and is matched by exact
// case: `savedPresets` is refused. Fields the chosen variant does not have are dropped, so
// SavedPresets with an absolutePath is written back without it. A bare string such as "Keep" is
// refused too, as the tag must sit inside an object.
TEST(ProcessFilesRequestChoices, ReadAndWriteTheirPascalCaseVariants) {
  auto dir = tw::testing::from_text<ProcessFilesRequestOutputDirectory>;
  auto name = tw::testing::from_text<ProcessFilesRequestOutputFileName>;
  auto input = tw::testing::from_text<ProcessFilesRequestInputFileBehaviour>;
  tw::testing::expect_rows({
      {dir, R"({"type":"SavedPresets","absolutePath":"/x"})", R"({"type":"SavedPresets"})"},
      {dir, R"({"type":"InputFileDirectory"})", R"({"type":"InputFileDirectory"})"},
      {dir, R"({"absolutePath":"/out","type":"CustomDirectory"})",
       R"({"type":"CustomDirectory","absolutePath":"/out"})"},
      {dir, R"({"type":"CustomDirectory"})", "error: missing field `absolutePath`"},
      {dir, R"({"type":"savedPresets"})",
       "error: unknown variant `savedPresets`, expected one of `SavedPresets`, "
       "`InputFileDirectory`, `CustomDirectory`"},
      {name, R"({"type":"BuildFromPattern","pattern":"{input}"})",
       R"({"type":"BuildFromPattern","pattern":"{input}"})"},
      {name, R"({"type":"CustomName","name":"out"})", R"({"type":"CustomName","name":"out"})"},
      {name, R"({"type":"CustomName"})", "error: missing field `name`"},
      {name, R"({"type":"SavedPresets"})", R"({"type":"SavedPresets"})"},
      {input, R"({"type":"Keep"})", R"({"type":"Keep"})"},
      {input, R"({"type":"MoveToTrash","really":true})", R"({"type":"MoveToTrash"})"},
      {input, R"({"type":"SavedPresets"})", R"({"type":"SavedPresets"})"},
      {input, R"({"type":"keep"})",
       "error: unknown variant `keep`, expected one of `SavedPresets`, `Keep`, `MoveToTrash`"},
      {input, R"("Keep")",
       "error: invalid type: string \"Keep\", expected internally tagged enum "
       "ProcessFilesRequestInputFileBehaviour"},
  });
}

// A missing optional field and an explicit null both come out as null, so a written item has all
// five keys in a fixed order. An error from a nested choice is passed on unchanged, with no
// mention of outputDirectory, which is why the last row expects the same text as the choice alone
// gives.
TEST(ProcessFilesRequestItem, NeedsOnlyTheInputPathAndKeepsPresetsAsGiven) {
  auto item = tw::testing::from_text<ProcessFilesRequestItem>;
  tw::testing::expect_rows({
      {item, R"({"inputFileAbsolutePath":"/in/a.mp4"})",
       R"({"inputFileAbsolutePath":"/in/a.mp4","outputDirectory":null,"outputFileName":null,)"
       R"("inputFileBehaviour":null,"presets":null})"},
      // The example item of the API document; presets stay whatever they are, a string too.
      {item,
       R"({"inputFileAbsolutePath":"/Users/tarnwhistle/Downloads/video.mp4",)"
       R"("outputDirectory":{"type":"InputFileDirectory"},)"
       R"("outputFileName":{"type":"BuildFromPattern","pattern":"{input} {quality} - AUTO"},)"
       R"("inputFileBehaviour":{"type":"Keep"},"presets":{"quality":{"type":"low"}}})",
       R"({"inputFileAbsolutePath":"/Users/tarnwhistle/Downloads/video.mp4",)"
       R"("outputDirectory":{"type":"InputFileDirectory"},)"
       R"("outputFileName":{"type":"BuildFromPattern","pattern":"{input} {quality} - AUTO"},)"
       R"("inputFileBehaviour":{"type":"Keep"},"presets":{"quality":{"type":"low"}}})"},
      {item, R"({"inputFileAbsolutePath":"/a","presets":"high","outputDirectory":null})",
       R"({"inputFileAbsolutePath":"/a","outputDirectory":null,"outputFileName":null,)"
       R"("inputFileBehaviour":null,"presets":"high"})"},
      {item, R"({"presets":{}})", "error: missing field `inputFileAbsolutePath`"},
      {item, R"({"inputFileAbsolutePath":"/a","outputDirectory":{"type":"CustomDirectory"}})",
       "error: missing field `absolutePath`"},
  });
}

}  // namespace
}  // namespace tw::features::mf
