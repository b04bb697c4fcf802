/*
 * Checks the JSON form of a compress link's file entry with a table of input texts, each beside
 * the text expected back, which is either the rewritten record or an error.
 */
#include "features/deeplinks/file_entry.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::deeplinks {
namespace {

// Absent members are written as null, and members given in another order come back in declared
// order. A member may be left out, but once present its choice must be complete and known: a
// custom directory without a path fails, and so does the variant name "Pattern". The last row
// shows that presets takes an array as well as an object.
TEST(DeeplinkFileEntry, AllMembersOptionalAndChoicesReadWhole) {
  auto r = tw::testing::from_text<DeeplinkFileEntry>;
  tw::testing::expect_rows({
      {r, "{}",
       R"({"outputDirectory":null,"outputFileName":null,"inputFileBehaviour":null,"presets":null})"},
      {r,
       R"({"presets":{"quality":"high"},"inputFileBehaviour":{"type":"MoveToTrash"},)"
       R"("outputDirectory":{"type":"CustomDirectory","absolutePath":"/out"},)"
       R"("outputFileName":{"type":"BuildFromPattern","pattern":"{input}-{counter}"}})",
       R"({"outputDirectory":{"type":"CustomDirectory","absolutePath":"/out"},)"
       R"("outputFileName":{"type":"BuildFromPattern","pattern":"{input}-{counter}"},)"
       R"("inputFileBehaviour":{"type":"MoveToTrash"},"presets":{"quality":"high"}})"},
      {r, R"({"outputDirectory":{"type":"CustomDirectory"}})",
       "error: missing field `absolutePath`"},
      {r, R"({"outputFileName":{"type":"Pattern","pattern":"p"}})",
       "error: unknown variant `Pattern`, expected one of `SavedPresets`, `BuildFromPattern`, "
       "`CustomName`"},
      {r, R"({"presets":[1]})",
       R"({"outputDirectory":null,"outputFileName":null,"inputFileBehaviour":null,"presets":[1]})"},
  });
}

}  // namespace
}  // namespace tw::features::deeplinks
