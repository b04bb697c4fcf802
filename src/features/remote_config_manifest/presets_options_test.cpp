#include "features/remote_config_manifest/presets_options.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::remote_config_manifest {
namespace {

TEST(ManifestPresetsOptions, AllFourMediaTypesAreRequiredAndOneBadSectionRefusesAll) {
  auto r = tw::testing::from_value<ManifestPresetsOptions>;
  tw::testing::expect_rows({
      {r,
       R"({"video":{"sections":[{"id":"quality","options":[{"id":"crf","type":"slider"}]}]},)"
       R"("image":{"sections":[]},"gif":{"sections":[]},"pdf":{"sections":[]},"audio":{"sections":7}})",
       R"({"video":{"sections":[{"id":"quality","options":[{"id":"crf","type":"slider"}]}]},)"
       R"("image":{"sections":[]},"gif":{"sections":[]},"pdf":{"sections":[]}})"},
      {r, R"({"video":{"sections":[]},"image":{"sections":[]},"gif":{"sections":[]}})",
       "error: missing field `pdf`"},
      {r,
       R"({"video":{"sections":[{"id":"q","options":[{"id":"crf"}]}]},"image":{"sections":[]},)"
       R"("gif":{"sections":[]},"pdf":{"sections":[]}})",
       "error: missing field `type`"},
      {r,
       R"({"video":{"sections":[{"id":"q"}]},"image":{"sections":[]},"gif":{"sections":[]},"pdf":{"sections":[]}})",
       "error: missing field `options`"},
      {r, R"({"video":{},"image":{"sections":[]},"gif":{"sections":[]},"pdf":{"sections":[]}})",
       "error: missing field `sections`"},
      {r, R"([{"sections":[]},{"sections":[]},{"sections":[]},[[["s",[["o","toggle"]]]]]])",
       R"({"video":{"sections":[]},"image":{"sections":[]},"gif":{"sections":[]},"pdf":{"sections":[{"id":"s","options":[{"id":"o","type":"toggle"}]}]}})"},
  });
}

}  // namespace
}  // namespace tw::features::remote_config_manifest
