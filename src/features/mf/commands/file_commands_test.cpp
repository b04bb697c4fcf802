// The per-file settings and presets commands, called as the front end calls them: through the
// headless shell's invoke and the program's command table, over a real handler whose saved presets
// live in an encrypted store under a temporary data root.
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/ext/engine/job_table.h"
#include "features/mf/commands/file_presets_commands.h"
#include "features/mf/commands/file_settings_commands.h"
#include "features/mf/handler_test_support.h"
#include "features/mf/media_files_status.h"
#include "features/mf/per_file_params.h"
#include "utils/wire/writer.h"

namespace tw::features::common {
// Failures show the record as the front end sees it.
void PrintTo(const CurrentFileParams& params, std::ostream* os) {
  *os << wire::write_json(params);
}
}  // namespace tw::features::common

namespace tw::features::mf {
namespace {

using nlohmann::json;
using namespace ::tw::features::mf::testing;
using ::testing::StartsWith;

// Gives the tests a real handler behind the program's command table. They change settings through
// the commands and read the result back from the handler's own stores and from the emitted events,
// so that a wrong getter cannot hide a wrong setter.
class FileCommandsTest : public ::testing::Test {
 protected:
  FileCommandsTest() {
    // The dispatcher was built with an empty binding, since the app did not exist yet. It has to
    // be bound before the first call.
    binding_->bind(h_.f_.app);
    // The selected preset "a" and the pop-over's "b" differ in their video presets.
    h_.f_.put(StoreFixture::presets_key("a", MediaType::video),
              R"({"quality":{"type":"low"},"level":1})");
    // Preset "b" has no level, so a pop-over file's baseline has no level either. Nothing is
    // borrowed from "a".
    h_.f_.put(StoreFixture::presets_key("b", MediaType::video), R"({"quality":{"type":"medium"}})");
  }

  Result<json> call(const std::string& command, json args) {
    auto answer = h_.f_.app->invoke("main", command, std::move(args));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << command;
    return answer.get();
  }
  // Calls that must succeed.
  json ok(const std::string& command, json args) {
    // After a failure it answers a null JSON value instead of reading a missing result, so the
    // test can go on and report its other checks.
    auto r = call(command, std::move(args));
    EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error().message());
    return r ? *r : json();
  }
  // The text holds the whole chain of causes when the failure has one, so tests can compare the
  // context lines as well.
  std::string error(const std::string& command, json args) {
    auto r = call(command, std::move(args));
    EXPECT_FALSE(r) << command << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error().message();
  }

  Handler& handler() { return *h_.handler_; }
  // Puts the file into the handler directly, without the intake. `source_override` is the flag the
  // file's source hands over, separate from any setting stored later.
  void track(std::string id, std::string path, common::MediaFileSource from = source::AppMenu{},
             bool source_override = false) {
    h_.insert(file(std::move(id), std::move(path), std::move(from), source_override));
  }
  // The pair of calls serves both an id without a job and one that already has one, which lets a
  // test lead a single file through several states. `j` is moved only in the second call.
  void job(const std::string& id, engine::Job j) {
    engine::engine_jobs_insert(handler().engine_state, id, j);
    engine::engine_jobs_update(handler().engine_state, id, std::move(j));
  }
  // Reads only the file's own stored part, without its source part or preset. None means that the
  // file follows its base in every setting.
  std::optional<CurrentFileParams> settings(const std::string& id) {
    return media_files_settings_params_get(*handler().per_file_params, id);
  }
  // The stored difference from the baseline, not the presets in effect. Those come from the getter
  // command.
  std::optional<json> override_of(const std::string& id) {
    return media_presets_override_get(*handler().presets_override, id);
  }
  // The payload is a string that itself contains JSON, so it has to be parsed before its members
  // can be read.
  std::vector<json> files_events() {
    std::vector<json> out;
    for (const auto& e : h_.f_.app->emitted())
      if (e.event == kFilesEvent) out.push_back(json::parse(e.payload.get<std::string>()));
    return out;
  }
  // Brings the kept event texts up to date, so that the next emission shows only what a command
  // changed.
  std::size_t emitted_now() {
    // Unforced, so it sends only what is out of date. Callers compare the returned count with a
    // later one to see how many events a command caused.
    media_files_handler_emit_state(handler(), false);
    return files_events().size();
  }

  // Declared before `h_`, whose initializer copies this pointer into the dispatcher.
  std::shared_ptr<::tw::commands::AppBinding> binding_ =
      std::make_shared<::tw::commands::AppBinding>();
  HandlerFixture h_{
      {},
      ::tw::commands::make_command_dispatcher(::tw::commands::build_command_registry(), binding_)};
};

// Equals the video presets stored for "a" in the constructor, and so the baseline of files that
// follow the selected preset.
const json kSelectedVideo = {{"quality", {{"type", "low"}}}, {"level", 1}};

TEST_F(FileCommandsTest, EveryCommandOnAnUntrackedIdFailsWithTheId) {
  const std::pair<const char*, json> calls[] = {
      {"feature_mf_reset_file_processing_settings", json::object()},
      {"feature_mf_has_file_processing_settings_override", json::object()},
      {"feature_mf_set_file_enable_copy_fs_metadata", {{"enabled", true}}},
      {"feature_mf_get_file_enable_copy_fs_metadata", json::object()},
      {"feature_mf_set_file_input_file_behaviour", {{"params", {{"type", "keep"}}}}},
      {"feature_mf_get_file_input_file_behaviour", json::object()},
      {"feature_mf_set_file_output_filename",
       {{"params", {{"type", "specificName"}, {"name", "x"}}}}},
      {"feature_mf_get_file_output_filename", json::object()},
      {"feature_mf_set_file_output_directory", {{"params", {{"type", "sameAsInput"}}}}},
      {"feature_mf_get_file_output_directory", json::object()},
      {"feature_mf_get_file_media_presets", {{"mediaType", "video"}}},
      {"feature_mf_set_file_media_presets",
       {{"mediaType", "video"}, {"mediaPresets", json::object()}}},
      {"feature_mf_set_media_presets_override", {{"filePresets", json::object()}}},
  };
  // Another file is tracked, so the failures come from the unknown id and not from an empty
  // handler.
  track("file_1", "/in/a.mp4");
  const std::size_t before = emitted_now();
  for (auto [command, args] : calls) {
    // The id is added to each row's arguments here. The structured binding is a copy, so the table
    // itself stays unchanged.
    args["fileId"] = "file_nope";
    EXPECT_EQ(error(command, args), "media-file-not-found file_nope") << command;
  }
  // None of the failed calls may send a list event, and the reading commands are covered by this
  // too.
  EXPECT_EQ(files_events().size(), before);
  // The dispatcher refuses an undecodable setting before the file is looked up.
  EXPECT_THAT(
      error("feature_mf_set_file_output_directory",
            {{"fileId", "file_nope"}, {"params", {{"type", "custom"}}}}),
      StartsWith("invalid args `params` for command `feature_mf_set_file_output_directory`: "));
}

TEST_F(FileCommandsTest, ChangesAreRefusedWhileTheJobIsPendingOrRunningAndEmitOnlyOnSuccess) {
  struct Change {
    const char* command;
    json args;
  };
  // Each setter's value differs from the base of an app-menu file: preset "a" copies metadata,
  // moves the input to the trash and writes to "/out" under the name "n". A value equal to the
  // base would store nothing, and the check for success would fail.
  const Change changes[] = {
      {"feature_mf_reset_file_processing_settings", json::object()},
      {"feature_mf_set_file_enable_copy_fs_metadata", {{"enabled", false}}},
      {"feature_mf_set_file_input_file_behaviour", {{"params", {{"type", "keep"}}}}},
      {"feature_mf_set_file_output_filename",
       {{"params", {{"type", "specificName"}, {"name", "x"}}}}},
      {"feature_mf_set_file_output_directory", {{"params", {{"type", "sameAsInput"}}}}},
      {"feature_mf_set_file_media_presets",
       {{"mediaType", "video"}, {"mediaPresets", {{"quality", {{"type", "high"}}}, {"level", 1}}}}},
      {"feature_mf_set_media_presets_override",
       {{"filePresets", {{"trim", {{"type", "original"}}}}}}},
  };
  const std::pair<const char*, engine::Job> states[] = {
      {"pending", engine::JobPending{"file_1", "/in/a.mp4"}},
      {"running", engine::JobRunning{.id = "file_1",
                                     .input_file_path = "/in/a.mp4",
                                     .progress = engine::JobProgressIndeterminate{}}},
      {"queued", engine::JobQueued{"file_1", "/in/a.mp4"}},
      {"completed", engine::JobCompleted{.id = "file_1", .input_file_path = "/in/a.mp4"}},
      {"error", engine::JobError{.id = "file_1", .input_file_path = "/in/a.mp4", .error = "e"}},
  };
  track("file_1", "/in/a.mp4");
  for (const auto& [state, j] : states) {
    // Both sides would be plain character pointers without the `std::string`, and the comparison
    // would be of addresses instead of text.
    const bool refused = state == std::string("pending") || state == std::string("running");
    job("file_1", j);
    for (const Change& change : changes) {
      json args = change.args;
      args["fileId"] = "file_1";
      // The reset has something to clear; the others start from nothing.
      media_presets_override_remove(*handler().presets_override, "file_1");
      // Storing an empty record leaves nothing behind: `settings` then reads none, which the
      // checks for refused setters rely on.
      media_files_settings_params_set(*handler().per_file_params, "file_1", {});
      const bool reset = change.command == std::string("feature_mf_reset_file_processing_settings");
      if (reset) {
        media_files_settings_params_set(*handler().per_file_params, "file_1",
                                        {.enable_copy_fs_metadata = false});
        // Together with the copy flag above, this gives the reset something in both stores, so it
        // has to clear both.
        media_presets_override_set(*handler().presets_override, "file_1", {{"quality", 1}});
      }
      // Counted after the preparation, so the events it caused are not charged to the command.
      const std::size_t before = emitted_now();
      const std::string where = std::string(state) + " " + change.command;
      if (refused) {
        EXPECT_EQ(error(change.command, args),
                  "media-file-settings-not-editable-while-processing file_1")
            << where;
        // A refused command leaves the stores as they were prepared: filled before a reset, empty
        // before a setter.
        EXPECT_EQ(settings("file_1").has_value(), reset) << where;
        EXPECT_EQ(override_of("file_1").has_value(), reset) << where;
        EXPECT_EQ(files_events().size(), before) << where;
      } else {
        EXPECT_EQ(ok(change.command, args), json()) << where;
        // After a successful reset both stores are empty, so the left side is false and `reset` is
        // true. After a setter one of them holds a value, so it is true against false. Inequality
        // thus covers both cases.
        EXPECT_NE(settings("file_1").has_value() || override_of("file_1").has_value(), reset)
            << where;
        // Exactly one list event for each successful change, the reset included, although that
        // touches two stores.
        EXPECT_EQ(files_events().size(), before + 1) << where;
      }
    }
  }
}

TEST_F(FileCommandsTest, ASetterStoresOnlyWhatDiffersFromTheBase) {
  // Pop-over file: its base is the pop-over preset's defaults (same directory, keep, no copy).
  track("file_p", "/in/p.mp4", source::PopoverWindow{});
  // "/x" differs from the pop-over base, so it is stored, and the other members stay unset instead
  // of being filled in from the base.
  ok("feature_mf_set_file_output_directory",
     {{"fileId", "file_p"}, {"params", {{"type", "custom"}, {"directory", "/x"}}}});
  EXPECT_EQ(settings("file_p"),
            CurrentFileParams{.output_directory = OutputFileDirectoryParams::Custom{"/x"}});
  EXPECT_EQ(ok("feature_mf_has_file_processing_settings_override", {{"fileId", "file_p"}}), true);
  // Going back to the base value removes the member. It was the only one, so the whole record
  // disappears and the file no longer counts as overridden.
  ok("feature_mf_set_file_output_directory",
     {{"fileId", "file_p"}, {"params", {{"type", "sameAsInput"}}}});
  EXPECT_EQ(settings("file_p"), std::nullopt);
  EXPECT_EQ(ok("feature_mf_has_file_processing_settings_override", {{"fileId", "file_p"}}), false);

  // A source part that leaves the copy flag unset: false is the base, true is stored.
  track("file_s", "/in/s.mp4");
  // A source part replaces the selected preset as the base, even for members it leaves unset.
  media_files_source_params_set(*handler().per_file_params, "file_s",
                                {.input_file_behaviour = InputFileBehaviourParams::Keep{}});
  ok("feature_mf_set_file_enable_copy_fs_metadata", {{"fileId", "file_s"}, {"enabled", false}});
  EXPECT_EQ(settings("file_s"), std::nullopt);
  ok("feature_mf_set_file_enable_copy_fs_metadata", {{"fileId", "file_s"}, {"enabled", true}});
  EXPECT_EQ(settings("file_s"), CurrentFileParams{.enable_copy_fs_metadata = true});
  // Its getters report what the source leaves unset.
  const std::string id = "file_s";
  // Preset "a" has the name "n", but the source part hides it, so the name is missing. An unset
  // directory is no error and reads as the input's own directory.
  EXPECT_EQ(error("feature_mf_get_file_output_filename", {{"fileId", id}}),
            "missing-file-output-file-name");
  EXPECT_EQ(ok("feature_mf_get_file_output_directory", {{"fileId", id}}),
            json({{"type", "sameAsInput"}}));
  EXPECT_EQ(ok("feature_mf_get_file_input_file_behaviour", {{"fileId", id}}),
            json({{"type", "keep"}}));
  // False equals the base again, so the stored true is dropped and the getter answers from the
  // base.
  ok("feature_mf_set_file_enable_copy_fs_metadata", {{"fileId", "file_s"}, {"enabled", false}});
  EXPECT_EQ(ok("feature_mf_get_file_enable_copy_fs_metadata", {{"fileId", id}}), false);
  // The new source part takes the place of the old one as a whole. It names no input-file
  // behaviour, so the getter that answered "keep" before now fails.
  media_files_source_params_set(*handler().per_file_params, "file_s",
                                {.output_directory = OutputFileDirectoryParams::SameAsInput{}});
  EXPECT_EQ(error("feature_mf_get_file_input_file_behaviour", {{"fileId", id}}),
            "missing-file-input-file-behaviour");

  // Without a source part the base is the selected preset, and a value equal to it keeps
  // following the preset.
  track("file_a", "/in/a.mp4");
  // "n" is what preset "a" already says, so nothing is stored for the name. "keep" differs from
  // the preset's "moveToTrash" and is stored.
  ok("feature_mf_set_file_output_filename",
     {{"fileId", "file_a"}, {"params", {{"type", "specificName"}, {"name", "n"}}}});
  ok("feature_mf_set_file_input_file_behaviour",
     {{"fileId", "file_a"}, {"params", {{"type", "keep"}}}});
  EXPECT_EQ(settings("file_a"),
            CurrentFileParams{.input_file_behaviour = InputFileBehaviourParams::Keep{}});
  // The preset is changed after the setters ran. The name follows it from "n" to "m", since the
  // file has none of its own, while the stored "keep" holds.
  h_.f_.put(StoreFixture::key("a", "output_file_name"), R"({"type":"specificName","name":"m"})");
  EXPECT_EQ(ok("feature_mf_get_file_output_filename", {{"fileId", "file_a"}}),
            json({{"type", "specificName"}, {"name", "m"}}));
  EXPECT_EQ(ok("feature_mf_get_file_input_file_behaviour", {{"fileId", "file_a"}}),
            json({{"type", "keep"}}));
}

TEST_F(FileCommandsTest, AResetReturnsTheFileToItsBaseAndKeepsTheSourcesFlag) {
  // The same steps run with and without the source's override flag. Only the last check depends on
  // it.
  for (bool flag : {false, true}) {
    const std::string id = flag ? "file_f" : "file_n";
    track(id, "/in/" + id + ".mp4", source::AppMenu{}, flag);
    ok("feature_mf_set_file_output_directory",
       {{"fileId", id}, {"params", {{"type", "sameAsInput"}}}});
    ok("feature_mf_set_file_enable_copy_fs_metadata", {{"fileId", id}, {"enabled", false}});
    // The three changes fill both stores, two settings in one and a presets override in the other,
    // so the reset has to clear each of them.
    ok("feature_mf_set_media_presets_override",
       {{"fileId", id}, {"filePresets", {{"quality", {{"type", "high"}}}}}});
    EXPECT_EQ(ok("feature_mf_has_file_processing_settings_override", {{"fileId", id}}), true);
    ok("feature_mf_reset_file_processing_settings", {{"fileId", id}});
    EXPECT_EQ(settings(id), std::nullopt);
    EXPECT_EQ(override_of(id), std::nullopt);
    // The values now come from preset "a" again: directory "/out", name "n", the trash, and
    // copying on.
    EXPECT_EQ(ok("feature_mf_get_file_output_directory", {{"fileId", id}}),
              json({{"type", "custom"}, {"directory", "/out"}}));
    EXPECT_EQ(ok("feature_mf_get_file_output_filename", {{"fileId", id}}),
              json({{"type", "specificName"}, {"name", "n"}}));
    EXPECT_EQ(ok("feature_mf_get_file_input_file_behaviour", {{"fileId", id}}),
              json({{"type", "moveToTrash"}}));
    EXPECT_EQ(ok("feature_mf_get_file_enable_copy_fs_metadata", {{"fileId", id}}), true);
    EXPECT_EQ(ok("feature_mf_get_file_media_presets", {{"fileId", id}, {"mediaType", "video"}}),
              kSelectedVideo);
    // Nothing is stored for the file any more, so a true answer here can come only from the flag
    // its source gave it. The reset does not clear that flag.
    EXPECT_EQ(ok("feature_mf_has_file_processing_settings_override", {{"fileId", id}}), flag);
  }
}

// Five commands are started without waiting for one another. Each must read, change and write back
// its store in one step; otherwise a later write would drop a member that another command had just
// added.
TEST_F(FileCommandsTest, OverlappingChangesOfDifferentMembersAllSurvive) {
  track("file_1", "/in/a.mp4");
  auto invoke = [&](const char* command, json args) {
    return h_.f_.app->invoke("main", command, std::move(args));
  };
  // An interleaving that loses a change may not occur in a single round, so the race is repeated
  // 40 times.
  for (int round = 0; round < 40; ++round) {
    media_files_settings_params_set(*handler().per_file_params, "file_1", {});
    media_presets_override_remove(*handler().presets_override, "file_1");
    // The name and the quality both carry the round number, so a value left over from an earlier
    // round cannot pass for a new one.
    const std::string name = "n" + std::to_string(round);
    std::vector<std::future<Result<json>>> answers;
    answers.push_back(invoke("feature_mf_set_file_output_directory",
                             {{"fileId", "file_1"}, {"params", {{"type", "sameAsInput"}}}}));
    answers.push_back(
        invoke("feature_mf_set_file_output_filename",
               {{"fileId", "file_1"}, {"params", {{"type", "specificName"}, {"name", name}}}}));
    answers.push_back(invoke("feature_mf_set_file_input_file_behaviour",
                             {{"fileId", "file_1"}, {"params", {{"type", "keep"}}}}));
    answers.push_back(
        invoke("feature_mf_set_media_presets_override",
               {{"fileId", "file_1"}, {"filePresets", {{"trim", {{"type", "original"}}}}}}));
    answers.push_back(invoke("feature_mf_set_media_presets_override",
                             {{"fileId", "file_1"}, {"filePresets", {{"quality", round}}}}));
    // All answers are collected before the stores are read, so no command is still running when
    // the result is compared.
    for (auto& answer : answers) {
      auto r = answer.get();
      ASSERT_TRUE(r) << r.error().message();
    }
    // The last member is the copy flag. No command set it, so it must still be unset.
    EXPECT_EQ(settings("file_1"),
              (CurrentFileParams{OutputFileDirectoryParams::SameAsInput{},
                                 OutputFileNameParams::SpecificName{name},
                                 InputFileBehaviourParams::Keep{}, std::nullopt}))
        << round;
    // The two patches go to the same override and name different members. Both must be there,
    // whichever ran first.
    EXPECT_EQ(override_of("file_1"), json({{"trim", {{"type", "original"}}}, {"quality", round}}))
        << round;
  }
}

TEST_F(FileCommandsTest, TheFilePresetsAreTheBaselineWithTheOverrideStoredAsTheDifference) {
  track("file_1", "/in/a.mp4");
  const json get_args = {{"fileId", "file_1"}, {"mediaType", "video"}};
  // Hands back the raw result rather than using `ok`, because the later rows need its failures
  // too.
  auto set = [&](json presets) {
    return call(
        "feature_mf_set_file_media_presets",
        {{"fileId", "file_1"}, {"mediaType", "video"}, {"mediaPresets", std::move(presets)}});
  };
  // Reads the override from the newest list event, which is what the front end is told, to compare
  // it with what the store holds.
  auto last_override_shown = [&] {
    auto events = files_events();
    return events.empty() ? json() : events.back()["file_1"]["presetsOverride"];
  };
  EXPECT_EQ(ok("feature_mf_get_file_media_presets", get_args), kSelectedVideo);
  // The file is a video. A wrong media type is refused by the getter and the setter alike, with
  // both types in the text.
  EXPECT_EQ(
      error("feature_mf_get_file_media_presets", {{"fileId", "file_1"}, {"mediaType", "gif"}}),
      "media-file-type-mismatch file_id = file_1, expected = MediaType::Gif, actual = "
      "MediaType::Video");
  EXPECT_EQ(error("feature_mf_set_file_media_presets",
                  {{"fileId", "file_1"}, {"mediaType", "gif"}, {"mediaPresets", json::object()}}),
            "media-file-type-mismatch file_id = file_1, expected = MediaType::Gif, actual = "
            "MediaType::Video");

  // `stored` is the difference that must be kept, none if there is nothing to keep. `shown` is
  // what the getter must answer once that difference is laid over the baseline.
  struct Row {
    const char* name;
    json presets;
    std::optional<json> stored;
    json shown;
  };
  // The baseline is quality low and level 1. Setting high and 1 stores only the quality. Leaving
  // level out counts as no change, so the getter still shows 1, while a null level is stored and
  // hides the member. The whole number 1 and the fraction 1.0 count as different, so 1.0 is
  // stored.
  const Row rows[] = {
      {"one member changed",
       {{"quality", {{"type", "high"}}}, {"level", 1}},
       json{{"quality", {{"type", "high"}}}},
       {{"quality", {{"type", "high"}}}, {"level", 1}}},
      {"the baseline itself", kSelectedVideo, std::nullopt, kSelectedVideo},
      {"a member left out", {{"quality", {{"type", "low"}}}}, std::nullopt, kSelectedVideo},
      {"a null member",
       {{"quality", {{"type", "low"}}}, {"level", nullptr}},
       json{{"level", nullptr}},
       {{"quality", {{"type", "low"}}}}},
      {"1.0 is not 1", json::parse(R"({"quality":{"type":"low"},"level":1.0})"),
       json::parse(R"({"level":1.0})"), json::parse(R"({"quality":{"type":"low"},"level":1.0})")},
      {"a new member",
       {{"quality", {{"type", "low"}}}, {"level", 1}, {"fps", 5}},
       json{{"fps", 5}},
       {{"quality", {{"type", "low"}}}, {"level", 1}, {"fps", 5}}},
  };
  for (const Row& row : rows) {
    // Start from an override the row replaces.
    media_presets_override_set(*handler().presets_override, "file_1", {{"trim", {{"type", "x"}}}});
    // Sends the prepared override first, so the event read after the command shows the command's
    // own change.
    emitted_now();
    auto r = set(row.presets);
    ASSERT_TRUE(r) << row.name << ": " << r.error().message();
    EXPECT_EQ(override_of("file_1"), row.stored) << row.name;
    // In the list event a file without an override shows an empty object, where the store holds
    // none.
    EXPECT_EQ(last_override_shown(), row.stored.value_or(json::object())) << row.name;
    EXPECT_EQ(ok("feature_mf_get_file_media_presets", get_args), row.shown) << row.name;
  }

  // An override is in place beforehand, so a refused call that cleared or replaced it would be
  // noticed.
  media_presets_override_set(*handler().presets_override, "file_1", {{"fps", 5}});
  const std::size_t before = emitted_now();
  // An array is refused just like a number, a string or null, since the difference is taken member
  // by member.
  for (json not_object : {json(5), json("x"), json(nullptr), json::array()}) {
    auto r = set(not_object);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "set-file-media-presets-diff\n\nCaused by:\n    media-presets-next-not-object")
        << not_object;
  }
  EXPECT_EQ(override_of("file_1"), json({{"fps", 5}}));
  EXPECT_EQ(files_events().size(), before);
}

TEST_F(FileCommandsTest, TheBaselineFollowsTheFilesSourceOrItsOwnPresets) {
  track("file_m", "/in/m.mp4", source::MainWindow{});
  track("file_p", "/in/p.mp4", source::PopoverWindow{});
  MediaFile own = file("file_g", "/in/g.mp4");
  // Presets carried by the file itself replace the saved ones as its baseline.
  own.presets_global = json{{"level", 2}};
  h_.insert(own);
  MediaFile bad = file("file_b", "/in/b.mp4");
  // A string is not an object and cannot be completed, so each read of this file's baseline must
  // fail.
  bad.presets_global = json("x");
  h_.insert(bad);
  auto get = [&](const char* id) {
    return call("feature_mf_get_file_media_presets", {{"fileId", id}, {"mediaType", "video"}});
  };
  // The main window follows the selected preset "a" and the pop-over follows "b", although both
  // files are read through the same command.
  EXPECT_EQ(*get("file_m"), kSelectedVideo);
  EXPECT_EQ(*get("file_p"), json({{"quality", {{"type", "medium"}}}}));
  // Completed with the predefined members it lacks; the saved presets play no part.
  EXPECT_EQ(*get("file_g"), json({{"level", 2}, {"quality", {{"type", "high"}}}}));
  auto r = get("file_b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "get-file-baseline-normalize-presets-global\n\nCaused by:\n"
            "    0: media-presets-normalize-with-predefined\n"
            "    1: media-presets-normalize-presets-not-object");
  // The setter needs the baseline to compute the difference, so it fails with the same chain of
  // causes as the getter.
  EXPECT_EQ(error("feature_mf_set_file_media_presets",
                  {{"fileId", "file_b"}, {"mediaType", "video"}, {"mediaPresets", json::object()}}),
            r.error().message());
}

TEST_F(FileCommandsTest, AnOverridePatchChangesOnlyTheMembersItNames) {
  track("file_1", "/in/a.mp4");
  // Answers the override left after the patch. The calls below build on one another, so their
  // order matters.
  auto patch = [&](json presets) {
    ok("feature_mf_set_media_presets_override",
       {{"fileId", "file_1"}, {"filePresets", std::move(presets)}});
    return override_of("file_1");
  };
  EXPECT_EQ(patch({{"trim", {{"type", "original"}}}}), json({{"trim", {{"type", "original"}}}}));
  // Stored even where it equals the baseline's value.
  EXPECT_EQ(patch({{"level", 1}}), json({{"trim", {{"type", "original"}}}, {"level", 1}}));
  // A null patch names no member and changes nothing.
  EXPECT_EQ(patch(nullptr), json({{"trim", {{"type", "original"}}}, {"level", 1}}));
  // A null member removes that member. This differs from the setter for whole presets, which
  // stores the null.
  EXPECT_EQ(patch({{"trim", nullptr}}), json({{"level", 1}}));
  // "level" was the last member left. An override that becomes empty is dropped, so the store
  // reads none instead of an empty object.
  EXPECT_EQ(patch({{"level", nullptr}}), std::nullopt);
  EXPECT_EQ(patch(nullptr), std::nullopt);
  // A patch that is neither an object nor null replaces the whole override.
  EXPECT_EQ(patch(7), json(7));
  // The stored 7 has no members to merge with, so the object takes its place entirely.
  EXPECT_EQ(patch({{"trim", {{"type", "range"}, {"start", 1}, {"end", 2}}}}),
            json({{"trim", {{"type", "range"}, {"start", 1}, {"end", 2}}}}));
  // An empty override left by the intake goes at the next patch.
  media_presets_override_set(*handler().presets_override, "file_1", json::object());
  EXPECT_EQ(patch(nullptr), std::nullopt);
}

}  // namespace
}  // namespace tw::features::mf
