// The preset editor's commands through the program's command table: the four settings as one
// family, the presets objects with their completion against the predefined presets, and the
// manifest's presets options as text.
#include "features/mediapresets/preset_editor_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "features/mediapresets/commands_test_support.h"
#include "features/mediapresets/output_name_preview.h"

namespace tw::features::mediapresets::preset_editor_commands_test {
namespace {

using common::MediaType;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using testing::kPredefinedV1;
using testing::predefined_of;
using ::testing::StartsWith;
using testing::StoreFixture;
using Item = StoredReusableMediaPresetsItem;

// Calls each command by its name with JSON arguments, so the decoding of arguments is tested along
// with the command. The tests work on b while a is selected; a command that followed the selection
// instead of its id would show up in a's rows.
class PresetEditorCommandsTest : public ::testing::Test {
 protected:
  PresetEditorCommandsTest() {
    // The presets-options command takes a state object of this type, so it must be registered
    // before that command is called.
    f_.app->manage(std::make_shared<PresetsOptionsStorage>(f_.manifest));
    seed();
  }
  // Presets a (selected) and b.
  void seed() {
    f_.put(std::string(kItemsKey), wire::write_json(std::vector<Item>{
                                       {"a", "A", std::nullopt, 0}, {"b", "B", std::nullopt, 1}}));
    // Stored text is JSON, hence the inner quotes around the id.
    f_.put(std::string(kSelectedIdKey), "\"a\"");
  }
  // A manifest whose presets options are `options` (JSON5).
  void set_options(const std::string& options) {
    // The options are parsed as part of a whole manifest and stored as JSON under the manifest's
    // key, so the command reads them the way it reads any stored manifest.
    auto m = remote_config_manifest::remote_config_manifest_from_json5(
        remote_config_manifest::testing::manifest_text(
            {{"predefined_presets", kPredefinedV1}, {"presets_options", options}}));
    ASSERT_TRUE(m) << m.error().full_text();
    f_.check(f_.run(service::kv_store::kv_store_set_text(
        f_.manifest.table(), remote_config_manifest::kManifestKey, wire::write_json(*m))));
  }
  Result<Json> call(const std::string& command, Json args) {
    return c_.call(command, std::move(args));
  }

  // Has to stay the first member: the two references below are bound into it, and members are
  // initialised in the order of their declaration.
  testing::CommandsFixture c_;
  StoreFixture& f_ = c_.f;
  analytics::RecordingMediaPresetsCase& analytics_ = *c_.analytics;
};

// Takes every setting through the same steps on preset b: default read, write and read back,
// unlisted id, write refused by the store, argument that does not decode. A new setting needs only
// a row in the table.
TEST_F(PresetEditorCommandsTest, EachSettingReadsItsDefaultAndStoresWhatItIsGiven) {
  const struct {
    const char* suffix;
    const char* get;
    const char* set;
    const char* arg;
    Json fallback;
    Json value;
    const char* write_error;
  } settings[] = {
      {"output_directory",
       "feature_mediapresets_get_output_directory",
       "feature_mediapresets_set_output_directory",
       "params",
       {{"type", "sameAsInput"}},
       // A folder that does not exist is stored as it is.
       {{"type", "custom"}, {"directory", "/no/such/folder"}},
       "store-media-presets-output-directory-update-error"},
      {"output_file_name",
       "feature_mediapresets_get_output_filename",
       "feature_mediapresets_set_output_filename",
       "params",
       {{"type", "buildFromPattern"}, {"pattern", "{input} {counter}"}},
       {{"type", "specificName"}, {"name", ""}},
       "store-media-presets-output-file-name-update-error"},
      {"input_file_behaviour",
       "feature_mediapresets_get_input_file_behaviour",
       "feature_mediapresets_set_input_file_behaviour",
       "params",
       {{"type", "keep"}},
       {{"type", "moveToTrash"}},
       "store-media-presets-input-file-behaviour-update-error"},
      {"enable_copy_fs_metadata", "feature_mediapresets_get_enable_copy_fs_metadata",
       "feature_mediapresets_set_enable_copy_fs_metadata", "enabled", false, true,
       "store-media-presets-enable-copy-fs-metadata-update-error"},
  };
  // A running total over all settings. Each adds three, for the successful, the unlisted and the
  // refused write, so it ends at 12.
  std::size_t reports = 0;
  for (const auto& s : settings) {
    SCOPED_TRACE(s.suffix);
    const std::string b_row = StoreFixture::key("b", s.suffix);

    auto r = call(s.get, {{"id", "b"}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, s.fallback);
    // The absent row shows that the value came from the fallback and that the read did not store
    // it.
    EXPECT_EQ(f_.text(b_row), std::nullopt);

    r = call(s.set, {{"id", "b"}, {s.arg, s.value}});
    ASSERT_TRUE(r) << r.error().full_text();
    // A command without a result answers JSON null.
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(analytics_.calls(), ++reports);
    r = call(s.get, {{"id", "b"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, s.value);
    // The selected preset keeps its selection and its own (absent) row.
    EXPECT_EQ(f_.text(std::string(kSelectedIdKey)), "\"a\"");
    EXPECT_EQ(f_.text(StoreFixture::key("a", s.suffix)), std::nullopt);

    r = call(s.set, {{"id", "zzz"}, {s.arg, s.value}});
    ASSERT_FALSE(r);
    // Compared in full, not by its start: the writer's own key must not be wrapped around this
    // refusal.
    EXPECT_EQ(r.error().message(), "media-presets-item-missing");
    EXPECT_EQ(f_.text(StoreFixture::key("zzz", s.suffix)), std::nullopt);
    EXPECT_EQ(analytics_.calls(), ++reports);
    r = call(s.get, {{"id", "zzz"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "media-presets-item-missing");

    f_.refuse_writes_like(b_row);
    // Offers the fallback, which differs from the stored value, so a write that got through in
    // spite of the refusal would change the row compared below.
    r = call(s.set, {{"id", "b"}, {s.arg, s.fallback}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith(std::string(s.write_error) + "\n\nCaused by:\n"));
    EXPECT_THAT(r.error().message(), HasSubstr("write refused"));
    EXPECT_EQ(Json::parse(f_.text(b_row).value()), s.value);
    EXPECT_EQ(analytics_.calls(), ++reports);

    // A plain string is neither one of the parameter objects nor a bool, so decoding fails before
    // the command runs. That is why the count of reports stays where it was.
    r = call(s.set, {{"id", "b"}, {s.arg, "nonsense"}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(),
                StartsWith(fmt::format("invalid args `{}` for command `{}`: ", s.arg, s.set)));
    EXPECT_EQ(analytics_.calls(), reports);
  }
  EXPECT_EQ(f_.changed_events(), 0u);
  EXPECT_EQ(f_.sync->calls(), 0u);
}

// Follows presets objects through a first read that stores the predefined object, a write that
// lacks a member, and the refusals, which must leave the stored rows alone.
TEST_F(PresetEditorCommandsTest, PresetsObjectsAreCompletedAgainstThePredefinedOnes) {
  const std::string gif_row = StoreFixture::presets_key("b", MediaType::gif);
  auto r = call("feature_mediapresets_get_media_presets", {{"id", "b"}, {"mediaType", "gif"}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, predefined_of(kPredefinedV1, MediaType::gif));
  // The first read has stored exactly what it answered.
  EXPECT_EQ(Json::parse(f_.text(gif_row).value()), *r);
  // A second read must not write: with the row's writes refused it still answers.
  f_.refuse_writes_like(gif_row);
  auto again = call("feature_mediapresets_get_media_presets", {{"id", "b"}, {"mediaType", "gif"}});
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(*again, *r);

  // Leaves `quality` out on purpose; the read below must find it filled in from the predefined
  // video object, next to the unknown member `extra`.
  r = call("feature_mediapresets_set_media_presets",
           {{"id", "b"}, {"mediaType", "video"}, {"presets", {{"extra", 1}}}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, nullptr);
  r = call("feature_mediapresets_get_media_presets", {{"id", "b"}, {"mediaType", "video"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json::parse(R"({"extra":1,"quality":{"type":"high"}})"));
  EXPECT_EQ(f_.text(StoreFixture::presets_key("a", MediaType::video)), std::nullopt);

  const auto video_row = f_.text(StoreFixture::presets_key("b", MediaType::video));
  // An array, a string and a number: none is an object that could be completed, so each is refused
  // and the row from the write above survives.
  for (const Json& refused : {Json::array({1}), Json("low"), Json(3)}) {
    SCOPED_TRACE(refused.dump());
    r = call("feature_mediapresets_set_media_presets",
             {{"id", "b"}, {"mediaType", "video"}, {"presets", refused}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(),
                StartsWith("media-presets-normalize-with-predefined\n\nCaused by:\n"));
    EXPECT_EQ(f_.text(StoreFixture::presets_key("b", MediaType::video)), video_row);
  }
  r = call("feature_mediapresets_set_media_presets",
           {{"id", "zzz"}, {"mediaType", "video"}, {"presets", Json::object()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "media-presets-item-missing");
  // One successful write, three refused values and one unlisted id make five. The reads add
  // nothing.
  EXPECT_EQ(analytics_.calls(), 5u);

  const auto rows = f_.rows();
  for (const char* command :
       {"feature_mediapresets_get_media_presets", "feature_mediapresets_set_media_presets"}) {
    // `audio` is not a media type, so both commands stop at decoding. One argument list serves
    // both, and the error has to name `mediaType` even for the getter, which takes no `presets`.
    r = call(command, {{"id", "b"}, {"mediaType", "audio"}, {"presets", Json::object()}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(),
                StartsWith(fmt::format("invalid args `mediaType` for command `{}`: ", command)));
  }
  EXPECT_EQ(f_.rows(), rows);
  EXPECT_EQ(analytics_.calls(), 5u);
  EXPECT_EQ(f_.changed_events(), 0u);
}

// Checks the exact text. The third case is JSON5 with unquoted names out of order: `gif` must come
// out before `video`, and `a`, `b` before `id`, while array elements keep their places.
TEST_F(PresetEditorCommandsTest, PresetsOptionsAreHandedOverAsCompactSortedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"{}", "{}"},
      {R"({video: {sections: [{id: "quality", b: 2, a: 1}]}, gif: {unknown: [true]}})",
       R"({"gif":{"unknown":[true]},"video":{"sections":[{"a":1,"b":2,"id":"quality"}]}})"},
  };
  for (const auto& [options, text] : cases) {
    SCOPED_TRACE(options);
    set_options(options);
    // Read twice to show that the first read does not change what the second one answers.
    for (int read = 0; read < 2; ++read) {
      auto r = call("feature_mediapresets_get_media_presets_options", Json::object());
      ASSERT_TRUE(r) << r.error().full_text();
      EXPECT_EQ(*r, text);
    }
  }

  // Without a manifest the store's error comes back as the cause under the command's own key.
  f_.set_manifest(std::nullopt);
  auto r = call("feature_mediapresets_get_media_presets_options", Json::object());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              StartsWith("media-presets-options-storage-get-presets-options\n\nCaused by:\n    "
                         "remote-config-manifest-not-found"));
  EXPECT_EQ(analytics_.calls(), 0u);
}

// Covers which name each pattern gives and, through the counter's row, that a preview never uses
// up a number.
TEST_F(PresetEditorCommandsTest, ThePreviewNamesAKittensSampleAndLeavesTheCounter) {
  auto settings =
      *usersettings::storage::user_settings_store_new(f_.db, "user_settings", f_.manifest);
  // The settings table has to exist before the provider and the counter checks below read from it.
  f_.check(f_.run(usersettings::storage::user_settings_store_init_table(settings)));
  // The first argument is the pattern that stands in for a blank one, as the empty and the
  // all-spaces cases below show.
  f_.app->manage(std::make_shared<mf::output_file::Provider>(*mf::output_file::Provider::create(
      "{input} {counter}", settings, std::make_shared<mf::output_file::SystemClock>())));
  // Throws on a store error because gtest's fatal assertions cannot be used in a lambda that
  // returns a value.
  const auto counter = [&] {
    auto r = f_.run(service::kv_store::kv_store_get_text(settings.table(), "output_file_counter"));
    if (!r) throw std::runtime_error(r.error().full_text());
    return *r;
  };
  // A counter that was never stored previews as 1. Spaces around a pattern with other text are
  // kept, so ` clip ` gives ` clip .mp4`. The sample carries no resolution, yet `{resolution}`
  // still gives a name.
  const std::pair<const char*, const char*> cases[] = {
      {"{input}_{quality}", "kittens_1080p.mp4"},
      {"{resolution}", "1x.mp4"},
      {"", "kittens 1.mp4"},
      {"   ", "kittens 1.mp4"},
      {"clip", "clip.mp4"},
      {" clip ", " clip .mp4"},
  };
  for (const auto& [pattern, name] : cases) {
    SCOPED_TRACE(pattern);
    auto r = call("feature_mediapresets_get_output_file_name_preview", {{"pattern", pattern}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, name);
  }
  EXPECT_EQ(counter(), std::nullopt);

  f_.check(
      f_.run(service::kv_store::kv_store_set_text(settings.table(), "output_file_counter", "7")));
  // Three previews in a row all show 7; a preview that advanced the counter would show 8 and then
  // 9.
  for (int call_count = 0; call_count < 3; ++call_count) {
    auto r = call("feature_mediapresets_get_output_file_name_preview", {{"pattern", ""}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "kittens 7.mp4");
  }
  EXPECT_EQ(counter(), "7");

  // A missing pattern is an error of decoding, unlike an empty one, which is accepted above.
  auto r = call("feature_mediapresets_get_output_file_name_preview", Json::object());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              StartsWith("invalid args `pattern` for command "
                         "`feature_mediapresets_get_output_file_name_preview`: "));
}

}  // namespace
}  // namespace tw::features::mediapresets::preset_editor_commands_test
