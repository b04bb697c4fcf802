#include "features/dialog/open_dialog_options.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::dialog {
namespace {

TEST(OpenDialogOptions, AllOptionalFiltersNeedBothMembers) {
  auto r = tw::testing::from_value<OpenDialogOptions>;
  tw::testing::expect_rows({
      {r, "{}",
       R"({"directory":null,"multiple":null,"defaultPath":null,"title":null,"filters":null})"},
      {r,
       R"({"multiple":true,"title":"Add files","filters":[{"name":"Videos","extensions":["mp4","mov"]}]})",
       R"({"directory":null,"multiple":true,"defaultPath":null,"title":"Add files",)"
       R"("filters":[{"name":"Videos","extensions":["mp4","mov"]}]})"},
      {r, R"({"filters":[{"name":"Videos"}]})", "error: missing field `extensions`"},
      {r, R"({"filters":[["Images",["png"]]]})",
       R"({"directory":null,"multiple":null,"defaultPath":null,"title":null,)"
       R"("filters":[{"name":"Images","extensions":["png"]}]})"},
      {r, R"({"directory":"yes"})", "error: invalid type: string \"yes\", expected a boolean"},
  });
}

}  // namespace
}  // namespace tw::features::dialog
