// The initialisation task's use of what is stored and handed in at launch: deep links and the
// context menu's switch, the start-up choice, the pop-over and clipboard switches, the taskbar
// button, the shortcuts, keep-awake and the tray, each read with its default.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zodovud/init/initialise_test_support.h"

namespace tw::zodovud::init::testing {
namespace {

TEST_F(InitialiseTest, DeepLinksAtLaunchGoOverAsOneListAndLaterOnesThroughTheListener) {
  {
    SCOPED_TRACE("none at launch");
    auto steps = std::make_shared<FakeSteps>();
    run(steps);
    EXPECT_TRUE(steps->handed_links().empty());
    const auto calls = steps->calls();
    EXPECT_EQ(calls.back(), "on_open_url");
  }
  {
    SCOPED_TRACE("two at launch, one later");
    auto steps = std::make_shared<FakeSteps>();
    steps->launch_links = std::vector<std::string>{"tarnwhistle://a", "tarnwhistle://b"};
    features::deeplinks::testing::RecordedLinks recorded;
    const auto app = run(steps, {}, [&](shell::App& setup) {
      setup.state<features::deeplinks::Handler>()->handle_url = recorded.task();
    });
    steps->open_later({"tarnwhistle://c"});
    EXPECT_EQ(steps->handed_links(),
              (std::vector<std::vector<std::string>>{{"tarnwhistle://a", "tarnwhistle://b"},
                                                     {"tarnwhistle://c"}}));
    // Both went through the gate: a list of two is no link, the single one reaches the actions.
    ASSERT_TRUE(tw::testing::wait_until([&] { return !recorded.urls().empty(); }));
    EXPECT_EQ(recorded.urls(), std::vector<std::string>{"tarnwhistle://c"});
  }
  {
    SCOPED_TRACE("the plug-in fails at launch");
    ScopedRecordingReports reports;
    auto steps = std::make_shared<FakeSteps>();
    steps->failing.insert("deeplinks_get_current");
    features::deeplinks::testing::RecordedLinks recorded;
    const auto app = run(steps, {}, [&](shell::App& setup) {
      setup.state<features::deeplinks::Handler>()->handle_url = recorded.task();
    });
    EXPECT_EQ(reports.keys(),
              std::vector<std::string>{"app-initialise-deeplinks-get-current-error"});
    // The listener is there all the same, and a later link reaches the actions through it.
    steps->open_later({"tarnwhistle://later"});
    ASSERT_TRUE(tw::testing::wait_until([&] { return !recorded.urls().empty(); }));
    EXPECT_EQ(recorded.urls(), std::vector<std::string>{"tarnwhistle://later"});
    EXPECT_EQ(reports.keys().size(), 1u);
  }
}

// The program's own command line reaches the context-menu queue once, after every other step.
TEST_F(InitialiseTest, AContextMenuSwitchOnTheProgramsOwnCommandLineIsDispatchedOnceAndLast) {
  namespace menu = features::fscontextmenu;
  struct HeldQueue : DefaultSetupTasks {
    std::optional<Receiver<menu::FsContextMenuEvent>> events;
    void fs_context_menu(shell::App&, Receiver<menu::FsContextMenuEvent> rx) override {
      events.emplace(std::move(rx));
    }
  };
  // Looks at the queue during the step before the last one.
  struct Steps : FakeSteps {
    std::shared_ptr<HeldQueue> tasks;
    std::optional<ReceiveStatus> before_last;
    void on_open_url(shell::App& app, std::function<void(std::vector<std::string>)> l) override {
      before_last = tasks->events->try_receive().status;
      FakeSteps::on_open_url(app, std::move(l));
    }
  };
  auto tasks = std::make_shared<HeldQueue>();
  auto steps = std::make_shared<Steps>();
  used_.push_back(steps);
  steps->tasks = tasks;
  auto app = build(nullptr, {"/usr/bin/tarnwhistle", "--tarnwhistle-fs-context-menu",
                             "compress-here", "--", "/in/a.mp4", "/in/b.mp4"});
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false, .tasks = tasks}));
  runtime::block_on(rt_.executor(), app_initialise(app, steps));
  EXPECT_EQ(steps->calls(), kAllCalls);
  EXPECT_EQ(steps->before_last, ReceiveStatus::kEmpty);
  EXPECT_EQ(tasks->events->try_receive().value,
            menu::FsContextMenuEvent(menu::event::CompressHere{{"/in/a.mp4", "/in/b.mp4"}}));
  EXPECT_EQ(tasks->events->try_receive().status, ReceiveStatus::kEmpty);
}

// The program's own start-up reader on the store the start has just opened: a stored false keeps
// the main window hidden, a fresh store shows it.
TEST_F(InitialiseTest, TheStoredStartUpChoiceDecidesWhetherTheMainWindowShows) {
  struct StoredChoice : FakeSteps {
    std::optional<std::string> stored;  // the row a previous run left
    asio::awaitable<bool> usersettings_get_show_main_window_on_startup_enabled(
        shell::App& app) override {
      if (stored) {
        const auto store = *app.state<features::usersettings::storage::Storage>();
        EXPECT_TRUE(co_await service::kv_store::kv_store_set_text(
            store.table(), "show_main_window_on_startup_enabled", *stored));
      }
      co_return co_await InitSteps::usersettings_get_show_main_window_on_startup_enabled(app);
    }
  };
  const std::pair<std::optional<std::string>, long> cases[] = {
      {std::nullopt, 1}, {"false", 0}, {"true", 1}};
  for (const auto& [stored, shows] : cases) {
    auto steps = std::make_shared<StoredChoice>();
    steps->stored = stored;
    auto app = run(steps);
    steps->run_held();
    const auto calls = steps->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "window_show_main"), shows)
        << stored.value_or("(fresh)");
  }
}

// The program's own pop-over and clipboard steps over the stored switches: the registered pop-over
// manager (here a recording one, registered before the hook's) is activated only when auto-show
// is on, a failed activation is reported, and the clipboard handler's monitor starts only when
// its stored switch is on; a monitor that cannot start is reported and the start-up goes on.
TEST_F(InitialiseTest, TheStoredSwitchesDecideThePopoverActivationAndTheClipboardMonitor) {
  struct StoredSwitches : FakeSteps {
    std::map<std::string, std::string> stored;  // rows a previous run left
    asio::awaitable<bool> usersettings_get_clipboard_auto_compression_enabled(
        shell::App& app) override {
      const auto store = *app.state<features::usersettings::storage::Storage>();
      for (const auto& [key, text] : stored)
        EXPECT_TRUE(co_await service::kv_store::kv_store_set_text(store.table(), key, text));
      co_return co_await InitSteps::usersettings_get_clipboard_auto_compression_enabled(app);
    }
    asio::awaitable<Result<void>> clipboard_auto_compression_set_listening(
        features::mediaclipboard::Handler handler, bool enabled) override {
      co_return co_await InitSteps::clipboard_auto_compression_set_listening(std::move(handler),
                                                                             enabled);
    }
    asio::awaitable<bool> usersettings_get_popover_auto_show_enabled(shell::App& app) override {
      co_return co_await InitSteps::usersettings_get_popover_auto_show_enabled(app);
    }
    asio::awaitable<Result<void>> windows_popover_manager_activate(shell::App& app) override {
      co_return co_await InitSteps::windows_popover_manager_activate(app);
    }
  };
  using features::popover::testing::Activate;
  using Calls = std::vector<features::popover::testing::ManagerCall>;
  struct Case {
    std::map<std::string, std::string> stored;
    std::optional<std::string> activation_failure;
    Calls calls;
    bool monitor_running;
    std::vector<std::string> reports;
    bool refuse_window_class = false;
  };
  const Case cases[] = {
      {{}, std::nullopt, {Activate{}}, false, {}},
      {{{"enable_popover_auto_show", "false"}, {"clipboard_auto_compression_enabled", "true"}},
       std::nullopt,
       {},
       true,
       {}},
      // The data root is the test's, so the rows of the case before are still there.
      {{{"enable_popover_auto_show", "true"}, {"clipboard_auto_compression_enabled", "false"}},
       "activation refused",
       {Activate{}},
       false,
       {"init-app-failed-popover-activation"}},
      // A monitor that cannot start is reported, and the start-up goes on to the pop-over.
      {{{"clipboard_auto_compression_enabled", "true"}},
       std::nullopt,
       {Activate{}},
       false,
       {"clipboard-auto-compression-init-error"},
       true},
  };
  for (const auto& c : cases) {
    ScopedRecordingReports reports;
    auto steps = std::make_shared<StoredSwitches>();
    steps->stored = c.stored;
    used_.push_back(steps);
    auto manager = std::make_shared<features::popover::testing::RecordingManager>();
    manager->fail_activation(c.activation_failure);
    auto app = build();
    app->manage<features::popover::Manager>(manager);
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
    if (c.refuse_window_class)
      app->state<platform::dragdrop::Desktop>()->messages().fail_next_class_registration("refused");
    runtime::block_on(rt_.executor(), app_initialise(app, steps));
    EXPECT_EQ(manager->calls(), c.calls);
    const auto handler = app->state<features::mediaclipboard::Handler>();
    auto& monitor = *handler->auto_compression.runtime_state;
    bool running = false;
    {
      std::lock_guard lock(monitor.mutex);
      running = monitor.state.listener.has_value();
    }
    EXPECT_EQ(running, c.monitor_running);
    EXPECT_EQ(reports.keys(), c.reports);
    EXPECT_TRUE(runtime::block_on(
        rt_.executor(),
        features::mediaclipboard::clipboard_auto_compression_set_listening(*handler, false)));
  }
}

// With the hook's own pop-over manager: auto-show on starts its drag detection and its listener
// on the pop-over files' state, off leaves both alone. The first program ends with its manager
// active: its detection's threads go with it, before the second starts.
TEST_F(InitialiseTest, AutoShowOnAtStartActivatesTheProgramsPopoverManager) {
  struct StoredAutoShow : FakeSteps {
    std::optional<std::string> stored;
    asio::awaitable<bool> usersettings_get_popover_auto_show_enabled(shell::App& app) override {
      const auto store = *app.state<features::usersettings::storage::Storage>();
      if (stored)
        EXPECT_TRUE(co_await service::kv_store::kv_store_set_text(
            store.table(), "enable_popover_auto_show", *stored));
      co_return co_await InitSteps::usersettings_get_popover_auto_show_enabled(app);
    }
    asio::awaitable<Result<void>> windows_popover_manager_activate(shell::App& app) override {
      co_return co_await InitSteps::windows_popover_manager_activate(app);
    }
  };
  for (const auto& [stored, active] :
       {std::pair<std::optional<std::string>, bool>{std::nullopt, true}, {"false", false}}) {
    SCOPED_TRACE(stored.value_or("(fresh)"));
    ScopedRecordingReports reports;
    auto steps = std::make_shared<StoredAutoShow>();
    steps->stored = stored;
    auto app = run(steps);
    const auto manager = app->state<features::popover::windows::manager::Manager>();
    EXPECT_EQ(manager->dragndrop_manager->with([](auto& slot) { return slot.has_value(); }),
              active);
    EXPECT_EQ(app->listener_count("media-handler-combined-state-popover"), active ? 1u : 0u);
    EXPECT_EQ(features::dragndrop::windows::drag_hook_shared_state_installed(), active);
    EXPECT_TRUE(reports.keys().empty());
  }
}

// The stored choice hides the buttons before the main window is made, so it is made without
// one; a failing application is reported and the start goes on. The stored row, not the
// windows, decides later whether a request changes anything.
TEST_F(InitialiseTest, AStoredHiddenTaskbarButtonIsAppliedBeforeTheMainWindowIsMade) {
  struct StoredHidden : FakeSteps {
    bool refuse_apply = false;
    asio::awaitable<bool> usersettings_get_show_dock_icon(shell::App& app) override {
      const auto store = *app.state<features::usersettings::storage::Storage>();
      EXPECT_TRUE(
          co_await service::kv_store::kv_store_set(store.table(), std::string("hide_dock"), true));
      co_return co_await InitSteps::usersettings_get_show_dock_icon(app);
    }
    Result<void> taskbar_apply_visibility(shell::App& app, bool show) override {
      if (refuse_apply) {
        // A window whose button cannot change, as the start meets it.
        (void)app.create_window({.label = "settings", .visible = false});
        shell::ScopedWindowOperationFailure refused(app, shell::WindowOperation::kSetSkipTaskbar,
                                                    "settings", "button refused");
        return InitSteps::taskbar_apply_visibility(app, show);
      }
      return InitSteps::taskbar_apply_visibility(app, show);
    }
    Result<void> window_show_main(shell::App& app) override {
      return InitSteps::window_show_main(app);
    }
  };
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "applied");
    ScopedRecordingReports reports;
    auto steps = std::make_shared<StoredHidden>();
    steps->refuse_apply = refuse;
    auto app = run(steps);
    steps->run_held();
    EXPECT_TRUE(app->state<features::dockicon::RuntimeState>()->hidden());
    auto main = app->get_window(config_.app_windows.main.label());
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->snapshot().skip_taskbar);
    const auto keys = reports.keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "dock-icon-visibility-apply-preference-error"),
              refuse ? 1 : 0);
    if (!refuse) continue;
    // The settings window kept its button; asking for the stored value leaves it so.
    auto same = runtime::block_on(
        rt_.executor(), features::usersettings::usersettings_set_show_dock_icon(*app, false));
    ASSERT_TRUE(same);
    EXPECT_FALSE(app->get_window("settings")->snapshot().skip_taskbar);
  }
}

// The program's own steps on the hook's registry: the preferences come from the stored rows.
TEST_F(InitialiseTest, TheStoredShortcutsAreRegisteredAtStartEachOnItsOwn) {
  namespace us = features::usersettings;
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "fresh store" : "stored texts");
    ScopedRecordingReports reports;
    auto app = build();
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
    const auto store = *app->state<us::storage::Storage>();
    if (!fresh) {
      for (auto [key, text] : {std::pair{us::kShowMainWindowShortcutKey, "Control++K"},
                               std::pair{us::kShowPopoverShortcutKey, "ctrl+shift+p"},
                               std::pair{us::kToggleMainWindowAlwaysOnTopShortcutKey, "Alt+T"}}) {
        ASSERT_TRUE(runtime::block_on(
            rt_.executor(), us::usersettings_set_shortcut(store.rows(), key, std::string(text))));
      }
    }
    initialise(app);
    const auto* plugin = app->plugin<shell::GlobalShortcutPlugin>();
    const auto remembered = [&](GlobalShortcut which) {
      auto r = us::runtime_state_get_shortcut(*us::global_shortcut_slot(*app, which));
      return r ? r->text : std::string("none");
    };
    if (fresh) {
      EXPECT_TRUE(plugin->registered().empty());
      EXPECT_EQ(remembered(GlobalShortcut::kShowPopover), "none");
      continue;
    }
    EXPECT_EQ(plugin->registered(), (std::vector<std::string>{"shift+control+KeyP", "alt+KeyT"}));
    EXPECT_EQ(remembered(GlobalShortcut::kShowMainWindow), "none");
    EXPECT_EQ(remembered(GlobalShortcut::kShowPopover), "shift+control+KeyP");
    EXPECT_EQ(remembered(GlobalShortcut::kToggleMainWindowAlwaysOnTop), "alt+KeyT");
    const auto keys = reports.keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "show-main-window-shortcut-init-error"), 1);
  }
}

TEST_F(InitialiseTest, TheStoredKeepAwakeSwitchIsAppliedToTheFilesOfTheMoment) {
  namespace us = features::usersettings;
  using K = platform::power::PowerCallKind;
  struct Case {
    const char* name;
    const char* stored;
    bool refuse_create;
    std::vector<K> calls;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"on while a job runs", "true", false, {K::kCreate, K::kSet}, {}},
      {"off", "false", false, {}, {}},
      {"a refused request", "true", true, {K::kCreate}, {"prevent-app-sleep-init-error"}},
  };
  {
    // A first start makes the database's folders, so that the switch can be stored before one.
    auto first = build();
    ASSERT_TRUE(app_setup(*first, config_, {.start_initialise = false}));
    initialise(first);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedRecordingReports reports;
    auto power = std::make_shared<platform::power::RecordingPowerRequests>();
    if (c.refuse_create) power->fail_next(K::kCreate, "refused");
    auto app = build();
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false, .power = power}));
    const auto store = *app->state<us::storage::Storage>();
    auto stored = runtime::block_on(
        rt_.executor(), service::kv_store::kv_store_set_text(
                            store.table(), std::string(us::kPreventAppSleepEnabledKey), c.stored));
    ASSERT_TRUE(stored) << stored.error().full_text();
    const auto handler = app->state<features::mf::Handler>();
    ASSERT_TRUE(features::mf::media_files_handler_insert_file(
        *handler, {.id = "file_1", .input_path = "/in/a.mp4"}));
    features::ext::engine::engine_jobs_insert(
        handler->engine_state, "file_1",
        features::ext::engine::JobRunning{"file_1", "/in/a.mp4", {}, {}});
    initialise(app);
    std::vector<K> calls;
    for (const auto& call : power->calls())
      calls.push_back(call.kind);
    EXPECT_EQ(calls, c.calls);
    const auto keys = reports.keys();
    for (const auto& key : c.reports)
      EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 1) << key;
    if (c.reports.empty()) {
      EXPECT_EQ(std::count(keys.begin(), keys.end(), "prevent-app-sleep-init-error"), 0);
    }
  }
}

// The program's tray step: the icon from the shipped image, or one report without it, and the
// steps after it run either way (the extensions database is opened later).
TEST_F(InitialiseTest, TheTrayStepBuildsTheIconOrWithoutItsImageReportsOnceAndTheStartGoesOn) {
  for (const bool image : {true, false}) {
    SCOPED_TRACE(image);
    const fs::path resources = xdg_.root() / (image ? "with-image" : "without-image");
    fs::create_directories(resources / "resources");
    fs::copy(tw::testing::source_path("resources/translations"),
             resources / "resources/translations", fs::copy_options::recursive);
    if (image) {
      fs::create_directories(resources / "resources/images");
      fs::copy_file(tw::testing::source_path("resources/images/tarnwhistle_tray_color.png"),
                    resources / "resources/images/tarnwhistle_tray_color.png");
    }
    auto roots = shell::PathResolverRoots::from_environment("com.tarnwhistle.setup-test");
    roots.resource_dir = resources;
    ScopedRecordingReports reports;
    auto app = build(std::make_shared<shell::PathResolver>(roots));
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
    initialise(app);
    if (image) {
      EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();
      ASSERT_EQ(app->tray().ids(), std::vector<std::string>{"main"});
      const auto icon = *app->tray().snapshot("main");
      EXPECT_EQ(icon.tooltip, "Tarnwhistle");
      EXPECT_EQ(icon.image.width, 32u);
      EXPECT_EQ(icon.menu.items.size(), 4u);
    } else {
      ASSERT_EQ(reports.keys(), std::vector<std::string>{"menu-bar-setup-error"});
      const auto causes = reports.reports().front().causes;
      EXPECT_NE(std::find(causes.begin(), causes.end(), "tray-icon-from-path"), causes.end())
          << ::testing::PrintToString(causes);
      EXPECT_TRUE(app->tray().ids().empty());
    }
    EXPECT_TRUE(features::ext::sql::ext_sql_get_pool(*app->state<features::ext::sql::Database>()));
  }
}

TEST_F(InitialiseTest, TheDefaultStepsReadTheStoredPreferencesWithTheirDefaults) {
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  InitSteps steps;
  const auto read = [&](auto get) { return runtime::block_on(rt_.executor(), get()); };
  initialise(app);
  const auto store = *app->state<features::usersettings::storage::Storage>();
  EXPECT_TRUE(read([&] { return steps.usersettings_get_show_dock_icon(*app); }));
  EXPECT_TRUE(
      read([&] { return steps.usersettings_get_show_main_window_on_startup_enabled(*app); }));
  EXPECT_TRUE(read([&] { return steps.usersettings_get_popover_auto_show_enabled(*app); }));
  EXPECT_FALSE(read([&] { return steps.usersettings_get_prevent_app_sleep_enabled(*app); }));
  for (auto [key, value] :
       {std::pair{"hide_dock", true}, std::pair{"show_main_window_on_startup_enabled", false},
        std::pair{"enable_popover_auto_show", false},
        std::pair{"prevent_app_sleep_enabled", true}}) {
    ASSERT_TRUE(runtime::block_on(
        rt_.executor(), service::kv_store::kv_store_set(store.table(), std::string(key), value)));
  }
  EXPECT_FALSE(read([&] { return steps.usersettings_get_show_dock_icon(*app); }));
  EXPECT_FALSE(
      read([&] { return steps.usersettings_get_show_main_window_on_startup_enabled(*app); }));
  EXPECT_FALSE(read([&] { return steps.usersettings_get_popover_auto_show_enabled(*app); }));
  EXPECT_TRUE(read([&] { return steps.usersettings_get_prevent_app_sleep_enabled(*app); }));
  // A start-up choice that does not read shows the main window.
  ASSERT_TRUE(runtime::block_on(
      rt_.executor(), service::kv_store::kv_store_set_text(
                          store.table(), "show_main_window_on_startup_enabled", R"("yes")")));
  EXPECT_TRUE(
      read([&] { return steps.usersettings_get_show_main_window_on_startup_enabled(*app); }));
  // The taskbar flag follows the choice; a blank shortcut text does not parse.
  ASSERT_TRUE(steps.taskbar_apply_visibility(*app, false));
  EXPECT_TRUE(app->state<features::dockicon::RuntimeState>()->hidden());
  EXPECT_EQ(steps.parse_global_shortcut("Ctrl+K", "k").value().text, "control+KeyK");
  EXPECT_EQ(steps.parse_global_shortcut(" \t", "k").error().message(), "k");
}

}  // namespace
}  // namespace tw::zodovud::init::testing
