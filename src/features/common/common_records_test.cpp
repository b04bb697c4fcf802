/*
 * Checks the JSON forms of the media types and the preset parameters by reading a text and writing
 * the value back. Successes and errors both end up as strings, so most expectations are plain text
 * comparisons. The written form may differ from the input: members come out in their described
 * order and unknown ones vanish. The exact error wording is checked too, so a change to it in the
 * wire layer shows up here.
 */
#include <gtest/gtest.h>

#include "features/common/media_type.h"
#include "features/common/preset_params.h"

namespace tw::features::common {
namespace {

// Returns the rewritten JSON, or "error: " and the message when reading fails, so a table row
// needs only one expected string.
template <class T>
std::string read_then_write(std::string_view text) {
  auto r = wire::read_json<T>(text);
  return r ? wire::write_json(*r) : "error: " + r.error().message();
}

TEST(MediaType, ReadsAndWritesInItsFixedOrder) {
  // Each enumerator's value must equal its position in the array, so reordering one without the
  // other fails here.
  for (std::size_t i = 0; i < kAllMediaTypes.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kAllMediaTypes[i]), i);
  }
  EXPECT_EQ(wire::write_json(std::vector<MediaType>(kAllMediaTypes.begin(), kAllMediaTypes.end())),
            R"(["video","image","gif","pdf"])");
  EXPECT_EQ(wire::read_json<MediaType>(R"("gif")").value(), MediaType::gif);
  // Names match exactly: neither a change of case nor a leading space is forgiven.
  EXPECT_EQ(read_then_write<MediaType>(R"("GIF")"),
            "error: unknown variant `GIF`, expected one of `video`, `image`, `gif`, `pdf`");
  EXPECT_EQ(read_then_write<MediaType>(R"(" gif")"),
            "error: unknown variant ` gif`, expected one of `video`, `image`, `gif`, `pdf`");
  EXPECT_EQ(media_type_text(MediaType::video), "MediaType::Video");
  EXPECT_EQ(media_type_text(MediaType::image), "MediaType::Image");
  EXPECT_EQ(media_type_text(MediaType::gif), "MediaType::Gif");
  EXPECT_EQ(media_type_text(MediaType::pdf), "MediaType::Pdf");
  EXPECT_EQ(media_type_name(MediaType::pdf), "pdf");
}

// A record with one member per media type, as several features keep them.
struct PerType {
  std::optional<std::uint64_t> video, image, gif, pdf;
};
// Has to sit in the record's own namespace, where argument-dependent lookup finds it through
// wire::For<PerType>.
constexpr auto wire_description(wire::For<PerType>) {
  using namespace wire;
  return record("PerType", field("video", &PerType::video), field("image", &PerType::image),
                field("gif", &PerType::gif), field("pdf", &PerType::pdf));
}

TEST(MediaType, PerTypeRecordsSkipOtherNames) {
  // The input has gif before video, but the output follows the description. The unknown "audio" is
  // skipped and the absent members are written as null.
  EXPECT_EQ(read_then_write<PerType>(R"({"gif":2,"audio":9,"video":1})"),
            R"({"video":1,"image":null,"gif":2,"pdf":null})");
  // A member name in the wrong case counts as unknown and is skipped without an error, unlike a
  // wrong variant name, which fails.
  EXPECT_EQ(read_then_write<PerType>(R"({"Gif":2})"),
            R"({"video":null,"image":null,"gif":null,"pdf":null})");
}

TEST(PresetParams, ReadAndWriteTheirTaggedForms) {
  using Reader = std::string (*)(std::string_view);
  struct Row {
    // A plain function pointer lets one table hold readers for three different record types.
    Reader read;
    std::string_view input;
    std::string_view expected;
  };
  // The rows show that the tag may come after other members but is written first, that extra
  // members are dropped, and that a missing or null required string is an error.
  for (
      const Row& row : std::vector<Row>{
          {read_then_write<InputFileBehaviourParams>, R"({"type":"keep"})", R"({"type":"keep"})"},
          {read_then_write<InputFileBehaviourParams>, R"({"type":"keep","extra":[1]})",
           R"({"type":"keep"})"},
          {read_then_write<InputFileBehaviourParams>, R"({"type":"moveToTrash"})",
           R"({"type":"moveToTrash"})"},
          {read_then_write<InputFileBehaviourParams>, "{}", "error: missing field `type`"},
          {read_then_write<InputFileBehaviourParams>, R"({"type":"MoveToTrash"})",
           "error: unknown variant `MoveToTrash`, expected `keep` or `moveToTrash`"},
          {read_then_write<InputFileBehaviourParams>, R"("keep")",
           R"(error: invalid type: string "keep", expected internally tagged enum InputFileBehaviourParams)"},
          {read_then_write<OutputFileNameParams>,
           R"({"pattern":"{input}-min","type":"buildFromPattern"})",
           R"({"type":"buildFromPattern","pattern":"{input}-min"})"},
          {read_then_write<OutputFileNameParams>, R"({"type":"specificName","name":"out.mp4"})",
           R"({"type":"specificName","name":"out.mp4"})"},
          {read_then_write<OutputFileNameParams>, R"({"type":"specificName","pattern":"x"})",
           "error: missing field `name`"},
          {read_then_write<OutputFileDirectoryParams>, R"({"type":"sameAsInput"})",
           R"({"type":"sameAsInput"})"},
          {read_then_write<OutputFileDirectoryParams>, R"({"type":"custom","directory":"/out"})",
           R"({"type":"custom","directory":"/out"})"},
          {read_then_write<OutputFileDirectoryParams>, R"({"type":"custom","directory":null})",
           "error: invalid type: unit value, expected a string"},
      }) {
    EXPECT_EQ(row.read(row.input), row.expected) << row.input;
  }
  // Compares values rather than text, so what was written must read back as the same alternative
  // with the same name.
  OutputFileNameParams name = OutputFileNameParams::SpecificName{"a.mp4"};
  EXPECT_EQ(wire::read_json<OutputFileNameParams>(wire::write_json(name)).value(), name);
}

}  // namespace
}  // namespace tw::features::common
