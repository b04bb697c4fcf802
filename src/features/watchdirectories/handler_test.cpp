// The watch-folder runtime over real folders in a temporary root, a real user-settings store
// with a stored test manifest and real inotify (the fake watcher factory where a watcher must
// fail): reloads and what they keep, the callback, the event task's table, the settle task with
// a recording pass and the test's timer, and the settle pass pass by pass.
#include "features/watchdirectories/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "features/watchdirectories/handler_test_support.h"
#include "utils/utf8.h"

namespace watch_handler_test {
namespace {

using namespace watch_handler_testing;
using namespace tw::features::watchdirectories;
namespace fs = std::filesystem;
namespace fswatch = tw::platform::fswatch;
using tw::Error;
using tw::Result;
using tw::testing::wait_until;
using Json = nlohmann::json;
using ::testing::StartsWith;

TEST_F(WatchHandlerTest, AReloadWatchesTheExistingListedFoldersOrStops) {
  const std::string in = in_.string(), gone = (root_ / "gone").string(),
                    gone2 = (root_ / "gone2").string();
  struct Case {
    const char* name;
    bool enabled;
    std::vector<std::string> list;
    std::vector<std::string> watched;
    std::vector<std::string> reports;
    std::vector<std::string> report_starts;
  };
  const Case cases[] = {
      {"switched off", false, {in}, {}, {}, {}},
      {"an empty list", true, {}, {}, {}, {}},
      {"one missing folder beside an existing one",
       true,
       {gone, in},
       {in},
       {kWatchErrorKey},
       {"directory=" + gone + " error="}},
      {"no folder exists",
       true,
       {gone, gone2},
       {},
       {kWatchErrorKey, kWatchErrorKey},
       {"directory=" + gone + " error=", "directory=" + gone2 + " error="}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE((settings(true, {in}), reload()));
    ASSERT_TRUE(has_watcher());
    reports_.sink().clear();
    settings(c.enabled, c.list);
    auto r = reload();
    ASSERT_TRUE(r) << c.name << ": " << r.error().full_text();
    EXPECT_EQ(watched(), c.watched) << c.name;
    EXPECT_EQ(has_watcher(), !c.watched.empty()) << c.name;
    if (c.watched.empty()) {
      EXPECT_TRUE(all_empty()) << c.name;
    }
    EXPECT_EQ(reports_.keys(), c.reports) << c.name;
    const auto reports = reports_.reports();
    for (std::size_t i = 0; i < c.report_starts.size() && i < reports.size(); ++i)
      EXPECT_THAT(reports[i].causes.front(), StartsWith(c.report_starts[i])) << c.name;
  }
  EXPECT_TRUE(pass_->seen().empty());
}

TEST_F(WatchHandlerTest, FilesPresentAtAReloadAreOnlyRemembered) {
  touch(in_ / "a.mp4");
  touch(in_ / "b.png");
  settings(true, {in_.string()});
  ASSERT_TRUE(reload());
  with_state([&](RuntimeState& s) {
    EXPECT_EQ(s.files_by_path.size(), 2u);
    EXPECT_EQ(s.files_by_path.at((in_ / "a.mp4").string()), identity_of(in_ / "a.mp4"));
    EXPECT_EQ(s.paths_by_file_identity.at(*identity_of(in_ / "b.png")), (in_ / "b.png").string());
    EXPECT_TRUE(s.known_directories.contains(in_.string()));
    EXPECT_TRUE(s.pending_paths.empty());
  });
  // An unchanged list still builds a new watcher and baseline.
  with_state([](RuntimeState& s) { s.pending_paths["/elsewhere"] = {}; });
  ASSERT_TRUE(reload());
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(pass_->seen().empty());
}

TEST_F(WatchHandlerTest, AFailedBaselineScanKeepsTheFolderWatchedAndKnowsNothingBelowIt) {
  touch(in_ / "sub" / "c.mp4");
  f_.put("drop_directories_depth", R"({"type":"unlimited"})");
  settings(true, {in_.string()});
  tw::zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
    return (step == "opendir" && path == (in_ / "sub").string()) ? EACCES : 0;
  });
  ASSERT_TRUE(reload());
  EXPECT_EQ(watched(), std::vector<std::string>{in_.string()});
  with_state([](RuntimeState& s) {
    EXPECT_TRUE(s.known_directories.empty());
    EXPECT_TRUE(s.files_by_path.empty());
  });
  EXPECT_EQ(reports_.keys(), std::vector<std::string>{kBaselineScanErrorKey});
}

TEST_F(WatchHandlerTest, AFailedReloadKeepsThePreviousWatcherAndBaseline) {
  touch(in_ / "a.mp4");
  settings(true, {in_.string()});
  auto factory = std::make_shared<fswatch::testing::FakeWatcherFactory>();
  handler_.watcher_factory = factory;
  ASSERT_TRUE(reload());
  auto kept = [&] {
    EXPECT_EQ(watched(), std::vector<std::string>{in_.string()});
    EXPECT_EQ(with_state([](RuntimeState& s) { return s.files_by_path.size(); }), 1u);
    EXPECT_EQ(factory->live_watchers(), 1u);
  };
  factory->fail_creation(Error("no inotify"));
  auto r = reload();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{kCreateWatcherKey, "no inotify"}));
  kept();
  factory->fail_creation(std::nullopt);

  // Without a manifest the scan options cannot be read; a settings change then tells the user.
  ASSERT_TRUE(f_.run(tw::service::kv_store::kv_store_delete(
      f_.manifest_store.table(), tw::features::remote_config_manifest::kManifestKey)));
  ASSERT_TRUE(watch_directories_init(handler_));
  ASSERT_TRUE(wait_until([&] { return reports_.keys().size() == 1; }));
  EXPECT_EQ(reports_.keys(), std::vector<std::string>{kInitReloadKey});
  EXPECT_TRUE(rust_errors_.events().empty());
  kept();
  ASSERT_TRUE(
      call("feature_usersettings_set_watch_directories_show_popover_enabled", {{"enabled", true}}));
  // Off stops, on fails for want of a manifest. Each change's reload reads the settings when it
  // runs, so "on" waits for the stop: a reload begun after both changes would fail as well.
  ASSERT_TRUE(call("feature_usersettings_set_enable_watch_directories", {{"enabled", false}}));
  ASSERT_TRUE(wait_until([&] { return !has_watcher(); }));
  ASSERT_TRUE(call("feature_usersettings_set_enable_watch_directories", {{"enabled", true}}));
  ASSERT_TRUE(wait_until([&] { return reports_.keys().size() == 2; }));
  EXPECT_EQ(reports_.keys().back(), kSettingsChangeErrorKey);
  ASSERT_EQ(rust_errors_.events().size(), 1u);
  EXPECT_EQ(rust_errors_.events().front(), (tw::features::frontend_events::RustFrontendError{
                                               kSettingsChangeErrorKey, kSettingsChangeMessage}));
  EXPECT_EQ(wait_until([&] { return has_watcher(); }, std::chrono::milliseconds(200)), false);
  // A second start does nothing.
  ASSERT_TRUE(watch_directories_init(handler_));
  EXPECT_EQ(app_->listener_count(tw::features::usersettings::kWatchDirectoriesChangedEvent), 1u);
}

// Each change reloads, one after the other, each with a watcher of its own.
TEST_F(WatchHandlerTest, TwoQuickSettingsChangesGiveTwoReloads) {
  auto factory = std::make_shared<fswatch::testing::FakeWatcherFactory>();
  handler_.watcher_factory = factory;
  settings(true, {in_.string()});
  ASSERT_TRUE(watch_directories_init(handler_));
  ASSERT_TRUE(wait_until([&] { return factory->created() == 1; }));
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(app_->emit(tw::features::usersettings::kWatchDirectoriesChangedEvent, Json()));
  ASSERT_TRUE(wait_until([&] { return factory->created() == 3; }));
  ASSERT_TRUE(wait_until([&] { return factory->live_watchers() == 1; }));
  EXPECT_EQ(watched(), std::vector<std::string>{in_.string()});
  EXPECT_TRUE(reports_.keys().empty());
}

// While the event task does not take them, a burst of creations is read from inotify into the
// channel whole.
TEST_F(WatchHandlerTest, ABurstOfCreationsReachesTheChannelWithoutOverflow) {
  settings(true, {in_.string()});
  ASSERT_TRUE(reload());
  constexpr int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i)
    std::ofstream(in_ / ("f" + std::to_string(i)));
  std::set<std::string> created;
  ASSERT_TRUE(wait_until(
      [&] {
        for (;;) {
          auto got = receiver_->try_receive();
          if (!got.value) break;
          if (std::holds_alternative<fswatch::CreateEvent>(got.value->kind))
            created.insert(got.value->paths.begin(), got.value->paths.end());
        }
        return created.size() == kFiles;
      },
      std::chrono::seconds(60)))
      << created.size();
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(WatchHandlerTest, TheCallbackForwardsEventsAndReportsWatcherErrors) {
  auto sender = handler_.event_sender;
  watch_directories_on_watcher_event(
      sender, fswatch::WatchEvent{fswatch::CreateEvent{fswatch::CreateKind::file}, {"/w/a"}});
  auto got = receiver_->try_receive();
  ASSERT_TRUE(got.value);
  EXPECT_EQ(got.value->paths, std::vector<std::string>{"/w/a"});
  watch_directories_on_watcher_event(sender, tw::fail("queue overflow"));
  ASSERT_EQ(reports_.keys(), std::vector<std::string>{kNotifyErrorKey});
  EXPECT_EQ(reports_.reports().front().causes,
            std::vector<std::string>{"watch-directories-notify-error queue overflow"});
  // Nobody receives any more: the event is dropped.
  receiver_.reset();
  watch_directories_on_watcher_event(
      sender, fswatch::WatchEvent{fswatch::CreateEvent{fswatch::CreateKind::file}, {"/w/b"}});
}

TEST_F(WatchHandlerTest, TheEventTaskKeepsNewNamesInsideWatchedFolders) {
  const std::string in = in_.string();
  for (const char* name : {"a.mp4", "c.mp4", "marker.mp4", "merged.mp4", "pending-gone.mp4"})
    touch(in_ / name);
  touch(root_ / "in2" / "x.mp4");
  with_state([&](RuntimeState& s) {
    s.watched_directories = {in};
    s.settle_running = true;  // no settle task: the table looks at the pending paths only
    s.pending_paths[in + "/merged.mp4"].last_fingerprint = FileFingerprint{std::nullopt, 7, {}};
    s.pending_paths[in + "/pending-gone.mp4"] = {};
    watch_directories_record_file(s, FileIdentity{1, 99}, in + "/gone.mp4");
  });
  fs::remove(in_ / "pending-gone.mp4");
  start_event_task();
  using fswatch::CreateKind;
  using fswatch::ModifyKind;
  using fswatch::RenameMode;
  auto send = [&](fswatch::EventKind kind, std::string path) {
    ASSERT_TRUE(handler_.event_sender.send(fswatch::WatchEvent{kind, {std::move(path)}}));
  };
  send(fswatch::CreateEvent{CreateKind::file}, in + "/a.mp4");
  for (int i = 0; i < 3; ++i)
    send(fswatch::ModifyEvent{ModifyKind::data}, in + "/a.mp4");
  send(fswatch::ModifyEvent{ModifyKind::data}, in + "/b.mp4");
  send(fswatch::ModifyEvent{ModifyKind::name, RenameMode::to}, in + "/c.mp4");
  send(fswatch::ModifyEvent{ModifyKind::name, RenameMode::from}, in + "/d.mp4");
  send(fswatch::CreateEvent{CreateKind::file}, (root_ / "in2" / "x.mp4").string());
  send(fswatch::CreateEvent{CreateKind::other}, in + "/a.mp4");
  send(fswatch::CreateEvent{CreateKind::file}, in + "/merged.mp4");
  send(fswatch::RemoveEvent{}, in + "/gone.mp4");
  send(fswatch::RemoveEvent{}, in + "/pending-gone.mp4");
  send(fswatch::CreateEvent{CreateKind::file}, in + "/marker.mp4");
  ASSERT_TRUE(wait_until([&] { return std::ranges::count(pending(), in + "/marker.mp4") == 1; }));
  EXPECT_EQ(pending(), (std::vector<std::string>{in + "/a.mp4", in + "/c.mp4", in + "/marker.mp4",
                                                 in + "/merged.mp4", in + "/pending-gone.mp4"}));
  with_state([&](RuntimeState& s) {
    EXPECT_EQ(s.pending_paths.at(in + "/merged.mp4").last_fingerprint->size, 7u);
    EXPECT_FALSE(s.files_by_path.contains(in + "/gone.mp4"));
    EXPECT_EQ(s.removed_file_identities.at(FileIdentity{1, 99}), clock_->at);
  });
  EXPECT_TRUE(pass_->seen().empty());

  // With nothing watched an event is dropped once its vanished paths are forgotten.
  with_state([](RuntimeState& s) {
    s.watched_directories.clear();
    s.settle_running = false;
    s.pending_paths.clear();
  });
  touch(in_ / "late.mp4");
  with_state([&](RuntimeState& s) { watch_directories_record_file(s, std::nullopt, in + "/x"); });
  send(fswatch::CreateEvent{CreateKind::file}, in + "/late.mp4");
  send(fswatch::RemoveEvent{}, in + "/x");
  // Forgetting the vanished path shows that both events were taken.
  ASSERT_TRUE(wait_until([&] {
    return with_state([&](RuntimeState& s) { return !s.files_by_path.contains(in + "/x"); });
  }));
  EXPECT_TRUE(pending().empty());
  with_state([&](RuntimeState& s) { s.watched_directories = {in}; });
  send(fswatch::CreateEvent{CreateKind::file}, in + "/marker.mp4");
  // The marker starts the settle task, which sees it at once.
  ASSERT_TRUE(wait_until([&] { return pass_->seen().size() == 1; }));
  EXPECT_EQ(pass_->seen().front(), std::vector<std::string>{in + "/marker.mp4"});
  ASSERT_TRUE(
      wait_until([&] { return with_state([](RuntimeState& s) { return !s.settle_running; }); }));
}

TEST_F(WatchHandlerTest, TheSettleTaskPassesAtOnceThenEvery150msUntilNothingIsPending) {
  struct Case {
    int drain_from, failing;
    std::size_t passes;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {1, 0, 1, {}},
      {3, 0, 3, {}},
      {2, 1, 2, {kSettlePendingPathsErrorKey}},
  };
  for (const auto& c : cases) {
    auto pass = std::make_shared<RecordingPass>();
    pass->script(c.drain_from, c.failing);
    handler_.settle_pass = pass;
    reports_.sink().clear();
    with_state([](RuntimeState& s) {
      s.pending_paths["/w/in/a.mp4"] = {};
      s.settle_running = true;
    });
    f_.run(watch_directories_settle_task(handler_));
    EXPECT_EQ(pass->seen().size(), c.passes);
    EXPECT_EQ(pass->waits(),
              std::vector<std::chrono::milliseconds>(c.passes - 1, std::chrono::milliseconds(150)));
    EXPECT_FALSE(with_state([](RuntimeState& s) { return s.settle_running; }));
    EXPECT_EQ(reports_.keys(), c.reports);
  }
  using Shown = std::vector<tw::features::frontend_events::RustFrontendError>;
  EXPECT_EQ(rust_errors_.events(), (Shown{{kSettlePendingPathsErrorKey, kNewFileMessage}}));
}

// A path added just after the settle task found nothing pending starts a new task.
TEST_F(WatchHandlerTest, APathAddedAsTheSettleTaskEndsIsNeverLeftWithoutATask) {
  const std::string in = in_.string();
  touch(in_ / "a.mp4");
  with_state([&](RuntimeState& s) { s.watched_directories = {in}; });
  start_event_task();
  for (int i = 0; i < 1000; ++i) {
    const auto before = pass_->seen().size();
    ASSERT_TRUE(handler_.event_sender.send(
        fswatch::WatchEvent{fswatch::CreateEvent{fswatch::CreateKind::file}, {in + "/a.mp4"}}));
    ASSERT_TRUE(wait_until([&] {
      return with_state(
                 [](RuntimeState& s) { return s.pending_paths.empty() && !s.settle_running; }) &&
             pass_->seen().size() > before;
    })) << i;
  }
}

// Over real inotify: the settings changed through the settings commands, a file created in the
// folder reaches the pass.
TEST_F(WatchHandlerTest, AFileCreatedInAWatchedFolderReachesThePass) {
  pass_->script(1000);  // keep it pending
  pass_->sleep_between_passes();
  start_event_task();
  ASSERT_TRUE(watch_directories_init(handler_));
  ASSERT_TRUE(
      call("feature_usersettings_set_watch_directories", {{"directories", {in_.string()}}}));
  ASSERT_TRUE(call("feature_usersettings_set_enable_watch_directories", {{"enabled", true}}));
  ASSERT_TRUE(wait_until([&] { return !watched().empty(); }));
  EXPECT_TRUE(pass_->waits().empty());
  touch(in_ / "new.mp4");
  ASSERT_TRUE(wait_until([&] {
    const auto seen = pass_->seen();
    return !seen.empty() && seen.front() == std::vector<std::string>{(in_ / "new.mp4").string()};
  }));
  EXPECT_TRUE(reports_.keys().empty());
  // Switching off stops everything; the running task then ends.
  ASSERT_TRUE(call("feature_usersettings_set_enable_watch_directories", {{"enabled", false}}));
  ASSERT_TRUE(wait_until([&] { return !has_watcher(); }));
  ASSERT_TRUE(
      wait_until([&] { return with_state([](RuntimeState& s) { return !s.settle_running; }); }));
}

using Handed = std::vector<std::vector<std::string>>;

TEST_F(SettlePassTest, ANewFileIsHandedOverOnceTwoLooksAgree) {
  const auto a = in_ / "a.mp4";
  touch(a);
  pend(a);
  ASSERT_TRUE(pass());
  EXPECT_TRUE(handed().empty());
  EXPECT_EQ(pending(), std::vector<std::string>{a.string()});
  // It grows: another look.
  std::ofstream(a, std::ios::app) << "more";
  ASSERT_TRUE(pass());
  EXPECT_TRUE(handed().empty());
  ASSERT_TRUE(pass());
  EXPECT_EQ(handed(), (Handed{{a.string()}}));
  const auto call = hand_over_->calls().front();
  EXPECT_TRUE(std::holds_alternative<tw::features::common::source::WatchDirectories>(call.source));
  EXPECT_EQ(call.mode, tw::features::mf::NewFilesMode::trigger_if_idle);
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(known(a));
  // Known now: a later event for it starts nothing.
  pend(a);
  ASSERT_TRUE(pass());
  EXPECT_EQ(handed().size(), 1u);
  EXPECT_TRUE(pending().empty());
}

TEST_F(SettlePassTest, AFileWrittenAgainWhileItIsHandedOverIsHandedOverOnceMore) {
  const auto a = in_ / "a.mp4";
  touch(a);
  pend(a);
  ASSERT_TRUE(pass());
  // What a write event does to a handed-over file whose job has not begun, here before the
  // hand-over has answered.
  hand_over_->during_next([&] {
    std::ofstream(a, std::ios::app) << "more";
    pend(a);
  });
  ASSERT_TRUE(pass());
  ASSERT_EQ(handed(), (Handed{{a.string()}}));
  EXPECT_FALSE(known(a));
  EXPECT_EQ(pending(), std::vector<std::string>{a.string()});
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  EXPECT_EQ(handed(), (Handed{{a.string()}, {a.string()}}));
  EXPECT_TRUE(known(a));
  EXPECT_TRUE(pending().empty());
}

TEST_F(SettlePassTest, ARenamedOrMovedBackFileIsRecognisedWithinThirtySeconds) {
  using namespace std::chrono_literals;
  const std::pair<std::chrono::milliseconds, bool> cases[] = {
      {29999ms, true}, {30000ms, true}, {30001ms, false}};
  int n = 0;
  for (const auto& [after, recognised] : cases) {
    const auto first = in_ / ("m" + std::to_string(n) + ".mp4");
    const auto back = in_ / ("m" + std::to_string(n++) + "-back.mp4");
    touch(first);
    ASSERT_TRUE(reload());  // the file is part of the baseline
    ASSERT_TRUE(known(first));
    hand_over_ = std::make_shared<tw::features::mf::testing::RecordingHandOver>();
    handler_.hand_over = hand_over_;
    // Moved out: forgotten at the clock's time; moved back later under another name.
    fs::rename(first, root_ / "out.mp4");
    watch_directories_forget_path(handler_, first.string());
    clock_->at += after;
    fs::rename(root_ / "out.mp4", back);
    pend(back);
    ASSERT_TRUE(pass());
    ASSERT_TRUE(pass());
    EXPECT_EQ(known(back), true) << after.count();
    EXPECT_EQ(handed().empty(), recognised) << after.count();
  }
  // Renamed inside the tree: the old name is still known, so the identity finds it.
  const auto old_name = in_ / "m0-back.mp4";
  const auto new_name = in_ / "renamed.mp4";
  fs::rename(old_name, new_name);
  pend(new_name);
  hand_over_ = std::make_shared<tw::features::mf::testing::RecordingHandOver>();
  handler_.hand_over = hand_over_;
  ASSERT_TRUE(pass());
  EXPECT_TRUE(known(new_name));
  EXPECT_FALSE(known(old_name));
  EXPECT_TRUE(handed().empty());
}

// A new file given the inode number of a file removed a moment ago is new: its birth time tells.
TEST_F(SettlePassTest, ANewFileOnTheInodeOfARemovedOneIsNotTakenForItMovedBack) {
  const auto a = in_ / "new-on-old-inode.mp4";
  touch(a);
  const auto identity = *identity_of(a);
  if (identity.birth == 0) GTEST_SKIP() << "the file system keeps no birth times";
  with_state([&](RuntimeState& s) {
    auto removed = identity;
    removed.birth -= 1;
    s.removed_file_identities[removed] = clock_->at;
  });
  pend(a);
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  EXPECT_EQ(handed(), (Handed{{a.string()}}));
}

TEST_F(SettlePassTest, FoldersAreTakenInAndWhatTheyHoldBecomesKnown) {
  fs::create_directories(in_ / "new");
  touch(in_ / "new" / "inside.mp4");
  pend(in_ / "new");
  ASSERT_TRUE(pass());
  EXPECT_TRUE(known(in_ / "new" / "inside.mp4"));
  EXPECT_TRUE(pending().empty());
  // A file whose parent folder is unknown: the folder is scanned, the file dropped.
  fs::create_directories(in_ / "u");
  touch(in_ / "u" / "f.mp4");
  pend(in_ / "u" / "f.mp4");
  ASSERT_TRUE(pass());
  EXPECT_TRUE(known(in_ / "u" / "f.mp4"));
  EXPECT_TRUE(pending().empty());
  // A file added to the folder later is new.
  touch(in_ / "new" / "late.mp4");
  pend(in_ / "new" / "late.mp4");
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  EXPECT_EQ(handed(), (Handed{{(in_ / "new" / "late.mp4").string()}}));
}

TEST_F(SettlePassTest, TheFiltersDropBeforeAnyFingerprint) {
  fs::create_directories(in_ / "d1");
  ASSERT_TRUE(reload());
  // New since the baseline.
  touch(in_ / ".tarnwhistle-tmp-run.clip.mp4");
  touch(in_ / "notes.txt");
  touch(in_ / "bad\xFF.mp4");
  touch(in_ / "d1" / "deep.mp4");
  f_.put("drop_directories_media_types", R"(["image"])");
  std::atomic<int> stats = 0;
  tw::zodovud::path::ScopedFsFault counting([&](std::string_view step, std::string_view) {
    if (step == "stat") ++stats;
    return 0;
  });
  for (const char* name : {".tarnwhistle-tmp-run.clip.mp4", "notes.txt", "bad\xFF.mp4"})
    pend(in_ / name);
  pend(in_ / "d1" / "deep.mp4");
  ASSERT_TRUE(pass());
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(stats.load(), 0);
  // Depth: limited 1 takes the folder's own files only, limited 0 none.
  f_.put("drop_directories_media_types", R"(["video"])");
  const std::pair<const char*, bool> depths[] = {{R"({"type":"limited","depth":1})", false},
                                                 {R"({"type":"limited","depth":2})", true}};
  for (const auto& [depth, kept] : depths) {
    f_.put("drop_directories_depth", depth);
    pend(in_ / "d1" / "deep.mp4");
    ASSERT_TRUE(pass());
    EXPECT_EQ(!pending().empty(), kept) << depth;
  }
}

TEST_F(SettlePassTest, SkippedFilesStayUnknownAndThePopoverShowsOncePerPass) {
  f_.put("watch_directories_show_popover_enabled", "true");
  const auto a = in_ / "a.mp4", b = in_ / "b.mp4";
  touch(a);
  touch(b);
  hand_over_->answer(b.string(), tw::features::mf::add_status::Skipped{"no"});
  pend(a);
  pend(b);
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  ASSERT_EQ(handed().size(), 1u);
  EXPECT_EQ(handed().front().size(), 2u);
  EXPECT_TRUE(known(a));
  EXPECT_FALSE(known(b));
  EXPECT_EQ(manager_->calls().size(), 1u);
  // Only a skipped file: nothing recorded, no pop-over.
  pend(b);
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  EXPECT_EQ(handed().size(), 2u);
  EXPECT_EQ(manager_->calls().size(), 1u);
}

TEST_F(SettlePassTest, ItemsCarryTheirFoldersOwnSettings) {
  const std::string in = in_.string();
  ASSERT_TRUE(f_.run(storage::set_output_directory(
      handler_.watch_store, in,
      tw::features::common::OutputFileDirectoryParams::Custom{"/elsewhere"})));
  const auto a = in_ / "a.mp4", p = in_ / "p.png";
  touch(a);
  touch(p);
  pend(a);
  pend(p);
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  const auto calls = hand_over_->calls();
  ASSERT_EQ(calls.size(), 1u);
  for (const auto& item : calls.front().items) {
    ASSERT_TRUE(item.source_params);
    EXPECT_EQ(item.source_params->output_directory,
              tw::features::common::OutputFileDirectoryParams(
                  tw::features::common::OutputFileDirectoryParams::Custom{"/elsewhere"}));
    EXPECT_TRUE(item.presets_global);
    EXPECT_TRUE(item.has_source_settings_override.value) << item.absolute_path;
    EXPECT_FALSE(item.params);
    EXPECT_FALSE(item.presets_override);
  }
  ASSERT_TRUE(f_.run(storage::reset_directory_settings(handler_.watch_store, in)));
  const auto b = in_ / "b.mp4";
  touch(b);
  pend(b);
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  ASSERT_EQ(hand_over_->calls().size(), 2u);
  EXPECT_FALSE(hand_over_->calls().back().items.front().has_source_settings_override.value);
}

TEST_F(SettlePassTest, FailuresOfTheStoreOrTheHandOverEndThePassWithTheirKeys) {
  // A folder row of the wrong shape: the settled file is neither pending nor known.
  const auto a = in_ / "a.mp4";
  touch(a);
  ASSERT_TRUE(f_.run(tw::service::kv_store::kv_store_set_text(
      handler_.watch_store.table(),
      directory_value_key(directory_key_prefix(in_.string()), kOutputDirectorySuffix), "[]")));
  pend(a);
  ASSERT_TRUE(pass());
  auto r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kBuildInputFileKey);
  EXPECT_TRUE(pending().empty());
  EXPECT_FALSE(known(a));
  ASSERT_TRUE(f_.run(storage::reset_directory_settings(handler_.watch_store, in_.string())));
  // A failing hand-over.
  hand_over_->fail_calls("refused");
  pend(a);
  ASSERT_TRUE(pass());
  r = pass();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{kHandleNewFilesKey, "refused"}));
  EXPECT_FALSE(known(a));
}

// In nested watched folders the deeper one gives the settings and the depth.
TEST_F(SettlePassTest, TheDeeperOfNestedWatchedFoldersDecides) {
  const auto nested = in_ / "nested";
  fs::create_directories(nested);
  ASSERT_TRUE(f_.run(storage::set_output_directory(
      handler_.watch_store, nested.string(),
      tw::features::common::OutputFileDirectoryParams::Custom{"/nested-out"})));
  f_.put("drop_directories_depth", R"({"type":"limited","depth":1})");
  settings(true, {in_.string(), nested.string()});
  ASSERT_TRUE(reload());
  const auto f = nested / "f.mp4";
  touch(f);
  pend(f);
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  const auto calls = hand_over_->calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& item = calls.front().items.front();
  EXPECT_EQ(item.absolute_path, f.string());
  EXPECT_EQ(item.source_params->output_directory,
            tw::features::common::OutputFileDirectoryParams(
                tw::features::common::OutputFileDirectoryParams::Custom{"/nested-out"}));
  EXPECT_TRUE(item.has_source_settings_override.value);
}

// Over real inotify with the program's pass and timer: a file saved into the folder is handed
// over; once watching is switched off through the settings, a file saved afterwards is not.
TEST_F(SettlePassTest, AFileSavedAfterWatchingIsSwitchedOffIsNotHandedOver) {
  handler_.settle_pass = watch_directories_settle_pass();
  handler_.clock = std::make_shared<RealClock>();
  start_event_task();
  touch(in_ / "first.mp4");
  ASSERT_TRUE(wait_until([&] { return handed() == Handed{{(in_ / "first.mp4").string()}}; }));
  ASSERT_TRUE(watch_directories_init(handler_));
  ASSERT_TRUE(call("feature_usersettings_set_enable_watch_directories", {{"enabled", false}}));
  ASSERT_TRUE(wait_until([&] { return !has_watcher(); }));
  touch(in_ / "second.mp4");
  EXPECT_FALSE(wait_until([&] { return handed().size() > 1; }, std::chrono::milliseconds(600)));
  EXPECT_TRUE(reports_.keys().empty());
}

// A path the pass cannot look at leaves the pending paths with one report, and the file beside it
// is handed over as if it were not there.
TEST_F(SettlePassTest, APathThatCannotBeLookedAtIsSetAsideWithOneReportAndHoldsNothingBack) {
  struct Case {
    const char* name;
    std::function<fs::path()> make;
  };
  const Case cases[] = {
      {"a link loop",
       [&] {
         fs::create_symlink(in_ / "loop-b.mp4", in_ / "loop-a.mp4");
         fs::create_symlink(in_ / "loop-a.mp4", in_ / "loop-b.mp4");
         return in_ / "loop-a.mp4";
       }},
      {"a folder that cannot be listed",
       [&] {
         fs::create_directories(in_ / "locked");
         return in_ / "locked";
       }},
      {"a name that is not UTF-8",
       [&] {
         touch(in_ / "bad\xFF\xFE.mp4");
         return in_ / "bad\xFF\xFE.mp4";
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto bad = c.make();
    const auto good = in_ / ("good" + std::to_string(n++) + ".mp4");
    touch(good);
    reports_.sink().clear();
    const auto shown_before = rust_errors_.events().size();
    hand_over_ = std::make_shared<tw::features::mf::testing::RecordingHandOver>();
    handler_.hand_over = hand_over_;
    tw::zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
      return (step == "opendir" && path == (in_ / "locked").string()) ? EACCES : 0;
    });
    pend(bad);
    pend(good);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(pass()) << c.name;
      if (i == 2) pend(bad);  // looked at again, still refused: no second report
    }
    EXPECT_EQ(handed(), (Handed{{good.string()}})) << c.name;
    EXPECT_TRUE(pending().empty()) << c.name;
    EXPECT_EQ(reports_.keys(), std::vector<std::string>{kSettlePendingPathsErrorKey}) << c.name;
    const auto shown = rust_errors_.events();
    ASSERT_EQ(shown.size(), shown_before + 1) << c.name;
    EXPECT_EQ(shown.back(), (tw::features::frontend_events::RustFrontendError{
                                kSettlePendingPathsErrorKey, kNewFileMessage}))
        << c.name;
    EXPECT_TRUE(tw::is_valid_utf8(reports_.reports().front().causes.front())) << c.name;
  }
}

// However long it stays the same, a file is not settled while a writer holds it open.
TEST_F(SettlePassTest, AFileItsWriterHoldsOpenIsHandedOverOnlyOnceClosed) {
  const auto a = in_ / "a.mp4";
  std::ofstream writer(a, std::ios::binary);
  writer << "first half";
  writer.flush();
  pend(a);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(pass());
  EXPECT_TRUE(handed().empty());
  EXPECT_EQ(pending(), std::vector<std::string>{a.string()});
  writer << " and the rest";
  writer.close();
  ASSERT_TRUE(pass());
  EXPECT_TRUE(handed().empty());
  ASSERT_TRUE(pass());
  EXPECT_EQ(handed(), (Handed{{a.string()}}));
}

// An output the engine announced is known when it appears, however late the pass looks at it.
TEST_F(SettlePassTest, AnOutputTheEngineAnnouncedIsNeverHandedOver) {
  auto engine = tw::features::ext::engine::engine_new({}, {});
  watch_directories_follow_engine_outputs(handler_, engine);
  const auto output = in_ / "clip - out.mp4";
  tw::features::ext::engine::engine_jobs_predict_output_files(engine, "job",
                                                              {output.string(), "/elsewhere.mp4"});
  // The job has gone from the engine's tables before its output is looked at.
  engine.output_files_predicted->with([](auto& table) { table.clear(); });
  touch(output);
  pend(output);
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  EXPECT_TRUE(handed().empty());
  EXPECT_TRUE(known(output));
  EXPECT_TRUE(with_state([](RuntimeState& s) { return s.own_outputs.empty(); }));
}

// The store keeps what was handed over; a new start hands over again what is still the same file
// under a watched folder, once, and keeps only that.
TEST_F(SettlePassTest, HandedOverFilesAreKeptAndTheNextStartHandsThemOverAgainOnce) {
  using Record = storage::HandedOverRecord;
  const auto a = in_ / "a.mp4";
  touch(a);
  pend(a);
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  ASSERT_EQ(handed(), (Handed{{a.string()}}));
  auto kept = f_.run(storage::get_handed_over(handler_.watch_store));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<Record>{{a.string(), identity_of(a), "id"}}));

  // What the previous run left: besides `a`, a file since replaced by another under its name, one
  // no longer there, one outside every watched folder, and one its hand-over never answered.
  const auto replaced = in_ / "replaced.mp4", gone = in_ / "gone.mp4",
             outside = root_ / "in2" / "o.mp4", unanswered = in_ / "unanswered.mp4";
  touch(replaced);
  touch(outside);
  touch(unanswered);
  ASSERT_TRUE(f_.run(storage::set_handed_over(
      handler_.watch_store, {{a.string(), identity_of(a), "id"},
                             {replaced.string(), FileIdentity{1, 2}, "id2"},
                             {gone.string(), FileIdentity{1, 3}, "id3"},
                             {outside.string(), identity_of(outside), "id4"},
                             {unanswered.string(), identity_of(unanswered), ""}})));
  handler_ = new_handler();
  hand_over_ = std::make_shared<tw::features::mf::testing::RecordingHandOver>();
  handler_.hand_over = hand_over_;
  hand_over_->answer(a.string(), tw::features::mf::add_status::Added{"again"});
  ASSERT_TRUE(reload());
  EXPECT_EQ(handed(), (Handed{{a.string(), unanswered.string()}}));
  kept = f_.run(storage::get_handed_over(handler_.watch_store));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<Record>{{a.string(), identity_of(a), "again"},
                                        {unanswered.string(), identity_of(unanswered), "id"}}));
  // Known by the baseline: an event for it hands nothing over, nor does a later reload.
  pend(a);
  ASSERT_TRUE(pass());
  ASSERT_TRUE(reload());
  EXPECT_EQ(handed().size(), 1u);
  EXPECT_TRUE(reports_.keys().empty());
}

// Over real inotify with the program's pass: a writer's close is followed by the hand-over one
// stillness time later, and a burst of files with an output announced and written beside each
// hands every input over once and no output.
TEST_F(SettlePassTest, ABurstWithOutputsBesideItsInputsHandsEachInputOverOnce) {
  handler_.settle_pass = watch_directories_settle_pass();
  handler_.clock = std::make_shared<RealClock>();
  auto engine = tw::features::ext::engine::engine_new({}, {});
  watch_directories_follow_engine_outputs(handler_, engine);
  start_event_task();
  constexpr int kFiles = 2000;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = w; i < kFiles; i += 4) {
        const auto name = "f" + std::to_string(i);
        std::ofstream(in_ / (name + ".mp4")) << "media " << i;
        // The job's output, announced before it is written, as the engine does, and gone from
        // the engine's tables by the time the pass may look.
        const auto output = (in_ / (name + " - out.mp4")).string();
        tw::features::ext::engine::engine_jobs_predict_output_files(engine, name, {output});
        engine.output_files_predicted->with([&](auto& table) { table.erase(name); });
        std::ofstream(output) << "output " << i;
      }
    });
  }
  for (auto& w : writers)
    w.join();
  std::map<std::string, int> times;
  ASSERT_TRUE(wait_until(
      [&] {
        times.clear();
        for (const auto& call : handed())
          for (const auto& path : call)
            ++times[path];
        return times.size() >= kFiles;
      },
      std::chrono::seconds(60)))
      << times.size();
  // Whatever the pass still had to look at has had its turns.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  times.clear();
  for (const auto& call : handed())
    for (const auto& path : call)
      ++times[path];
  EXPECT_EQ(times.size(), static_cast<std::size_t>(kFiles));
  for (const auto& [path, count] : times) {
    EXPECT_EQ(count, 1) << path;
    EXPECT_EQ(path.find(" - out"), std::string::npos) << path;
  }
  EXPECT_TRUE(reports_.keys().empty());
  // The watcher and the tasks go before the test's application.
  ASSERT_TRUE(watch_directories_stop(handler_));
  EXPECT_TRUE(
      wait_until([&] { return with_state([](RuntimeState& s) { return !s.settle_running; }); }));
}

}  // namespace
}  // namespace watch_handler_test
