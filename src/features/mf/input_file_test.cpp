#include "features/mf/input_file.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::mf {
namespace {

constexpr std::string_view kBare =
    R"({"absolutePath":"/in/a.mp4","hasSourceSettingsOverride":false,"sourceParams":null,)"
    R"("params":null,"presetsGlobal":null,"presetsOverride":null})";

TEST(InputFile, NullOrAbsentOptionalMembersAreNotSet) {
  auto r = tw::testing::from_value<InputFile>;
  tw::testing::expect_rows({
      {r, R"({"absolutePath":"/in/a.mp4"})", kBare},
      {r, R"({"absolutePath":"/in/a.mp4","params":null,"presetsGlobal":null})", kBare},
      {r,
       R"({"absolutePath":"/in/a.mp4","hasSourceSettingsOverride":true,"params":{},"presetsOverride":{"q":1}})",
       R"({"absolutePath":"/in/a.mp4","hasSourceSettingsOverride":true,"sourceParams":null,)"
       R"("params":{"outputDirectory":null,"outputFileName":null,"inputFileBehaviour":null,)"
       R"("enableCopyFsMetadata":null},"presetsGlobal":null,"presetsOverride":{"q":1}})"},
      {r, R"({"hasSourceSettingsOverride":true})", "error: missing field `absolutePath`"},
      {r, R"({"absolutePath":"/a","hasSourceSettingsOverride":null})",
       "error: invalid type: unit value, expected a boolean"},
      {r, R"({"absolutePath":"/a","params":[]})",
       "error: invalid length 0, expected struct CurrentFileParams with 4 elements"},
  });
  auto f = wire::read_json<InputFile>(R"({"absolutePath":"/a","params":{}})");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->has_source_settings_override.value);
  EXPECT_EQ(f->params, CurrentFileParams{});
}

TEST(CurrentFileParams, PresetParametersAreTaggedRecordsAndNullIsNotSet) {
  auto r = tw::testing::from_text<CurrentFileParams>;
  tw::testing::expect_rows({
      {r,
       R"({"outputFileName":{"pattern":"{input}-small","type":"buildFromPattern"},)"
       R"("outputDirectory":{"type":"sameAsInput","directory":"/ignored"},)"
       R"("inputFileBehaviour":{"type":"keep","extra":true},"enableCopyFsMetadata":true})",
       R"({"outputDirectory":{"type":"sameAsInput"},)"
       R"("outputFileName":{"type":"buildFromPattern","pattern":"{input}-small"},)"
       R"("inputFileBehaviour":{"type":"keep"},"enableCopyFsMetadata":true})"},
      {r, R"({"inputFileBehaviour":{"type":"moveToTrash","x":1},"outputDirectory":null})",
       R"({"outputDirectory":null,"outputFileName":null,)"
       R"("inputFileBehaviour":{"type":"moveToTrash"},"enableCopyFsMetadata":null})"},
      {r, R"({"outputFileName":{"type":"specificName"}})", "error: missing field `name`"},
      {r, R"({"outputDirectory":{"type":"custom"}})", "error: missing field `directory`"},
      {r, R"({"outputDirectory":{"type":"Custom","directory":"/o"}})",
       "error: unknown variant `Custom`, expected `sameAsInput` or `custom`"},
      {r, R"({"enableCopyFsMetadata":"yes"})",
       "error: invalid type: string \"yes\", expected a boolean"},
  });
}

// The commands that set one parameter of one file read it with the same tagged-record reader,
// where null is no "not set" but a value of the wrong kind.
TEST(CurrentFileParams, SingleParameterReadersRefuseNull) {
  auto behaviour = wire::read_json<common::InputFileBehaviourParams>("null");
  ASSERT_FALSE(behaviour);
  EXPECT_EQ(behaviour.error().message(),
            "invalid type: unit value, expected internally tagged enum InputFileBehaviourParams");
  EXPECT_FALSE(wire::read_json<common::OutputFileNameParams>("null"));
  EXPECT_FALSE(wire::read_json<common::OutputFileDirectoryParams>("null"));
  EXPECT_FALSE(wire::read_json<bool>("null"));
  auto keep = wire::read_json<common::InputFileBehaviourParams>(R"({"type":"keep","x":[1]})");
  ASSERT_TRUE(keep);
  EXPECT_EQ(wire::write_json(*keep), R"({"type":"keep"})");
}

}  // namespace
}  // namespace tw::features::mf
