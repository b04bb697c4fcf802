// The list and acknowledge commands through the shell's IPC from the main window, over the
// program's command table, the registered state and the headless shell's event log.
#include "features/frontend_events/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>

#include "commands/command.h"
#include "commands/command_table.h"
#include "lib/runtime/block_on.h"
#include "platform/shell/shell_testing.h"
#include "ui/windows/main_window.h"
#include "ui/windows/windows_test_support.h"

namespace tw::features::frontend_events {
namespace {

using Json = nlohmann::json;
using ::testing::StartsWith;

// Bases are built in declaration order, before any member. Holding the binding in a first base
// makes it exist when the dispatcher passed to the WindowsTest constructor is made from it.
struct Binding {
  std::shared_ptr<commands::AppBinding> binding = std::make_shared<commands::AppBinding>();
};

class FrontendEventsCommandsTest : private Binding, public ui::windows::testing::WindowsTest {
 protected:
  FrontendEventsCommandsTest()
      : WindowsTest(
            commands::make_command_dispatcher(commands::build_command_registry(), binding)) {
    // The dispatcher was made from the binding before app_ could be used, so the app is bound
    // here, ahead of the first command.
    binding->bind(app_);
    // The managed State is a copy of state_ and shares its list. Tests can therefore push straight
    // into state_ and see there what a command removed.
    app_->manage(std::make_shared<State>(state_));
    on_main([&] { EXPECT_TRUE(ui::windows::show_main_window(*app_, true)); });
  }

  // Runs a command the way the front end does, as a call from "main", and turns an answer that
  // takes longer than 20 seconds into a test failure.
  Result<Json> call(const std::string& command, Json args = Json::object()) {
    auto f = app_->invoke("main", command, std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }
  Result<Json> list() { return call("feature_frontend_events_get_pending_ack_required_events"); }
  Result<Json> acknowledge(const std::string& id) {
    return call("feature_frontend_events_acknowledge_event", {{"id", id}});
  }
  // The answer's text as the command writes it.
  std::string list_text() {
    // Awaits the coroutine directly instead of going through the IPC, because a parsed Json value
    // no longer shows the order in which members were written.
    auto r = runtime::block_on(
        rt_.executor(),
        feature_frontend_events_get_pending_ack_required_events(std::make_shared<State>(state_)));
    EXPECT_TRUE(r);
    return wire::write_json(*r);
  }
  // Counts from the start of the fixture and only emits whose payload is true, so a test compares
  // two readings.
  int changed_events() {
    int n = 0;
    for (const auto& e : app_->emitted())
      if (e.event == kAckRequiredEventsChangedEvent && e.payload == true) ++n;
    return n;
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& p : state_.pending())
      out.push_back(p.id);
    return out;
  }

  State state_;
};

TEST_F(FrontendEventsCommandsTest, TheListIsOldestFirstWithTheIdBesideEachNoticesMembers) {
  auto empty = list();
  ASSERT_TRUE(empty) << empty.error().full_text();
  EXPECT_EQ(*empty, Json::parse(R"({"items":[]})"));
  EXPECT_EQ(list_text(), R"({"items":[]})");

  // One notice of each kind, with values that show mistakes: "/b" before "/a" would reveal
  // sorting, the quoted word needs escaping, and the empty release notes must still be written as
  // a member.
  const AckRequiredEvent pushed[] = {
      MissingExtensionVariable{"ffmpeg-video", "ffmpegPath"},
      FullDiskAccessRequired{{"/b", "/a"}},
      ShowErrorToast{"k", "line \"one\""},
      SoftwareUpdateAvailable{{"0.1.0", "0.2.0", ""}},
  };
  for (const auto& event : pushed)
    ASSERT_EQ(frontend_events_push_ack_required_event(state_, event), true);
  const auto id = ids();
  const std::regex form("^frontend_event_[A-Za-z0-9]{12}$");
  for (const auto& i : id)
    EXPECT_TRUE(std::regex_match(i, form)) << i;

  // Spelled out as text to pin the member order, "id" first and "type" second, which the Json
  // comparison at the end would not notice.
  const std::string expected =
      R"({"items":[)"
      R"({"id":")" +
      id[0] +
      R"(","type":"MISSING_EXTENSION_VARIABLE",)"
      R"("extension_name":"ffmpeg-video","variable_name":"ffmpegPath"},)"
      R"({"id":")" +
      id[1] +
      R"(","type":"FULL_DISK_ACCESS_REQUIRED","file_paths":["/b","/a"]},)"
      R"({"id":")" +
      id[2] +
      R"(","type":"SHOW_ERROR_TOAST","key":"k","details":"line \"one\""},)"
      R"({"id":")" +
      id[3] +
      R"(","type":"SOFTWARE_UPDATE_AVAILABLE",)"
      R"("update":{"currentVersion":"0.1.0","version":"0.2.0","releaseNotesMarkdown":""}}]})";
  EXPECT_EQ(list_text(), expected);
  auto listed = list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, Json::parse(expected));
}

TEST_F(FrontendEventsCommandsTest, AcknowledgingRemovesThatIdOnceAndAnnouncesEachRemoval) {
  // The three toasts share the key "k" but differ in details, so none counts as a duplicate and
  // all three are queued.
  for (const std::string details : {"a", "b", "c"})
    ASSERT_EQ(frontend_events_push_ack_required_event(state_, ShowErrorToast{"k", details}), true);
  const auto id = ids();
  // The pushes above went to the state directly and emitted nothing themselves; the baseline keeps
  // the later counts independent of anything emitted before this point.
  const int before = changed_events();

  // Taking the middle entry shows that the neighbours keep their order: a, b, c becomes a, c.
  auto removed = acknowledge(id[1]);
  ASSERT_TRUE(removed) << removed.error().full_text();
  EXPECT_EQ(*removed, true);
  EXPECT_EQ(ids(), (std::vector<std::string>{id[0], id[2]}));
  EXPECT_EQ(changed_events() - before, 1);

  // An id that was already acknowledged and a well-formed one that was never queued behave alike:
  // the command succeeds and answers false, so a repeated acknowledgement is no error.
  for (const std::string& again : {id[1], std::string("frontend_event_unknown00000")}) {
    removed = acknowledge(again);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, false);
  }
  EXPECT_EQ(changed_events() - before, 1);
  auto listed = list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->at("items").size(), 2u);
  EXPECT_EQ(listed->at("items")[0].at("details"), "a");
  EXPECT_EQ(listed->at("items")[1].at("details"), "c");

  // A failed announcement fails the command; the entry is gone all the same.
  {
    platform::shell::ScopedEmitFailure refused(*app_, "emit refused",
                                               std::string(kAckRequiredEventsChangedEvent));
    auto failed = acknowledge(id[0]);
    ASSERT_FALSE(failed);
    // The message starts with the context that emit_ack_required_events_changed adds; the cause
    // after it is left unchecked.
    EXPECT_THAT(failed.error().message(),
                StartsWith("frontend-events-emit-ack-required-events-changed"));
  }
  // id[1] went with the first acknowledgement and id[0] with the one whose announcement failed,
  // which leaves only id[2].
  EXPECT_EQ(ids(), (std::vector<std::string>{id[2]}));
  EXPECT_EQ(list()->at("items").size(), 1u);
}

}  // namespace
}  // namespace tw::features::frontend_events
