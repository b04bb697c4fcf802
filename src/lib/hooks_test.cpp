/*
 * Covers plug-in registration, the page-load hook, launch argument parsing and the second-launch
 * handler, using real app objects built over a test context. Handlers are registered partway
 * through some tests, so the same call is seen both without and with its collaborator. Reports are
 * recorded in place of being sent, which lets a test name exactly which keys a dropped launch
 * produced.
 */
#include "lib/hooks.h"

#include "features/analytics/report.h"
#include "features/deeplinks/handler.h"
#include "features/deeplinks/recorded_links.h"
#include "features/relaunch/handler.h"
#include "lib/app_start.h"
#include "lib/runtime/block_on.h"
#include "lib/start_config.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "support/wait_until.h"
#include "zodovud/config/config.h"
#include "zodovud/config/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tw::lib {
namespace {

namespace shell = platform::shell;
using shell::testing::TempXdg;
using ::testing::ElementsAre;

// Second launches take their deep-link scheme from this record; without it their URLs would be
// queued as launches without a link.
std::shared_ptr<const StartConfig> config() {
  return std::make_shared<const StartConfig>(StartConfig{"main", {}, "tarnwhistle"});
}

TEST(ShellPluginSetupTest, RegistersTheNinePluginsInOrderWithAnExactMainWindowFilter) {
  TempXdg xdg;
  shell::Builder b;
  register_shell_plugins(b, "main", &handle_second_launch, {});
  EXPECT_THAT(b.plugin_names(),
              ElementsAre("single-instance", "updater", "global-shortcut", "deep-link",
                          "notification", "os", "opener", "window-state", "drag"));
  auto app = *b.build(shell::testing::test_context());
  const auto& ws = app->plugin<shell::WindowStatePlugin>()->options();
  EXPECT_EQ(ws.flags, 39u);
  EXPECT_EQ(ws.file_name, ".window-state.json");
  // The filter compares the whole label: neither another case nor a trailing space matches.
  EXPECT_TRUE(ws.filter("main"));
  EXPECT_FALSE(ws.filter("Main"));
  EXPECT_FALSE(ws.filter("main "));
  EXPECT_TRUE(app->plugin<shell::OpenerPlugin>()->intercepts_links());
}

TEST(PageLoadHookTest, DrainsDeepLinksOnlyForAFinishedLoadOfTheExactMainLabel) {
  TempXdg xdg;
  // A single worker is what lets the empty task further down serve as a barrier; with two, an
  // earlier drain could still be running when it finishes.
  runtime::Runtime rt({.worker_threads = 1});
  shell::reset_async_runtime_for_tests();
  shell::set_async_runtime(rt);
  auto app = *shell::Builder().build(shell::testing::test_context());
  shell::RunningApp running(app);
  auto main = *app->create_window({.label = "main"});
  // Differs from the main label only in case, to show that the hook's comparison is exact.
  auto other = *app->create_window({.label = "Main"});
  running.drain();
  // Without a registered handler nothing happens at all.
  handle_main_page_loaded("main", *app, main, {shell::PageLoadKind::kFinished, "index.html"});

  // A link that waits for the main page: a started load and another window's load leave it.
  auto config = zodovud::config::read_app_config();
  // Ends the test with the configuration error's text before the result is dereferenced.
  ASSERT_TRUE(config) << config.error().full_text();
  app->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(*config));
  features::deeplinks::testing::RecordedLinks recorded;
  auto handler = std::make_shared<features::deeplinks::Handler>(
      features::deeplinks::Handler{.app = app, .handle_url = recorded.task()});
  app->manage(handler);
  features::deeplinks::deeplinks_add_pending(*handler, {{"tarnwhistle://a"}, true});
  handle_main_page_loaded("main", *app, main, {shell::PageLoadKind::kStarted, "index.html"});
  handle_main_page_loaded("main", *app, other, {shell::PageLoadKind::kFinished, "index.html"});
  // The run time's one worker runs its tasks in order: any drain spawned above has run by now.
  runtime::block_on(rt.executor(), []() -> boost::asio::awaitable<void> { co_return; }());
  // Still pending and not delivered: neither the started load nor the finished load of "Main" took
  // the link out.
  EXPECT_EQ(features::deeplinks::deeplinks_pending_entries(*handler).size(), 1u);
  EXPECT_TRUE(recorded.urls().empty());
  handle_main_page_loaded("main", *app, main, {shell::PageLoadKind::kFinished, "index.html"});
  // The drain runs on the run time's worker, so the link arrives some time after the hook returns
  // and has to be waited for.
  ASSERT_TRUE(tw::testing::wait_until([&] { return !recorded.urls().empty(); }));
  EXPECT_THAT(recorded.urls(), ElementsAre("tarnwhistle://a"));
  EXPECT_TRUE(features::deeplinks::deeplinks_pending_entries(*handler).empty());
  // The run time is local to this test, so the shell's shared setting is cleared before it goes
  // out of scope.
  shell::reset_async_runtime_for_tests();
}

TEST(LaunchArgsTest, ADeepLinkIsTheProgramAndOneUrlOfTheProgramsScheme) {
  struct Case {
    std::vector<std::string> args;
    std::optional<DeepLinkLaunch> link;
  };
  const Case cases[] = {
      {{"tw", "tarnwhistle://settings"}, DeepLinkLaunch{"tarnwhistle://settings"}},
      // The scheme is compared as a URL reader gives it, lower-cased.
      {{"tw", "TARNWHISTLE://open"}, DeepLinkLaunch{"TARNWHISTLE://open"}},
      {{"tw", "other://settings"}, std::nullopt},
      {{"tw", "https://example.org"}, std::nullopt},
      {{"tw", "tarnwhistle://a", "extra"}, std::nullopt},
      {{"tw"}, std::nullopt},
      // Context-menu requests are taken out before this: here the switch is a plain relaunch.
      {{"tw", "--tarnwhistle-fs-context-menu", "compress", "/a.mp4"}, std::nullopt},
      {{"tw", "--TARNWHISTLE-FS-CONTEXT-MENU"}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_launch_args(c.args, "tarnwhistle"), c.link) << c.args.back();
  // An empty scheme stands for a start without registered configuration and matches no URL.
  EXPECT_EQ(parse_launch_args({"tw", "tarnwhistle://settings"}, ""), std::nullopt);
}

TEST(SecondLaunchTest, IsDroppedWithAReportUntilTheRelaunchHandlerIsRegistered) {
  TempXdg xdg;
  features::analytics::ScopedRecordingReports reports;
  auto app = *shell::Builder().build(shell::testing::test_context());
  // With the configuration in place, the relaunch handler is the only collaborator the first
  // launch lacks, so the report can be put down to that alone.
  app->manage(config());
  handle_second_launch(*app, {"tw", "tarnwhistle://x"}, "/elsewhere");
  EXPECT_THAT(reports.keys(), ElementsAre("single-instance-relaunch-handler-unavailable"));

  auto handler = std::make_shared<features::relaunch::Handler>(features::relaunch::Handler{app});
  app->manage(handler);
  // Forgets the report of the dropped launch, so that the later check for no reports speaks for
  // the three queued launches only.
  reports.sink().clear();
  handle_second_launch(*app, {"tw", "tarnwhistle://x"}, "/elsewhere");
  handle_second_launch(*app, {"tw", "other://y"}, "/");
  handle_second_launch(*app, {"tw", "--tarnwhistle-fs-context-menu", "open-files", "/f"}, "/");
  EXPECT_TRUE(reports.keys().empty());
  using features::relaunch::RelaunchEntry;
  // The dropped launch is not made up for later. The other two entries are empty because a foreign
  // scheme or additional arguments give no link, yet the launch itself still counts.
  EXPECT_THAT(features::relaunch::relaunch_take_pending(*handler),
              ElementsAre(RelaunchEntry{"tarnwhistle://x"}, RelaunchEntry{}, RelaunchEntry{}));
}

TEST(SecondLaunchTest, TheRelaunchQueueKeepsSixteenAndDropsTheOldestWithOneReport) {
  TempXdg xdg;
  features::analytics::ScopedRecordingReports reports;
  auto app = *shell::Builder().build(shell::testing::test_context());
  app->manage(config());
  auto handler = std::make_shared<features::relaunch::Handler>(features::relaunch::Handler{app});
  app->manage(handler);
  // Links 0 to 16 are 17 launches for 16 places: the last one pushes out link 0, which leaves 1 at
  // the front and 16 at the back.
  for (int i = 0; i < 17; ++i)
    handle_second_launch(*app, {"tw", "tarnwhistle://" + std::to_string(i)}, "/");
  EXPECT_EQ(features::relaunch::relaunch_pending_count(*handler), 16u);
  // One entry was dropped, so there is one report; the sixteen launches that fitted made none.
  EXPECT_THAT(reports.keys(), ElementsAre("single-instance-relaunch-queue-overflow"));
  const auto all = features::relaunch::relaunch_take_pending(*handler);
  EXPECT_EQ(all.front().deep_link, "tarnwhistle://1");
  EXPECT_EQ(all.back().deep_link, "tarnwhistle://16");
  // Taking the entries also empties the queue, so a second take would not deliver them again.
  EXPECT_EQ(features::relaunch::relaunch_pending_count(*handler), 0u);
}

}  // namespace
}  // namespace tw::lib
