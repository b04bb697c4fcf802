// The media-file commands through the headless shell's invoke and the program's command table,
// over the real handler and engine: refused arguments, the answers of handing in files and of a
// start from each window, the three kinds of single cancel, two cancels of one file, and the
// forced state request.
#include "features/mf/commands/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/ext/storage/variables.h"
#include "features/mf/cancel/cancel.h"
#include "features/mf/media_files_status.h"
#include "features/mf/trigger/trigger_test_support.h"
#include "zodovud/config/config.h"

namespace tw::features::mf::testing::commands_test {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Extension source for mp4 videos. The missing-variable tests install it under the record name
// "video-v".
const std::string kVideoA = test_extension_code("video-a", "video", {"mp4"});

// A job the engine counts as busy, with default progress and stage, so a single cancel of it takes
// the stopping branch.
engine::Job running(const std::string& id, const std::string& input) {
  return engine::JobRunning{id, input, engine::JobProgress{}, engine::JobStage{}};
}

// Builds the app with the program's real command table and opens both windows, so that a test can
// call a command from either one. The calls go through argument decoding and the dispatcher rather
// than straight to the command bodies.
class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    // The dispatcher was built before the app existed, so it holds the binding, and the app is
    // filled in here before the first call.
    binding_->bind(f.f_.app);
    // This is the configuration `main_window_label` falls back on when the app has none
    // registered, so the labels here match the one the start command compares with.
    const auto config = zodovud::config::read_app_config();
    // Google Test's fatal assertions cannot be used in a constructor. An exception fails the test
    // before its body runs.
    if (!config) throw std::runtime_error(config.error().full_text());
    main_ = config->app_windows.main.label();
    popover_ = config->app_windows.popover.label();
    for (const std::string& label : {main_, popover_})
      (void)f.f_.app->create_window({.label = label});
  }

  // An empty `window` means the main one, so only tests that care about the caller have to name
  // it.
  Result<Json> call(const std::string& command, Json args, const std::string& window = "") {
    auto done = f.f_.app->invoke(window.empty() ? main_ : window, command, std::move(args));
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return done.get();
  }
  // Picks the toasts out of the pending events and passes over other kinds, such as the item for a
  // missing extension variable.
  std::vector<frontend_events::ShowErrorToast> toasts() {
    std::vector<frontend_events::ShowErrorToast> out;
    for (const auto& p : f.front_end_.state.pending())
      if (const auto* t = std::get_if<frontend_events::ShowErrorToast>(&p.event)) out.push_back(*t);
    return out;
  }
  // Gives one chain for each "JobCancelled" trace of the file, in the order they were traced.
  // Within a chain the outermost reason comes first and the front end's request last.
  std::vector<std::vector<std::string>> cancellations(const std::string& id) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : f.traces_of(id, "JobCancelled"))
      out.push_back(cancel_reason_chain(row.event.at("reason")));
    return out;
  }

  // Must be declared before `f`, whose initializer copies this pointer into the dispatcher.
  // Members are built in declaration order.
  std::shared_ptr<tw::commands::AppBinding> binding_ = std::make_shared<tw::commands::AppBinding>();
  StartFixture f{false, tw::commands::make_command_dispatcher(
                            tw::commands::build_command_registry(), binding_)};
  std::string main_;
  std::string popover_;
};

TEST_F(CommandsTest, RefusedArgumentsRefuseTheWholeBatch) {
  const std::string input = f.input("a.mp4");
  struct Row {
    Json args;
    std::string key;
  };
  // Each row breaks one argument and keeps the others valid: a mode in lower case, a second file
  // without a path, and a flag that is null instead of absent. `key` is the argument the error
  // must name.
  const Row rows[] = {
      {{{"files", Json::array({{{"absolutePath", input}}})},
        {"source", {{"type", "POPOVER_WINDOW"}}},
        {"newFilesMode", "trigger_if_idle"}},
       "newFilesMode"},
      {{{"files", Json::array({{{"absolutePath", input}}, {{"params", nullptr}}})},
        {"source", {{"type", "POPOVER_WINDOW"}}},
        {"newFilesMode", "TRIGGER_IF_IDLE"}},
       "files"},
      {{{"files", Json::array({{{"absolutePath", input}, {"hasSourceSettingsOverride", nullptr}}})},
        {"source", {{"type", "POPOVER_WINDOW"}}},
        {"newFilesMode", "TRIGGER_IF_IDLE"}},
       "files"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    auto r = call("feature_mf_handle_files", row.args);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("invalid args `" + row.key +
                                                "` for command `feature_mf_handle_files`: "));
    // The second row also holds a valid file. It must not be added either, because decoding fails
    // before the command body runs.
    EXPECT_THAT(media_files_handler_get_files(*f.handler_), IsEmpty());
  }
}

TEST_F(CommandsTest, HandingInFilesResolvesNullAlsoWhenEveryPathIsSkipped) {
  const std::string input = f.input("a.mp4");
  const std::string text = f.input("readme.txt");
  const Json main_drop = {{"type", "MAIN_WINDOW"}, {"alt_pressed", false}};
  // An unknown member of a file is ignored, and a missing `hasSourceSettingsOverride` reads as
  // false. The null seen in the refusal test is not the same as leaving it out.
  auto r = call("feature_mf_handle_files",
                {{"files", Json::array({{{"absolutePath", input}, {"somethingElse", 1}}})},
                 {"source", main_drop},
                 {"newFilesMode", "JUST_ADD"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, Json(nullptr));
  const auto added = media_files_handler_find_by_input_path(*f.handler_, input);
  ASSERT_TRUE(added);
  EXPECT_FALSE(added->has_source_settings_override);

  // The first batch holds a path that is already tracked and a text file, the second holds
  // nothing. Neither adds a file, so the count stays at 1, and skipping everything is still a
  // success.
  for (const Json& files :
       {Json::array({{{"absolutePath", input}}, {{"absolutePath", text}}}), Json::array()}) {
    r = call("feature_mf_handle_files",
             {{"files", files}, {"source", main_drop}, {"newFilesMode", "JUST_ADD"}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, Json(nullptr));
    EXPECT_EQ(media_files_handler_get_files(*f.handler_).size(), 1u);
  }
}

TEST_F(CommandsTest, AFailedStartIsShownOnlyWhenItComesFromAnotherWindowThanTheMain) {
  // No extension handles GIFs.
  f.track("file_1", f.input("a.gif"), MediaType::gif);
  // Both windows get the same error text. What depends on the caller is the toast, so the main
  // window goes first, while the list of toasts is still empty.
  auto from_main = call("feature_mf_trigger_processing", Json::object(), main_);
  ASSERT_FALSE(from_main);
  EXPECT_THAT(toasts(), IsEmpty());

  auto from_popover = call("feature_mf_trigger_processing", Json::object(), popover_);
  ASSERT_FALSE(from_popover);
  EXPECT_EQ(from_popover.error().message(), from_main.error().message());
  // The count covers both starts, so it also shows that the earlier one from the main window left
  // no toast behind.
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0].key, kTriggerToastKey);
}

TEST_F(CommandsTest, AStartThatOnlyLacksAnExtensionVariableResolvesNull) {
  ext::jsbridge::VariableSpecs variables;
  // Declared by the extension but given no value, which is what makes the start fail with the
  // missing-variable error.
  variables["ffmpegPath"] = ext::jsbridge::ExternalVariable{};
  f.install(extension_record("video-v", MediaType::video, kVideoA, variables));
  f.track("file_1", f.input("a.mp4"));
  // Called from the pop-over, where a failure would normally be shown, so the null answer comes
  // from the kind of error and not from the window.
  auto r = call("feature_mf_trigger_processing", Json::object(), popover_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, Json(nullptr));
}

TEST_F(CommandsTest, AMissingVariableIsListedOnceForTheMainWindowAndAsksForAttentionEachStart) {
  // The listing command finds its state through the app. The copy registered here must see items
  // added later through `f.front_end_`, as the listings after each start show.
  f.f_.app->manage(std::make_shared<frontend_events::State>(f.front_end_.state));
  ext::jsbridge::VariableSpecs variables;
  variables["ffmpegPath"] = ext::jsbridge::ExternalVariable{};
  f.install(extension_record("video-v", MediaType::video, kVideoA, variables));
  f.track("file_1", f.input("a.mp4"));
  const Json item = {{"type", "MISSING_EXTENSION_VARIABLE"},
                     {"extension_name", "video-v"},
                     {"variable_name", "ffmpegPath"}};
  // After the first start there is 1 item, 1 request for attention and 1 change event. After the
  // second there is still 1 item and 1 change event, but 2 requests: the repeated item is
  // recognised, while the user is asked again.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(call("feature_mf_trigger_processing", Json::object(), popover_));
    auto listed = call("feature_frontend_events_get_pending_ack_required_events", Json::object());
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->at("items").size(), 1u);
    Json listed_item = listed->at("items")[0];
    // The id is left out of the comparison, which is about the kind of item and the names it
    // carries.
    listed_item.erase("id");
    EXPECT_EQ(listed_item, item);
    EXPECT_EQ(f.front_end_.attention_requests, start);
    EXPECT_EQ(f.front_end_.changed_events, 1);
  }
}

TEST_F(CommandsTest, ASingleCancelStopsBusyJobsAndRemovesIdleOnesOrForcedOnes) {
  struct Row {
    std::string name;
    // When present, true inserts a running job and false a queued one.
    std::optional<bool> running;  // none: no file at all
    bool force;
    // Whether the file is still listed after the cancel. The cancelled mark must agree with it.
    bool stays;
    std::vector<std::vector<std::string>> chains;
  };
  // The three chains share their last reason and differ in the branch that added the middle one.
  // The first reason is added by the operation that stops or removes the job.
  const std::vector<std::string> idle = {kRemoveIdleJobReason, kCancelJobNotBusyReason,
                                         kCancelSingleFromFrontendReason};
  const std::vector<std::string> busy = {kCancelBusyJobReason, kCancelJobBusyReason,
                                         kCancelSingleFromFrontendReason};
  const std::vector<std::string> forced = {kRemoveIdleJobReason, kCancelJobBusyForceReason,
                                           kCancelSingleFromFrontendReason};
  // A forced cancel of a running job leaves two traces, first the stop and then the removal. An
  // untracked id still succeeds and is traced as an idle removal.
  const Row rows[] = {
      {"untracked", std::nullopt, false, false, {idle}},
      {"queued", false, false, false, {idle}},
      {"running", true, false, true, {busy}},
      {"running, forced", true, true, false, {busy, forced}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets an id of its own, file_1 to file_4, so traces and marks left by one row do not
    // count in the next.
    const std::string id = "file_" + std::to_string(++n);
    const std::string input = f.input(id + ".mp4");
    // Tests whether the optional holds a value, not the value itself, so the queued row, which
    // holds false, enters here too.
    if (row.running) {
      f.track(id, input);
      (void)engine::engine_jobs_insert(
          f.handler_->engine_state, id,
          *row.running ? running(id, input) : engine::Job(engine::JobQueued{id, input}));
    }
    auto r = call("feature_mf_cancel_single_file", {{"id", id}, {"force", row.force}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, Json(nullptr));
    EXPECT_EQ(media_files_handler_get_file(*f.handler_, id).has_value(), row.stays);
    // The job is gone in all four rows, even in the one where the file stays.
    EXPECT_FALSE(f.job(id).has_value());
    EXPECT_EQ(cancellations(id), row.chains);
    // A stopped file stays marked as cancelled; a removed one takes its mark with it.
    EXPECT_EQ(engine::keyed_id_set_copy(*f.handler_->cancelled_ids).contains(id), row.stays);
  }
}

TEST_F(CommandsTest, TwoCancelsOfOneFileRunOneAfterTheOther) {
  const std::string input = f.input("a.mp4");
  f.track("file_1", input);
  (void)engine::engine_jobs_insert(f.handler_->engine_state, "file_1", running("file_1", input));
  // `entered` tells the test that the first cancel has reached the pause, and `release` lets it go
  // on. The hook captures these locals by reference, so both cancels must finish before the test
  // returns.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> pauses = 0;
  f.handler_->cancel_pause_for_tests = [&](const std::string&) {
    // Only the first call blocks. A second call would pass straight through, and the count checked
    // below would show it.
    if (pauses++ == 0) {
      entered.set_value();
      released.wait();
    }
  };
  auto first = f.f_.app->invoke(main_, "feature_mf_cancel_single_file",
                                {{"id", "file_1"}, {"force", false}});
  // Without this wait the second cancel might take the lock first, and the order of the chains
  // below would not be certain.
  entered.get_future().wait();
  auto second = f.f_.app->invoke(main_, "feature_mf_cancel_single_file",
                                 {{"id", "file_1"}, {"force", false}});
  // The second cancel has to wait for `processing_lock`, which the first holds while paused. A
  // timeout is therefore the expected result here.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // The second found the job stopped, so it removed the file.
  EXPECT_EQ(pauses.load(), 1);
  EXPECT_EQ(cancellations("file_1"),
            (std::vector<std::vector<std::string>>{
                {kCancelBusyJobReason, kCancelJobBusyReason, kCancelSingleFromFrontendReason},
                {kRemoveIdleJobReason, kCancelJobNotBusyReason, kCancelSingleFromFrontendReason}}));
  EXPECT_FALSE(media_files_handler_get_file(*f.handler_, "file_1").has_value());
}

TEST_F(CommandsTest, CancelAllAndTheForcedStateRequestReachTheHandler) {
  f.track("file_1", f.input("a.mp4"));
  // Brings the three kept texts up to date. They serve below as the payloads the forced request
  // has to send.
  media_files_handler_emit_state(*f.handler_, false);
  const std::vector<std::string> events = {"media-handler-files",
                                           "media-handler-combined-state-all",
                                           "media-handler-combined-state-popover"};
  const std::vector<std::string> kept = {
      media_files_handler_read_serialized_state(*f.handler_->serialized_files),
      media_files_handler_read_serialized_state(*f.handler_->serialized_combined_all),
      media_files_handler_read_serialized_state(*f.handler_->serialized_combined_popover)};
  // Nothing changes between the rounds, yet each one must send all three events in the same order
  // with the same texts. An ordinary emission would have nothing new to send.
  for (int round = 0; round < 2; ++round) {
    // Drops what earlier emissions sent, so that each round compares only its own events.
    f.f_.app->clear_emitted();
    auto r = call("feature_mf_force_request_media_files_state", Json::object());
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> sent;
    std::vector<std::string> payloads;
    for (const auto& e : f.f_.app->emitted()) {
      sent.push_back(e.event);
      payloads.push_back(e.payload.get<std::string>());
    }
    EXPECT_EQ(sent, events);
    EXPECT_EQ(payloads, kept);
  }

  // The file has no job, so cancelling without force is enough to remove it.
  auto r = call("feature_mf_cancel_all_files", {{"force", false}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(media_files_handler_get_files(*f.handler_), IsEmpty());
}

}  // namespace
}  // namespace tw::features::mf::testing::commands_test
