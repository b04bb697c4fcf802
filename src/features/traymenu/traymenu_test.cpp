// The tray icon and its menu on a running headless shell: the built-in configuration, the
// shipped English texts, the shipped icon image in a resource folder of the test's own, a real
// settings store, a recording pop-over manager, and the exit protocol with the terminate veto
// over scripted work and dialogs.
#include "features/traymenu/initialiser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "features/analytics/report.h"
#include "features/dockicon/runtime_state.h"
#include "features/frontend_events/frontend_events_testing.h"
#include "features/frontend_events/rust_error_event.h"
#include "features/l10n/localiser.h"
#include "features/l10n/test_bundle.h"
#include "features/popover/recording_manager.h"
#include "features/terminateveto/exit_protocol.h"
#include "features/terminateveto/veto_test_support.h"
#include "features/usersettings/dock_icon.h"
#include "features/usersettings/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/shell/path_resolver.h"
#include "platform/shell/shell_testing.h"
#include "service/kv_store/kv_database.h"
#include "support/test_paths.h"
#include "support/wait_until.h"
#include "ui/appearance/appearance_test_support.h"
#include "zodovud/config/config.h"

namespace tw::features::traymenu {
namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;
namespace dialogs = platform::dialogs;
using popover::PopoverShowReason;
using popover::PopoverVisibilityAction;
using popover::testing::ManagerCall;
using popover::testing::UpdateAtCursor;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tw::testing::wait_until;
using zodovud::config_change::ConfigChange;
using zodovud::config_change::Mediator;

// Holds the four titles and the tooltip, each different from the English text, so that a text left
// over from the first build shows up in a comparison.
const l10n::TestBundle::Texts kGerman = {
    {"common_app_name_short", "Tarnwhistle (de)"},
    {"tray_menu_item_quit_title", "Beenden"},
    {"tray_menu_item_show_main_window_title", "Hauptfenster"},
    {"app_menu_item_settings_title", "Einstellungen"},
    {"tray_menu_item_toggle_app_icon_title", "Taskleiste"},
};

// Stream buffer iterators read unformatted, so bytes that look like white space are kept. A file
// that cannot be opened gives an empty vector.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One application per test, with its loop already running but no tray icon yet: a test calls
// `setup()` itself and may change the configuration or the image file before that. The fakes are
// members, so a test can script them beforehand and read them afterwards.
class TrayMenuTest : public ::testing::Test {
 protected:
  // The order matters: the run time is registered before the application is built, and the state
  // is registered before the loop starts and before any `setup()` looks it up.
  TrayMenuTest() {
    shell::reset_async_runtime_for_tests();
    shell::set_async_runtime(rt_);
    // The tests delete and overwrite the icon, so they work on a copy and leave the shipped file
    // alone.
    fs::create_directories(icon_path().parent_path());
    fs::copy_file(shipped_icon(), icon_path());

    shell::BuildOptions options;
    options.dialogs = dialogs_;
    options.path_resolver = std::make_shared<shell::PathResolver>(
        shell::PathResolverRoots{.identifier = "com.tarnwhistle.test", .resource_dir = resources_});
    app_ = *shell::Builder().options(options).build(shell::testing::test_context());
    // Registered as const because `tray_menu_build` asks for that type. It is the same object as
    // `config_`, so a change made through the member before `setup()` is seen by the build.
    app_->manage(std::shared_ptr<const zodovud::config::TarnwhistleConfig>(config_));
    app_->manage(localiser_);
    // English sits in the fallback slot, so the texts are English until a test installs an active
    // bundle with `speak()`.
    l10n::l10n_set_bundle_slot(localiser_->runtime()->fallback_bundle,
                               ui::appearance::testing::shipped_english_bundle());
    // Registered under the base type, which is the one the build looks up; under the recording
    // type it would not be found.
    app_->manage<popover::Manager>(manager_);
    app_->manage(std::make_shared<dockicon::RuntimeState>());
    app_->manage(std::make_shared<usersettings::storage::Storage>(settings_.store));

    auto [tx, rx] = make_channel<terminateveto::ExitRequest>(terminateveto::kExitRequestCapacity);
    auto veto = terminateveto::terminate_veto_handler_new(
        app_, tx,
        {.media_files = work_, .frontend_events = attention_, .main_window_label = "main"});
    EXPECT_TRUE(veto);
    app_->manage(std::make_shared<terminateveto::Handler>(*veto));
    runtime::spawn_reported(rt_.executor(),
                            terminateveto::terminate_veto_loop(*veto, std::move(rx)),
                            "tray-test-veto-loop");
    // The callback holds the flag itself and not the fixture. Once the flag is false the callback
    // does nothing, and an exit goes ahead without the veto.
    running_.emplace(app_, [exits = exits_](shell::App& app, shell::RunEvent& event) {
      if (exits->load()) terminateveto::handle_exit_requested(app, event);
    });
  }
  ~TrayMenuTest() override {
    // The forced exit of the loop's end still reaches the veto, whose tasks need the run time
    // until it has joined them.
    // The loop's own forced exit at the end must not reach the veto: its quit would be queued
    // for a main thread that is gone, and keep the application alive.
    exits_->store(false);
    running_.reset();
    app_.reset();
    // The settings reads completed on the run time: their database goes first.
    (void)settings_.run(service::kv_store::kv_store_close(settings_.db));
    // Ending the run time here, and not with the members, stops its threads while the fakes their
    // tasks may use still exist. `rt_` refers into the holder and must not be used after this.
    rt_holder_.reset();
    shell::reset_async_runtime_for_tests();
  }

  static fs::path shipped_icon() { return tw::testing::source_path(kTrayIconResource); }
  fs::path icon_path() const { return resources_ / kTrayIconResource; }

  // Blocks the calling thread until the build is done. With the loop running the build goes to the
  // main thread, so a call from that thread would wait for itself.
  Result<void> setup() { return runtime::block_on(rt_.executor(), tray_menu_setup(app_)); }
  // Drains first, so that work posted earlier shows in the snapshot. A missing icon is recorded as
  // a failure and gives an empty snapshot, which lets the caller's checks go on without reading a
  // missing value.
  shell::TrayIconSnapshot icon() {
    running_->drain();
    auto snapshot = app_->tray().snapshot("main");
    EXPECT_TRUE(snapshot);
    return snapshot.value_or(shell::TrayIconSnapshot{});
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    // The temporary snapshot lives through the loop, because binding a reference to its member
    // extends the life of the whole object.
    for (const auto& item : icon().menu.items)
      out.push_back(item.title);
    return out;
  }
  // After the drain an action done directly in the handler has taken place. One that is spawned,
  // such as the taskbar toggle, still needs a `wait_until`.
  void choose(const std::string& item) {
    app_->tray().choose_menu_item("main", item);
    running_->drain();
  }
  // Counts from the start of the application: events are never cleared, so a second toggle gives
  // two entries, in the order they were emitted.
  std::vector<shell::EmittedEvent> dock_changes() {
    std::vector<shell::EmittedEvent> found;
    for (auto& e : app_->emitted())
      if (e.event == usersettings::kDockIconChangedEvent) found.push_back(e);
    return found;
  }

  // Declared first because `resources_` lies under its temporary root, and so destroyed last.
  usersettings::testing::SettingsFixture settings_;
  fs::path resources_ = settings_.xdg.root() / "app";
  std::optional<runtime::Runtime> rt_holder_{std::in_place,
                                             runtime::RuntimeOptions{.worker_threads = 2}};
  // Must stay below the holder, since it is bound to the holder's value during construction.
  runtime::Runtime& rt_ = *rt_holder_;
  analytics::ScopedRecordingReports reports_;
  frontend_events::ScopedRecordingRustErrors rust_errors_;
  std::shared_ptr<dialogs::ScriptedDialogs> dialogs_ = std::make_shared<dialogs::ScriptedDialogs>();
  std::shared_ptr<terminateveto::testing::ActionLog> log_ =
      std::make_shared<terminateveto::testing::ActionLog>();
  std::shared_ptr<terminateveto::testing::ScriptedWork> work_ =
      std::make_shared<terminateveto::testing::ScriptedWork>(log_);
  std::shared_ptr<frontend_events::FakeFrontendEvents> attention_ =
      std::make_shared<frontend_events::FakeFrontendEvents>();
  std::shared_ptr<popover::testing::RecordingManager> manager_ =
      std::make_shared<popover::testing::RecordingManager>();
  std::shared_ptr<l10n::Localiser> localiser_ = std::make_shared<l10n::Localiser>();
  std::shared_ptr<zodovud::config::TarnwhistleConfig> config_ =
      std::make_shared<zodovud::config::TarnwhistleConfig>(*zodovud::config::read_app_config());
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<std::atomic<bool>> exits_ = std::make_shared<std::atomic<bool>>(true);
  std::optional<shell::RunningApp> running_;
};

TEST_F(TrayMenuTest, TheFirstBuildMakesOneIconWithTheShortNameTheImageAndTheFourItems) {
  ASSERT_TRUE(setup());
  EXPECT_THAT(app_->tray().ids(), ElementsAre("main"));
  const auto built = icon();
  EXPECT_EQ(built.tooltip, "Tarnwhistle");
  // The size of the shipped picture; a picture of another size needs other numbers here.
  EXPECT_EQ(built.image.width, 32u);
  EXPECT_EQ(built.image.height, 32u);
  // `bytes` holds the file as stored, not decoded pixels, so it can be compared with the shipped
  // file directly.
  EXPECT_EQ(built.image.bytes, file_bytes(shipped_icon()));
  EXPECT_FALSE(built.menu_on_left_click);
  EXPECT_FALSE(built.menu_open);
  struct Expected {
    const char* id;
    const char* title;
    std::optional<std::string> accelerator;
  };
  // In the order of the list in `build_menu`. An item without accelerator is `nullopt`, be it for
  // want of a keyboard text or because the text does not parse.
  const Expected expected[] = {
      {"quit", "Quit Tarnwhistle", "control+KeyQ"},
      {"show_main_window", "Show Tarnwhistle", std::nullopt},
      {"settings", "Settings", "control+Comma"},
      {"dock_visibility", "Show or hide the taskbar button", "shift+control+KeyD"},
  };
  // Fatal, because the loop below indexes `expected` by the position in the built menu and would
  // run past its end with a fifth item.
  ASSERT_EQ(built.menu.items.size(), std::size(expected));
  for (std::size_t i = 0; i < built.menu.items.size(); ++i) {
    const auto& item = built.menu.items[i];
    SCOPED_TRACE(item.id);
    EXPECT_EQ(item.id, expected[i].id);
    EXPECT_EQ(item.title, expected[i].title);
    EXPECT_TRUE(item.enabled);
    EXPECT_EQ(item.accelerator ? std::optional(item.accelerator->text) : std::nullopt,
              expected[i].accelerator);
  }
  // A right press opens the menu; no left click does.
  app_->tray().raise_icon_event("main", {.kind = shell::TrayIconEventKind::kClick,
                                         .button = shell::MouseButton::kLeft,
                                         .button_state = shell::MouseButtonState::kDown});
  EXPECT_FALSE(icon().menu_open);
  app_->tray().raise_icon_event("main", {.kind = shell::TrayIconEventKind::kClick,
                                         .button = shell::MouseButton::kRight,
                                         .button_state = shell::MouseButtonState::kDown});
  EXPECT_TRUE(icon().menu_open);
  EXPECT_THAT(reports_.keys(), IsEmpty());
}

TEST_F(TrayMenuTest, AnAcceleratorThatDoesNotParseLeavesAWorkingItemWithoutOneAndNoReport) {
  // The registered configuration, changed before anything reads it.
  config_->menu.items.settings.keyboard = "CmdOrCtrl+Q+W";
  // Both ways to an item without accelerator are covered: a text that is refused for the settings,
  // and no text at all for quit.
  config_->menu.items.quit.keyboard = std::nullopt;
  ASSERT_TRUE(setup());
  const auto items = icon().menu.items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].accelerator, std::nullopt);
  EXPECT_EQ(items[2].accelerator, std::nullopt);
  // The neighbour keeps its own accelerator: one refused text costs only its own item.
  EXPECT_EQ(items[3].accelerator->text, "shift+control+KeyD");
  // The item works all the same: the settings open at their general page.
  choose("settings");
  // The window does not have to exist when the handler returns, so the test polls and drains the
  // loop in each round.
  ASSERT_TRUE(wait_until([&] {
    running_->drain();
    return app_->get_window("settings").has_value();
  }));
  const auto settings = app_->get_window("settings")->snapshot();
  EXPECT_EQ(settings.url, "/settings/general");
  EXPECT_TRUE(settings.visible);
  EXPECT_THAT(reports_.keys(), IsEmpty());
}

TEST_F(TrayMenuTest, WithoutAReadablePngTheFirstBuildFailsAndLeavesNoIcon) {
  struct Row {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    std::vector<std::string> chain_head;
  };
  const Row rows[] = {
      {"missing", std::nullopt, {"tray-icon-from-path"}},
      {"text", "not a picture\n", {"tray-icon-from-path"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts without a file, whatever the constructor or the row before left. For a file
    // that is already gone, as in the second row, this returns false and does not throw.
    fs::remove(icon_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // build reads it.
    if (row.file) std::ofstream(icon_path()) << *row.file;
    auto r = setup();
    ASSERT_FALSE(r);
    // The front of the chain is the context added last, here the one from `icon_image`.
    EXPECT_EQ(r.error().chain().front(), row.chain_head.front());
    // The image is read before the icon is built, so a failure leaves nothing behind, and the next
    // row takes the path of a first build again.
    EXPECT_THAT(app_->tray().ids(), IsEmpty());
  }
  // Without a resource folder the path itself cannot be had.
  exits_->store(false);
  // The flag is cleared before this for the same reason as in the destructor: the old loop's last
  // exit must not reach the veto.
  running_.reset();
  shell::BuildOptions options;
  options.path_resolver = std::make_shared<shell::PathResolver>(
      shell::PathResolverRoots{.identifier = "com.tarnwhistle.test"});
  // A second application on the same run time. The configuration and the localiser are enough,
  // because the build fails at the image path before it asks for the pop-over manager.
  app_ = *shell::Builder().options(options).build(shell::testing::test_context());
  app_->manage(std::shared_ptr<const zodovud::config::TarnwhistleConfig>(config_));
  app_->manage(localiser_);
  // No callback this time, so nothing holds back the exit when the destructor ends the loop.
  running_.emplace(app_);
  auto r = setup();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "tray-icon-path");
  EXPECT_THAT(app_->tray().ids(), IsEmpty());
}

TEST_F(TrayMenuTest, QuitWithNothingProcessedEndsTheProgramWithItsOwnCode) {
  ASSERT_TRUE(setup());
  // Raised directly and not through `choose()`, whose drain expects a loop that goes on; this
  // click ends it.
  app_->tray().choose_menu_item("main", "quit");
  // The menu asks for an exit with 0, yet another code comes out, which shows that the request
  // took the way through the veto. `std::get` throws if the loop ended with something other than a
  // code.
  EXPECT_EQ(std::get<int>(running_->wait()), 2147483646);
  EXPECT_THAT(dialogs_->asked(), IsEmpty());
}

TEST_F(TrayMenuTest, QuitWhileAJobRunsAsksFirstAndCancelKeepsTheJob) {
  ASSERT_TRUE(setup());
  work_->busy = true;
  // Scripted before the click, because the question is asked while this thread is already going
  // on.
  dialogs_->answer_message(dialogs::MessageAnswer::kCancel);
  app_->tray().choose_menu_item("main", "quit");
  ASSERT_TRUE(wait_until([&] { return dialogs_->asked().size() == 1; }));
  // Kept in a variable because `asked` below points into the list.
  const auto all_asked = dialogs_->asked();
  const auto* asked = std::get_if<dialogs::MessageOptions>(&all_asked[0]);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->buttons, dialogs::MessageButtons::kConfirmCancel);
  // The flag falls when the dialog is over. Without this wait the checks below could pass merely
  // because the answer had not been dealt with yet.
  ASSERT_TRUE(wait_until([&] {
    auto h = app_->state<terminateveto::Handler>();
    return !h->dialog_open->load();
  }));
  running_->drain();
  EXPECT_FALSE(running_->finished());
  EXPECT_THAT(work_->reasons(), IsEmpty());
  // In this fixture only `ScriptedWork` writes to the log, so an empty log again means that no
  // cancel was begun.
  EXPECT_THAT(log_->lines(), IsEmpty());
}

TEST_F(TrayMenuTest, TheOtherItemsDoTheirActionsAndReportTheirFailures) {
  ASSERT_TRUE(setup());
  // The main window is built when missing, then shown and focused.
  choose("show_main_window");
  auto main = app_->get_window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->snapshot().visible);
  EXPECT_TRUE(main->snapshot().focused);
  // Hidden first, so that a show that is refused can be told from one that worked.
  ASSERT_TRUE(main->hide());
  {
    // The block limits the refusal to this one choice; the items chosen later run without it.
    shell::ScopedWindowOperationFailure refused(*app_, shell::WindowOperation::kShow, "main",
                                                "show refused");
    choose("show_main_window");
  }
  EXPECT_THAT(reports_.keys(), ElementsAre("menu-show-main-window-error"));
  EXPECT_FALSE(main->snapshot().visible);

  // Twice the taskbar item: the buttons back where they were, each change announced.
  reports_.sink().clear();
  choose("dock_visibility");
  // The toggle is spawned, so the event it emits serves as the sign that it has got that far.
  ASSERT_TRUE(wait_until([&] { return dock_changes().size() == 1; }));
  // The three records differ in sense: the window flag and the stored setting say "hidden", while
  // the event says "enabled". Hiding therefore gives true, "true" and false; showing gives false,
  // "false" and true.
  EXPECT_TRUE(main->snapshot().skip_taskbar);
  EXPECT_EQ(settings_.text(usersettings::kHideDockKey), "true");
  choose("dock_visibility");
  ASSERT_TRUE(wait_until([&] { return dock_changes().size() == 2; }));
  EXPECT_FALSE(main->snapshot().skip_taskbar);
  EXPECT_EQ(settings_.text(usersettings::kHideDockKey), "false");
  EXPECT_EQ(dock_changes()[0].payload, (nlohmann::json{{"enabled", false}}));
  EXPECT_EQ(dock_changes()[1].payload, (nlohmann::json{{"enabled", true}}));
  EXPECT_THAT(rust_errors_.events(), IsEmpty());
  {
    // Only the announcement is refused. The failure must reach the front end's error events, and
    // the count of reports further down shows that it did not go to analytics as well.
    shell::ScopedEmitFailure refused(*app_, "emit refused", usersettings::kDockIconChangedEvent);
    choose("dock_visibility");
    ASSERT_TRUE(wait_until([&] { return !rust_errors_.events().empty(); }));
  }
  EXPECT_THAT(rust_errors_.events(),
              ElementsAre(frontend_events::RustFrontendError{
                  "dock-icon-visibility-update-error",
                  "Failed to update the Dock icon visibility. dock-icon-visibility-emit-changed"}));

  choose("x");
  const auto reports = reports_.reports();
  // The sink was cleared before the taskbar steps, so a single report means that only the unknown
  // id was reported.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].key, "unknown-menu-item-warning");
  EXPECT_THAT(reports[0].causes, ElementsAre("menu_item_id = x"));
}

TEST_F(TrayMenuTest, OnlyALeftClickSeenOnItsReleaseTogglesThePopover) {
  using K = shell::TrayIconEventKind;
  using B = shell::MouseButton;
  using S = shell::MouseButtonState;
  ASSERT_TRUE(setup());
  const UpdateAtCursor toggle{PopoverVisibilityAction::Toggle, PopoverShowReason::User};
  struct Row {
    const char* name;
    shell::TrayIconEvent event;
    // Every call recorded so far, not just this row's, as the manager is never cleared. The first
    // two rows add one toggle each; a row that must do nothing repeats the two.
    std::vector<ManagerCall> calls;
  };
  // The first event carries a position and the second none, yet both give the same call: the
  // handler passes no coordinates on.
  const Row rows[] = {
      {"left release", {K::kClick, B::kLeft, S::kUp, {10, 20}}, {toggle}},
      {"a second left release", {K::kClick, B::kLeft, S::kUp}, {toggle, toggle}},
      {"left press", {K::kClick, B::kLeft, S::kDown}, {toggle, toggle}},
      {"right release", {K::kClick, B::kRight, S::kUp}, {toggle, toggle}},
      {"middle release", {K::kClick, B::kMiddle, S::kUp}, {toggle, toggle}},
      {"left double click", {K::kDoubleClick, B::kLeft, S::kUp}, {toggle, toggle}},
      {"enter", {K::kEnter, B::kLeft, S::kUp}, {toggle, toggle}},
      {"move", {K::kMove, B::kLeft, S::kUp}, {toggle, toggle}},
      {"leave", {K::kLeave, B::kLeft, S::kUp}, {toggle, toggle}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    app_->tray().raise_icon_event("main", row.event);
    running_->drain();
    EXPECT_EQ(manager_->calls(), row.calls);
  }
  // The right release in the table has not opened the menu either; that takes the press.
  EXPECT_FALSE(icon().menu_open);
}

// The refresh task subscribed to the real mediator.
class TrayMenuRefreshTest : public TrayMenuTest {
 protected:
  TrayMenuRefreshTest() {
    // The icon is built before the task subscribes, so each rebuild by the task takes the updating
    // branch and not the first build.
    EXPECT_TRUE(setup());
    auto [tx, rx] =
        make_channel<ConfigChange>(zodovud::config_change::kConfigChangeChannelCapacity);
    config_change_mediator_subscribe(mediator_, std::move(tx));
    // `app_` turns into a weak pointer on the way in, so the task does not keep the application
    // alive after the fixture lets go of it.
    runtime::spawn_reported(rt_.executor(), run(app_, std::move(rx), ended_),
                            "tray-test-refresh-task");
  }
  // Closing the mediator closes the task's channel, which ends its loop. The wait belongs here,
  // while the base fixture is still whole: its destructor takes away the application and the run
  // time that the task uses.
  ~TrayMenuRefreshTest() override {
    config_change_mediator_close(mediator_);
    EXPECT_TRUE(wait_until([&] { return ended_->load(); }));
  }
  // Static, with its parameters by value, so that the coroutine keeps what it needs in its own
  // frame and never touches the fixture. The flag is set only once the refresh has returned.
  static boost::asio::awaitable<void> run(std::weak_ptr<shell::App> app,
                                          Receiver<ConfigChange> receiver,
                                          std::shared_ptr<std::atomic<bool>> ended) {
    co_await tray_menu_refresh_on_language_change(std::move(app), std::move(receiver));
    ended->store(true);
  }
  // Changes the texts but sends no notice; the menu keeps its old titles until `notify()` follows.
  void speak(const l10n::TestBundle::Texts& texts) {
    l10n::use_active_bundle(*localiser_, std::make_shared<l10n::TestBundle>(texts));
  }
  void notify(ConfigChange change) { config_change_mediator_notify(mediator_, change); }

  // Can use the run time here, since the members of the base are constructed before those of this
  // class.
  Mediator mediator_{rt_.executor()};
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(TrayMenuRefreshTest, ALocalisationNoticeRebuildsTheTextsAndKeepsTheIcon) {
  const auto before = icon();
  speak(kGerman);
  notify(ConfigChange::LocaleChanged);
  ASSERT_TRUE(wait_until([&] { return icon().tooltip == "Tarnwhistle (de)"; }));
  // The tooltip is set before the menu, so seeing it does not yet prove the new titles; `titles()`
  // drains the loop again before it reads them.
  EXPECT_THAT(titles(), ElementsAre("Beenden", "Hauptfenster", "Einstellungen", "Taskleiste"));
  EXPECT_THAT(app_->tray().ids(), ElementsAre("main"));
  EXPECT_EQ(icon().image, before.image);
  EXPECT_EQ(icon().menu.items[0].accelerator, before.menu.items[0].accelerator);
  // The handlers of the first build: a click reaches the same manager.
  app_->tray().raise_icon_event("main", {.kind = shell::TrayIconEventKind::kClick,
                                         .button = shell::MouseButton::kLeft,
                                         .button_state = shell::MouseButtonState::kUp});
  running_->drain();
  // One call, not two: the rebuild neither lost the first handler nor added a second.
  EXPECT_EQ(manager_->calls().size(), 1u);

  auto texts = kGerman;
  // Only this title differs from the round before, so its arrival can come from the second notice
  // alone.
  texts["tray_menu_item_quit_title"] = "Schliessen";
  speak(texts);
  notify(ConfigChange::TranslationsUpdated);
  ASSERT_TRUE(wait_until([&] { return titles().front() == "Schliessen"; }));
  EXPECT_THAT(reports_.keys(), IsEmpty());
}

TEST_F(TrayMenuRefreshTest, ARemoteConfigurationNoticeChangesNothing) {
  // The German texts are in place without a notice, so a rebuild that should not happen would show
  // in the titles.
  speak(kGerman);
  // A channel of the test's own, so that the notices come in the order sent; once the last send
  // is taken, every notice two before it has been handled.
  auto [tx, rx] = make_channel<ConfigChange>(zodovud::config_change::kConfigChangeChannelCapacity);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  runtime::spawn_reported(rt_.executor(), run(app_, std::move(rx), ended),
                          "tray-test-own-refresh-task");
  // The four kinds to be ignored come first; the two repeats at the end serve only to push them
  // through the channel.
  for (auto change :
       {ConfigChange::RemoteConfigManifestInitialised, ConfigChange::DependenciesChanged,
        ConfigChange::PredefinedPresetsChanged, ConfigChange::MediaTypesMappingChanged,
        ConfigChange::RemoteConfigManifestInitialised,
        ConfigChange::RemoteConfigManifestInitialised})
    ASSERT_TRUE(tx.send(change));
  EXPECT_EQ(icon().tooltip, "Tarnwhistle");
  EXPECT_EQ(titles().front(), "Quit Tarnwhistle");
  // Assigning an empty sender drops the last one and so closes the channel. The task then ends and
  // is waited for before the fixture goes.
  tx = {};
  EXPECT_TRUE(wait_until([&] { return ended->load(); }));
}

TEST_F(TrayMenuRefreshTest, AFailedRebuildIsReportedTheIconKeepsItsMenuAndTheNextNoticeWorks) {
  speak(kGerman);
  // The refusal stays in force until it is lifted with `nullopt` further down.
  app_->tray().fail_call(shell::TrayCall::kSetMenu, "menu refused");
  notify(ConfigChange::LocaleChanged);
  ASSERT_TRUE(wait_until([&] { return !reports_.keys().empty(); }));
  const auto reports = reports_.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].key, "tray-menu-refresh-after-language-change-error");
  // Outermost first: the step that failed, then the tray's own message. The key of the report is
  // not part of the causes.
  EXPECT_THAT(reports[0].causes, ElementsAre("tray-set-menu", "menu refused"));
  // The refused call left the old menu in place, although the German texts were already active.
  EXPECT_EQ(titles().front(), "Quit Tarnwhistle");

  app_->tray().fail_call(shell::TrayCall::kSetMenu, std::nullopt);
  // The German bundle is still active, so a notice is enough. That it is answered shows that the
  // failure did not end the task.
  notify(ConfigChange::TranslationsUpdated);
  ASSERT_TRUE(wait_until([&] { return titles().front() == "Beenden"; }));
}

}  // namespace
}  // namespace tw::features::traymenu
