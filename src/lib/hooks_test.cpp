#include "lib/hooks.h"

#include "features/analytics/report.h"
#include "lib/app_start.h"
#include "lib/start_config.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tw::lib {
namespace {

namespace shell = platform::shell;
using shell::testing::TempXdg;
using ::testing::ElementsAre;

std::shared_ptr<const StartConfig> config() {
  return std::make_shared<const StartConfig>(StartConfig{"main", {}, "tarnwhistle"});
}

TEST(ShellPluginSetupTest, RegistersTheNinePluginsInOrderWithAnExactMainWindowFilter) {
  TempXdg xdg;
  shell::Builder b;
  register_shell_plugins(b, "main", &handle_second_launch, &handle_global_shortcut);
  EXPECT_THAT(b.plugin_names(),
              ElementsAre("single-instance", "updater", "global-shortcut", "deep-link",
                          "notification", "os", "opener", "window-state", "drag"));
  auto app = *b.build(shell::testing::test_context());
  const auto& ws = app->plugin<shell::WindowStatePlugin>()->options();
  EXPECT_EQ(ws.flags, 39u);
  EXPECT_EQ(ws.file_name, ".window-state.json");
  EXPECT_TRUE(ws.filter("main"));
  EXPECT_FALSE(ws.filter("Main"));
  EXPECT_FALSE(ws.filter("main "));
  EXPECT_TRUE(app->plugin<shell::OpenerPlugin>()->intercepts_links());
}

struct CountingDeeplinks : DeeplinksHandler {
  std::atomic<int> drained = 0;
  std::promise<void> done;
  void deeplinks_drain_single_instance_queue() override {
    if (++drained == 1) done.set_value();
  }
};

TEST(PageLoadHookTest, DrainsDeepLinksOnlyForAFinishedLoadOfTheExactMainLabel) {
  TempXdg xdg;
  runtime::Runtime rt({.worker_threads = 1});
  shell::reset_async_runtime_for_tests();
  shell::set_async_runtime(rt);
  auto app = *shell::Builder().build(shell::testing::test_context());
  shell::RunningApp running(app);
  auto main = *app->create_window({.label = "main"});
  auto other = *app->create_window({.label = "Main"});
  running.drain();
  // Without a registered handler nothing happens at all.
  handle_main_page_loaded("main", *app, main, {shell::PageLoadKind::kFinished, "index.html"});

  auto handler = std::make_shared<CountingDeeplinks>();
  app->manage(std::static_pointer_cast<DeeplinksHandler>(handler));
  handle_main_page_loaded("main", *app, main, {shell::PageLoadKind::kStarted, "index.html"});
  handle_main_page_loaded("main", *app, other, {shell::PageLoadKind::kFinished, "index.html"});
  handle_main_page_loaded("main", *app, main, {shell::PageLoadKind::kFinished, "index.html"});
  handler->done.get_future().get();
  EXPECT_EQ(handler->drained, 1);
  shell::reset_async_runtime_for_tests();
}

struct RecordingVeto : TerminateVeto {
  int refused = 0;
  void on_exit_refused(shell::App&) override { ++refused; }
};

TEST(ExitProtocolTest, OnlyTheQuitCodeGoesThroughAndRefusalsGoToTheVetoUnlessInTheTray) {
  TempXdg xdg;
  struct Case {
    const char* name;
    std::optional<int> code;
    bool taskbar_flag;
    bool veto_registered;
    bool prevented;
    int veto_calls;
  };
  const Case cases[] = {
      {"own quit", kAppQuitCode, false, true, false, 0},
      {"other code", 0, false, true, true, 1},
      {"last window closed", std::nullopt, false, true, true, 1},
      {"in the tray", 1, true, true, true, 0},
  };
  for (const auto& c : cases) {
    auto app = *shell::Builder().build(shell::testing::test_context());
    auto veto = std::make_shared<RecordingVeto>();
    if (c.veto_registered) app->manage(std::static_pointer_cast<TerminateVeto>(veto));
    auto taskbar = std::make_shared<TaskbarIconRuntimeState>();
    taskbar->flag = c.taskbar_flag;
    app->manage(taskbar);
    shell::RunEvent e{shell::RunEventKind::kExitRequested, c.code};
    handle_exit_requested(*app, e);
    EXPECT_EQ(e.exit_prevented(), c.prevented) << c.name;
    EXPECT_EQ(veto->refused, c.veto_calls) << c.name;
  }
}

TEST(ExitProtocolTest, WithoutAVetoARefusedRequestEndsInTheProgramsOwnQuit) {
  TempXdg xdg;
  auto app = *shell::Builder().build(shell::testing::test_context());
  shell::RunningApp running(app, &handle_exit_requested);
  app->request_exit(3);
  EXPECT_EQ(std::get<int>(running.wait()), kAppQuitCode);
  EXPECT_EQ(exit_status_for(kAppQuitCode), 0);
}

TEST(HideOnCloseTest, TheMainWindowHidesOnCloseOnlyWhileTheTrayFlagIsSet) {
  TempXdg xdg;
  shell::Builder b;
  b.on_window_event(&main_window_hide_on_close);
  auto app = *b.build(shell::testing::test_context());
  shell::RunningApp running(app, [](shell::App&, shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
  });
  app->manage(config());
  auto taskbar = std::make_shared<TaskbarIconRuntimeState>();
  taskbar->flag = true;
  app->manage(taskbar);
  auto main = *app->create_window({.label = "main"});
  auto other = *app->create_window({.label = "Main"});
  ASSERT_TRUE(main.close());
  ASSERT_TRUE(other.close());
  running.drain();
  EXPECT_FALSE(main.is_destroyed());
  EXPECT_FALSE(main.snapshot().visible);
  EXPECT_TRUE(other.is_destroyed());

  taskbar->flag = false;
  ASSERT_TRUE(main.close());
  running.drain();
  EXPECT_TRUE(main.is_destroyed());
}

TEST(LaunchArgsTest, ContextMenuSwitchesAndDeepLinksAreReadAndBadSwitchesReported) {
  features::analytics::ScopedRecordingReports reports;
  struct Case {
    std::vector<std::string> args;
    std::size_t requests;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {{"tw", "--tarnwhistle-fs-context-menu", "compress", "/a.mp4", "/b.png"}, 1, {}},
      {{"tw", "--tarnwhistle-fs-context-menu", "compress-here", "/a.mp4"}, 1, {}},
      {{"tw", "--tarnwhistle-fs-context-menu"}, 0, {"windows-launch-args-missing-action"}},
      {{"tw", "--tarnwhistle-fs-context-menu", "shred", "/a"},
       0,
       {"windows-launch-args-unknown-action action=shred"}},
      {{"tw", "--tarnwhistle-fs-context-menu", "open-files"},
       0,
       {"windows-launch-args-missing-files action=open-files"}},
      {{"tw", "tarnwhistle://settings"}, 1, {}},
      {{"tw", "other://settings"}, 0, {}},
      {{"tw", "tarnwhistle://a", "extra"}, 0, {}},
  };
  for (const auto& c : cases) {
    reports.sink().clear();
    const auto got = parse_launch_args(c.args, "tarnwhistle");
    EXPECT_EQ(got.size(), c.requests) << c.args.back();
    EXPECT_EQ(reports.keys(), c.keys) << c.args.back();
  }
  const auto menu = parse_launch_args(
      {"tw", "--tarnwhistle-fs-context-menu", "compress", "/a.mp4", "/b.png"}, "tarnwhistle");
  const auto& cm = std::get<ContextMenuLaunch>(menu.at(0));
  EXPECT_EQ(cm.action, "compress");
  EXPECT_THAT(cm.files, ElementsAre("/a.mp4", "/b.png"));
}

TEST(RelaunchQueueTest, HoldsSixteenAndDropsTheOldestWithAReport) {
  features::analytics::ScopedRecordingReports reports;
  RelaunchQueue q;
  for (int i = 0; i < 17; ++i)
    q.push(DeepLinkLaunch{"tarnwhistle://" + std::to_string(i)});
  EXPECT_EQ(q.size(), 16u);
  EXPECT_THAT(reports.keys(), ElementsAre("single-instance-relaunch-queue-overflow"));
  const auto all = q.drain();
  EXPECT_EQ(std::get<DeepLinkLaunch>(all.front()).url, "tarnwhistle://1");
  EXPECT_EQ(q.size(), 0u);
}

struct RecordingRelaunch : RelaunchHandler {
  std::vector<LaunchRequest> got;
  void handle(shell::App&, LaunchRequest r) override { got.push_back(std::move(r)); }
};

TEST(SecondLaunchTest, QueuesUntilARelaunchHandlerIsRegisteredThenHandsOver) {
  TempXdg xdg;
  auto app = *shell::Builder().build(shell::testing::test_context());
  app->manage(config());
  handle_second_launch(*app, {"tw", "tarnwhistle://x"}, "/elsewhere");
  ASSERT_NE(app->try_state<RelaunchQueue>(), nullptr);
  EXPECT_EQ(app->state<RelaunchQueue>()->size(), 1u);

  auto handler = std::make_shared<RecordingRelaunch>();
  app->manage(std::static_pointer_cast<RelaunchHandler>(handler));
  handle_second_launch(*app, {"tw", "--tarnwhistle-fs-context-menu", "open-files", "/f"}, "/");
  EXPECT_EQ(handler->got.size(), 1u);
  EXPECT_EQ(app->state<RelaunchQueue>()->size(), 1u);
}

}  // namespace
}  // namespace tw::lib
