/*
 * Checks how the media-file records, and the sources and statuses inside them, travel to JSON and
 * back. Written forms are compared as exact text or member names by way of wire::to_json_value.
 * Reading is tested on JSON values with a member removed or a wrong tag, and the last test sends
 * complete records through text in both directions. sample_info supplies the common starting
 * record.
 */
#include "features/analytics/events/payloads.h"

#include <gtest/gtest.h>

#include "features/analytics/events/test_support.h"

#include <limits>

namespace tw::features::analytics {
namespace payloads_test {
namespace {

using nlohmann::json;
using testing::member_names;
namespace status = media_file_status;
namespace trigger = common::trigger_source;
namespace execution = common::execution_source;

// Leaves the output members and the duration absent. The Readers test relies on that: it removes
// `output_size` and still expects a record equal to this one.
MediaFileInfo sample_info() {
  MediaFileInfo info;
  info.source = common::source::MainWindow{true};
  info.execution_source = execution::QueuedWhileProcessing{common::source::AppMenu{}};
  info.media_type = common::MediaType::gif;
  info.input_file_extension = "gif";
  info.input_size = 1000;
  info.input_size_readable = "1.00 KB";
  info.status = status::Idle{};
  return info;
}

TEST(MediaPayloadsTest, WrittenInNameOrder) {
  MediaFilesAddInputFileInfo added;
  added.input_file_extension = "mp4";
  // The detour through to_json_value sorts the members by name; writing the record directly would
  // keep the order of its wire_description.
  EXPECT_EQ(wire::write_json(wire::to_json_value(added)),
            R"({"enable_copy_fs_metadata":null,"has_file_params":false,"has_presets_global":false,)"
            R"("has_presets_override":false,"input_file_behaviour_params":null,)"
            R"("input_file_extension":"mp4","input_size":null,"input_size_readable":null,)"
            R"("media_type":null,"output_file_directory":null,"output_file_name":null})");

  EXPECT_EQ(member_names(wire::to_json_value(sample_info())),
            (std::vector<std::string>{
                "duration_millis", "execution_source", "input_file_extension", "input_size",
                "input_size_readable", "media_type", "output_format", "output_size",
                "output_size_difference_percentage", "output_size_readable", "source", "status"}));

  struct Case {
    const char* name;
    json written;
    std::string text;
  };
  // Given by position: id, stage index, total stages, extension name. On the wire they become
  // `id`, `stageIndex`, `totalStages` and `extensionName`, sorted by name.
  const ext::engine::JobStage stage{"convert", 1, 2, "ext-a"};
  // The trigger and source types put their tag in a `type` member, while a status uses the tag as
  // a bare string or as the sole key. The determinate cases take 33.3f, which is inexact and shows
  // the widened digits, 12.5f, which is exact, and NaN, which has to become null.
  const Case cases[] = {
      {"trigger if idle",
       wire::to_json_value(common::MediaFilesTriggerSource{
           trigger::HandleNewFilesTriggerIfIdle{false, common::source::WatchDirectories{}, true}}),
       R"({"files_source":{"type":"WATCH_DIRECTORIES"},"no_new_files":false,)"
       R"("replace_with_popover_files":true,"type":"handle_new_files_trigger_if_idle"})"},
      {"triggered",
       wire::to_json_value(common::MediaFileExecutionSource{
           execution::Triggered{trigger::WebBottomBarCompressButton{}}}),
       R"({"source":{"type":"web_bottom_bar_compress_button"},"type":"triggered"})"},
      {"queued",
       wire::to_json_value(common::MediaFileExecutionSource{
           execution::QueuedWhileProcessing{common::source::AppOpen{}}}),
       R"({"files_source":{"type":"APP_OPEN"},"type":"queuedWhileProcessing"})"},
      {"success", wire::to_json_value(MediaFileStatusAnalytics{status::Success{}}), R"("success")"},
      {"idle", wire::to_json_value(MediaFileStatusAnalytics{status::Idle{}}), R"("idle")"},
      {"error", wire::to_json_value(MediaFileStatusAnalytics{status::Error{"failed", stage}}),
       R"({"error":{"message":"failed","stage":{"extensionName":"ext-a","id":"convert",)"
       R"("stageIndex":1,"totalStages":2}}})"},
      {"indeterminate",
       wire::to_json_value(MediaFileStatusAnalytics{status::Progress{status::Indeterminate{}}}),
       R"({"progress":"indeterminate"})"},
      {"determinate, widened",
       wire::to_json_value(MediaFileStatusAnalytics{status::Progress{status::Determinate{33.3f}}}),
       R"({"progress":{"determinate":33.29999923706055}})"},
      {"determinate, exact",
       wire::to_json_value(MediaFileStatusAnalytics{status::Progress{status::Determinate{12.5f}}}),
       R"({"progress":{"determinate":12.5}})"},
      {"determinate, not finite",
       wire::to_json_value(MediaFileStatusAnalytics{
           status::Progress{status::Determinate{std::numeric_limits<float>::quiet_NaN()}}}),
       R"({"progress":{"determinate":null}})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.written.dump(), c.text) << c.name;
}

TEST(MediaPayloadsTest, Readers) {
  const json info = wire::to_json_value(sample_info());
  // Copies the valid record before erasing, so the cases stay independent and each differs from
  // valid input in one member.
  auto without = [&](const char* member) {
    json v = info;
    v.erase(member);
    return v;
  };
  auto no_output_size = wire::read_value<MediaFileInfo>(without("output_size"));
  ASSERT_TRUE(no_output_size) << no_output_size.error().message();
  // A missing optional reads the same as a written null, so the record still equals the sample,
  // where `output_size` was null.
  EXPECT_FALSE(no_output_size->output_size.has_value());
  EXPECT_EQ(*no_output_size, sample_info());

  struct Failure {
    const char* name;
    // A plain function pointer lets readers for different types share one table.
    tw::Result<void> (*read)(const json&);
    json value;
    const char* error;
  };
  // The unary plus turns the captureless lambda into a function pointer. The value that was read
  // is dropped and just the error is passed on, which gives the three readers one signature.
  auto info_reader = +[](const json& v) -> tw::Result<void> {
    auto r = wire::read_value<MediaFileInfo>(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto trigger_reader = +[](const json& v) -> tw::Result<void> {
    auto r = wire::read_value<common::MediaFilesTriggerSource>(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto status_reader = +[](const json& v) -> tw::Result<void> {
    auto r = wire::read_value<MediaFileStatusAnalytics>(v);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The array form counts members after the tag: `false` and the files source make 2 where 3 are
  // needed. The error status without a stage shows that a known tag does not excuse a missing
  // member.
  const Failure failures[] = {
      {"info without status", info_reader, without("status"), "missing field `status`"},
      {"unknown trigger", trigger_reader, json{{"type", "x"}},
       "unknown variant `x`, expected one of `fs_context_menu_compress`, "
       "`fs_context_menu_compress_here`, `web_bottom_bar_compress_button`, "
       "`handle_new_files_trigger_if_idle`"},
      {"trigger array form too short", trigger_reader,
       json::array({"handle_new_files_trigger_if_idle", false, {{"type", "APP_MENU"}}}),
       "invalid length 2, expected struct variant "
       "MediaFilesTriggerSource::HandleNewFilesTriggerIfIdle with 3 elements"},
      {"pending status", status_reader, "pending",
       "unknown variant `pending`, expected one of `success`, `error`, `idle`, `progress`"},
      {"error status without stage", status_reader, json{{"error", {{"message", "m"}}}},
       "missing field `stage`"},
  };
  for (const auto& f : failures) {
    auto r = f.read(f.value);
    ASSERT_FALSE(r) << f.name;
    EXPECT_EQ(r.error().message(), f.error) << f.name;
  }

  // The button trigger writes nothing but its tag, and on reading an extra member is ignored and
  // not refused.
  auto button = wire::read_value<common::MediaFilesTriggerSource>(
      json{{"type", "web_bottom_bar_compress_button"}, {"anything", {1, 2}}});
  ASSERT_TRUE(button) << button.error().message();
  EXPECT_TRUE(std::holds_alternative<trigger::WebBottomBarCompressButton>(*button));
}

TEST(MediaPayloadsTest, EveryRecordReadsBackEqual) {
  MediaFilesAddInputFileInfo added{
      .media_type = common::MediaType::video,
      .input_file_extension = "mp4",
      .input_size = 5,
      .input_size_readable = "5.00 B",
      .has_file_params = true,
      .has_presets_global = false,
      .has_presets_override = true,
      .output_file_directory = output_file_directory_analytics::Custom{},
      .output_file_name = output_file_name_analytics::SpecificName{},
      .input_file_behaviour_params = common::InputFileBehaviourMoveToTrash{},
      .enable_copy_fs_metadata = false};
  EXPECT_EQ(wire::read_json<MediaFilesAddInputFileInfo>(wire::write_json(added)), added);
  // The default record covers the other extreme, where each optional is written as null.
  EXPECT_EQ(
      wire::read_json<MediaFilesAddInputFileInfo>(wire::write_json(MediaFilesAddInputFileInfo{})),
      MediaFilesAddInputFileInfo{});

  std::vector<MediaFileInfo> infos;
  const ext::engine::JobStage stage{"s", 0, 1, std::nullopt};
  // Each element names MediaFileStatusAnalytics so that the braced list has one type to deduce.
  // The percentage is 42.5, an exact finite float; NaN would be written as null and would not
  // compare equal.
  for (MediaFileStatusAnalytics s :
       {MediaFileStatusAnalytics{status::Success{}},
        MediaFileStatusAnalytics{status::Error{"e", stage}},
        MediaFileStatusAnalytics{status::Idle{}},
        MediaFileStatusAnalytics{status::Progress{status::Indeterminate{}}},
        MediaFileStatusAnalytics{status::Progress{status::Determinate{42.5f}}}}) {
    MediaFileInfo info = sample_info();
    info.status = s;
    info.output_format = "webp";
    info.output_size = 10;
    info.output_size_readable = "10.00 B";
    info.output_size_difference_percentage = -99;
    info.duration_millis = 7;
    // Nests three tagged types: the execution source holds a trigger, which holds a files source.
    info.execution_source = execution::Triggered{
        trigger::HandleNewFilesTriggerIfIdle{true, common::source::ClipboardMonitor{}, false}};
    infos.push_back(info);
  }
  // One array holds all five statuses, so a mix-up between neighbouring elements would show as
  // well.
  EXPECT_EQ(wire::read_json<std::vector<MediaFileInfo>>(wire::write_json(infos)), infos);
}

}  // namespace
}  // namespace payloads_test
}  // namespace tw::features::analytics
