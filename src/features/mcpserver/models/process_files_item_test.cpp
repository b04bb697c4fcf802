/*
 * Checks how one file item of the processing tool is read from JSON and written back. Each row
 * pairs an input with the text or the error expected for it, so defaults, accepted values and
 * refusals share one table.
 */
#include "features/mcpserver/models/process_files_item.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::mcpserver::models {
namespace {

TEST(ProcessFilesToolRequestItem, OnlyTheInputPathIsRequiredAndPresetsMustBeAnObject) {
  // Reads a row's JSON into the struct and yields it written out again, or "error: " and the
  // reason.
  auto r = tw::testing::from_value<ProcessFilesToolRequestItem>;
  // A good row shows all nine members, with null for each absent one. Preset keys come back sorted
  // because they sit in a std::map: `b`, `a` is written as `a`, `b`.
  tw::testing::expect_rows({
      {r, R"({"inputFileAbsolutePath":"/in/a.png"})",
       R"({"inputFileAbsolutePath":"/in/a.png","quality":null,"outputDirectoryMode":null,)"
       R"("outputDirectoryAbsolutePath":null,"outputFileNameMode":null,)"
       R"("outputFileNamePattern":null,"outputFileNameCustom":null,"inputFileBehaviour":null,)"
       R"("presets":null})"},
      // Any text reads (the tool validates the words later); null is absent, "" a value.
      {r,
       R"({"inputFileAbsolutePath":"/a","quality":"ultra-mega","outputDirectoryMode":null,)"
       R"("outputFileNameCustom":"","presets":{"b":[1],"a":{"x":null}}})",
       R"({"inputFileAbsolutePath":"/a","quality":"ultra-mega","outputDirectoryMode":null,)"
       R"("outputDirectoryAbsolutePath":null,"outputFileNameMode":null,)"
       R"("outputFileNamePattern":null,"outputFileNameCustom":"","inputFileBehaviour":null,)"
       R"("presets":{"a":{"x":null},"b":[1]}})"},
      {r, R"({"quality":"high"})", "error: missing field `inputFileAbsolutePath`"},
      {r, R"({"inputFileAbsolutePath":"/a","presets":[1,2]})",
       "error: invalid type: sequence, expected a map"},
      {r, R"({"inputFileAbsolutePath":"/a","presets":"high"})",
       "error: invalid type: string \"high\", expected a map"},
      {r, R"({"inputFileAbsolutePath":"/a","quality":5})",
       "error: invalid type: integer `5`, expected a string"},
  });
}

}  // namespace
}  // namespace tw::features::mcpserver::models
