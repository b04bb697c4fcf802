// Second launches end to end: the program runs in this process (the headless shell with the
// single-instance plug-in, the program's page-load and window-event hooks, the real setup hook and
// media-file handler, a private data root), and the built program, started a second time, hands
// its command line over: a context-menu launch its files, any other brings the main window
// forward, with the deep link it may carry.
#include "zodovud/init/app_setup.h"

#include "zodovud/init/app_setup_test_support.h"
#include "zodovud/init/init_steps.h"

#include "features/analytics/report.h"
#include "features/deeplinks/actions.h"
#include "features/deeplinks/handler.h"
#include "features/deeplinks/recorded_links.h"
#include "features/ext/storage/storage.h"
#include "features/ext/storage_publishers/storage.h"
#include "features/ext/storage_variables/storage.h"
#include "features/frontend_events/state.h"
#include "features/mediapresets/preset_rows.h"
#include "features/mediapresets/storage.h"
#include "features/mf/handler.h"
#include "features/mf/per_file_params.h"
#include "features/popover/recording_manager.h"
#include "features/relaunch/handler.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "features/usersettings/storage.h"
#include "lib/hooks.h"
#include "lib/start_config.h"
#include "platform/shell/plugins.h"
#include "platform/shell/shell_testing.h"
#include "service/kv_store/kv_table.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "ui/windows/main_window.h"
#include "ui/windows/window_events.h"
#include "utils/wire/writer.h"
#include "zodovud/config_change/config_change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>

namespace tw::zodovud::init::testing {
namespace {

namespace manifest = features::remote_config_manifest;
namespace mf = features::mf;

// The program's identifier: the second process finds the instance by it.
constexpr char kIdentifier[] = "com.tarnwhistle";

// The program's own steps, without the bootstrap run (it fetches from outside) and with the main
// window left hidden, so that any showing would be the launch's doing.
struct HiddenSteps : InitSteps {
  boost::asio::awaitable<Result<void>> bootstrapper_initialise(shell::App&) override {
    co_return Result<void>();
  }
  boost::asio::awaitable<bool> usersettings_get_show_main_window_on_startup_enabled(
      shell::App&) override {
    co_return false;
  }
};

class ContextMenuLaunchTest : public AppSetupTest {
 protected:
  // `args`: the instance's own command line.
  std::shared_ptr<shell::App> build_instance(std::vector<std::string> args = {}) {
    auto roots = shell::PathResolverRoots::from_environment(kIdentifier);
    roots.resource_dir = tw::testing::source_root();
    shell::Builder b;
    b.options({.args = std::move(args),
               .path_resolver = std::make_shared<shell::PathResolver>(std::move(roots))});
    b.plugin(std::make_unique<shell::SingleInstancePlugin>(
        &handle_second_launch, shell::SingleInstanceOptions{.directory = xdg_.runtime()}));
    b.plugin(std::make_unique<shell::DeepLinkPlugin>());
    b.on_page_load([label = config_.app_windows.main.label()](shell::App& app, shell::Window& w,
                                                              const shell::PageLoadEvent& e) {
      lib::handle_main_page_loaded(label, app, w, e);
    });
    b.on_window_event(&ui::windows::handle_window_event);
    auto app = b.build(shell::testing::test_context(kIdentifier));
    EXPECT_TRUE(app) << app.error().full_text();
    without_remote_translations(**app);
    return *app;
  }
  // What a bootstrap run would have left: the manifest, which maps the file types, and the saved
  // presets.
  void store_manifest_and_presets(const std::shared_ptr<shell::App>& app) {
    const auto store = *app->state<manifest::storage::Storage>();
    ASSERT_TRUE(
        runtime::block_on(rt_.executor(), service::kv_store::kv_store_create_table(store.table())));
    auto parsed = manifest::remote_config_manifest_from_json5(manifest::testing::manifest_text(
        {{"predefined_presets", "{video: {}, image: {}, gif: {}, pdf: {}}"},
         {"presets_options",
          "{video: {sections: []}, image: {sections: []}, gif: {sections: []}, "
          "pdf: {sections: []}}"}}));
    ASSERT_TRUE(parsed) << parsed.error().full_text();
    ASSERT_TRUE(runtime::block_on(
        rt_.executor(), service::kv_store::kv_store_set_text(store.table(), manifest::kManifestKey,
                                                             wire::write_json(*parsed))));
    const auto presets = *app->state<features::mediapresets::Storage>();
    ASSERT_TRUE(runtime::block_on(rt_.executor(),
                                  service::kv_store::kv_store_create_table(presets.table())));
    auto made = runtime::block_on(rt_.executor(),
                                  features::mediapresets::media_presets_store_init(app, presets));
    ASSERT_TRUE(made) << made.error().full_text();
  }
  // The extension store's tables, which a bootstrap run makes, with one extension for documents
  // that takes none of them: a start finds an extension there and ends each job at once.
  void install_document_extension(const std::shared_ptr<shell::App>& app) {
    const auto store = *app->state<features::ext::storage::Storage>();
    for (const auto& table : {store.extensions(), store.remote_state()}) {
      ASSERT_TRUE(
          runtime::block_on(rt_.executor(), service::kv_store::kv_store_create_table(table)));
    }
    ASSERT_TRUE(runtime::block_on(
        rt_.executor(),
        features::ext::storage_publishers::ext_publishers_create_table(store.publishers())));
    ASSERT_TRUE(runtime::block_on(
        rt_.executor(),
        features::ext::storage_variables::ext_variables_create_table(store.variables())));
    features::ext::storage::Extension documents{
        .supported_media_type = features::common::MediaType::pdf,
        .version = 1,
        .name = "test-documents",
        .description = "test",
        .code_js = R"(export default {
  extensionMetadata() {
    return {name: "test-documents", version: 1, description: "test", supportedMediaType: "pdf"};
  },
  extensionVariables() { return {}; },
  checkExtensionSupportsFile() { return false; },
  prepareExecutables() { return {}; },
  prepareStages() { throw new Error("no stage"); },
};
)"};
    auto installed = runtime::block_on(
        rt_.executor(), features::ext::storage::ext_store_upsert_extension(store, documents));
    ASSERT_TRUE(installed) << installed.error().full_text();
  }
  fs::path write_input(const std::string& relative) {
    const fs::path path = xdg_.root() / "inputs" / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "%PDF-1.4 a small document";
    return path;
  }
  // Starts the built program with `args` and waits for it to hand them over and end.
  void start_second(std::vector<std::string> args) {
    args.insert(args.begin(), tw::testing::build_path("src/app/tarnwhistle").string());
    const auto started = std::chrono::steady_clock::now();
    tw::testing::ChildProcess second({.args = std::move(args),
                                      .env = second_environment(),
                                      .stdin_null = true,
                                      .cwd = xdg_.root() / "home"});
    const std::string said = second.rest();
    EXPECT_EQ(second.wait(), 0) << said;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  // The built program names the maker's hosts: should it start in full, its requests for them
  // go to the fixture's loopback server.
  std::vector<std::string> second_environment() const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (xdg_.root() / "home").string(),
                                    "XDG_DATA_HOME=" + (xdg_.root() / "second-data").string(),
                                    "XDG_CONFIG_HOME=" + (xdg_.root() / "config").string(),
                                    "XDG_RUNTIME_DIR=" + xdg_.runtime().string()};
    std::ranges::copy(licences_server_.proxy_environment(), std::back_inserter(env));
    return env;
  }
};

TEST_F(ContextMenuLaunchTest, ASecondProcessHandsItsFilesToTheRunningInstanceAndShowsNothing) {
  features::analytics::ScopedRecordingReports reports;
  auto app = build_instance();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  CloseMediator close_mediator{app};
  runtime::block_on(rt_.executor(), app_initialise(app, std::make_shared<HiddenSteps>()));
  store_manifest_and_presets(app);
  auto main = app->create_window({.label = "main", .visible = false, .focused = false});
  ASSERT_TRUE(main);
  shell::RunningApp running(app);

  const fs::path one = write_input("first folder/one.pdf");
  const fs::path two = write_input("second/two.pdf");
  const auto started = std::chrono::steady_clock::now();
  tw::testing::ChildProcess second(
      {.args = {tw::testing::build_path("src/app/tarnwhistle").string(),
                "--tarnwhistle-fs-context-menu", "compress-here", "--", one.string(), two.string()},
       .env = second_environment(),
       .stdin_null = true,
       .cwd = xdg_.root() / "home"});
  const std::string said = second.rest();
  EXPECT_EQ(second.wait(), 0) << said;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  const auto handler = app->state<mf::Handler>();
  // A file is listed before its parameters are applied (its trace is written between): the
  // launch is handled once both have them.
  ASSERT_TRUE(tw::testing::wait_until([&] {
    const auto files = mf::media_files_handler_get_files(*handler);
    if (files.size() != 2) return false;
    for (const auto& [id, file] : files)
      if (!mf::media_files_settings_params_get(*handler->per_file_params, id)) return false;
    return true;
  })) << reports.keys().size();
  std::set<std::string> paths;
  for (const auto& [id, file] : mf::media_files_handler_get_files(*handler)) {
    paths.insert(file.input_path);
    EXPECT_EQ(file.source, features::common::MediaFileSource(
                               features::common::source::FsContextMenuCompressHere{}));
    const auto params = mf::media_files_settings_params_get(*handler->per_file_params, id);
    ASSERT_TRUE(params) << file.input_path;
    EXPECT_EQ(*params,
              (mf::CurrentFileParams{
                  .output_directory = features::common::OutputFileDirectoryParams::SameAsInput{}}));
  }
  EXPECT_EQ(paths, (std::set<std::string>{one.string(), two.string()}));

  // Nothing of the launch went to the relaunch queue. The main window comes forward only with the
  // failure below: once for its notice and once for its error event; never for the launch itself.
  running.on_main([] {});
  EXPECT_EQ(features::relaunch::relaunch_pending_count(*app->state<features::relaunch::Handler>()),
            0u);
  // Starting the processing goes through the engine's job steps to the installed extensions. No
  // bootstrap run has made the extension store's table on this root, so the start fails there,
  // after the files were added: the trigger and the context-menu handler report that one failure,
  // and nothing else is reported.
  ASSERT_TRUE(tw::testing::wait_until([&] { return reports.reports().size() >= 2; }))
      << reports.keys().size();
  std::multiset<std::string> keys;
  for (const auto& r : reports.reports()) {
    keys.insert(r.key);
    EXPECT_TRUE(!r.causes.empty() && r.causes.back().starts_with("no such table: extensions"))
        << r.key << ": " << (r.causes.empty() ? "" : r.causes.back());
  }
  EXPECT_EQ(keys, (std::multiset<std::string>{"fscontextmenu-compress-here-handle-files-error",
                                              "mf-handler-trigger-error"}));
  ASSERT_TRUE(tw::testing::wait_until([&] {
    running.on_main([] {});
    return main->snapshot().attention_requests >= 2;
  }));
  const auto snapshot = main->snapshot();
  EXPECT_EQ(snapshot.attention_requests, 2);
  EXPECT_TRUE(snapshot.visible);
  std::vector<std::string> shown;
  for (const auto& e : app->emitted())
    if (e.event == "tarnwhistle-rust-errors") shown.push_back(e.payload.at("key"));
  EXPECT_EQ(shown, std::vector<std::string>{"fscontextmenu-compress-here-handle-files-error"});
}

TEST_F(ContextMenuLaunchTest, SecondProcessesBuildTheClosedMainWindowAgainAndHandOnTheirLink) {
  features::analytics::ScopedRecordingReports reports;
  auto app = build_instance();
  // Through the start's own hook, which registers the start's view of the configuration.
  const std::string label = config_.app_windows.main.label();
  auto start = std::make_shared<const lib::StartConfig>(
      lib::StartConfig{.main_window_label = label,
                       .deeplink_scheme = config_.deeplinks.scheme,
                       .app_config = std::make_shared<const TarnwhistleConfig>(config_)});
  ASSERT_TRUE(app_setup_hook({.start_initialise = false})(*app, start));
  CloseMediator close_mediator{app};
  // Closing the last window asks for an exit, which the tray would refuse.
  shell::RunningApp running(app, [](shell::App&, shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
  });
  const auto main_focused = [&] {
    const auto main = app->get_window(label);
    return main && main->snapshot().visible && main->snapshot().focused;
  };
  // With the taskbar button shown, closing the main window destroys it.
  const auto close_main = [&] {
    running.on_main([&] { ASSERT_TRUE(app->get_window(label)->close()); });
    ASSERT_TRUE(tw::testing::wait_until([&] { return !app->get_window(label); }));
  };
  running.on_main([&] { ASSERT_TRUE(ui::windows::show_main_window(*app, true)); });
  close_main();

  start_second({});
  start_second({});
  ASSERT_TRUE(tw::testing::wait_until(main_focused));
  close_main();

  // The link waits for the new window's page, then reaches the gate.
  const auto links = app->state<features::deeplinks::Handler>();
  features::deeplinks::testing::RecordedLinks recorded;
  links->handle_url = recorded.task();
  start_second({"tarnwhistle://x"});
  ASSERT_TRUE(tw::testing::wait_until([&] { return !recorded.urls().empty(); }));
  EXPECT_TRUE(main_focused());
  EXPECT_EQ(recorded.urls(), std::vector<std::string>{"tarnwhistle://x"});
  EXPECT_TRUE(features::deeplinks::deeplinks_pending_entries(*links).empty());
  running.on_main([] {});
  EXPECT_EQ(features::relaunch::relaunch_pending_count(*app->state<features::relaunch::Handler>()),
            0u);
  // The always-on-top preference of a window closed this quickly may find it gone; nothing of the
  // launches' own is reported.
  for (const auto& key : reports.keys())
    EXPECT_TRUE(!key.starts_with("single-instance") && !key.starts_with("deeplinks")) << key;
}

// A file link through the gate, over the program's own media-file handler and saved presets.
TEST_F(ContextMenuLaunchTest, FileLinksAddOrCompressTheirFilesWithTheSavedPresetTheyName) {
  features::analytics::ScopedRecordingReports reports;
  auto app = build_instance();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  CloseMediator close_mediator{app};
  runtime::block_on(rt_.executor(), app_initialise(app, std::make_shared<HiddenSteps>()));
  store_manifest_and_presets(app);
  shell::RunningApp running(app, [](shell::App&, shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
  });
  const auto links = app->state<features::deeplinks::Handler>();
  const auto handler = app->state<mf::Handler>();
  const auto tracked = [&](const fs::path& path) -> std::optional<mf::MediaFile> {
    for (const auto& [id, file] : mf::media_files_handler_get_files(*handler))
      if (file.input_path == path.string()) return file;
    return std::nullopt;
  };
  const auto reported = [&](const std::string& key) {
    std::vector<std::string> found;
    for (const auto& r : reports.reports())
      if (r.key == key) found.push_back(r.causes.empty() ? "" : r.causes.back());
    return found;
  };

  // Added only: nothing starts processing, so the trigger's failure on this root never comes.
  const fs::path one = write_input("add/one.pdf");
  const fs::path two = write_input("add/two.pdf");
  features::deeplinks::deeplinks_handle_urls(
      *links, {"tarnwhistle://desktop/files/add?file_paths=" + one.string() + "|" + two.string()});
  ASSERT_TRUE(tw::testing::wait_until([&] { return tracked(one) && tracked(two); }));
  EXPECT_EQ(tracked(one)->source,
            features::common::MediaFileSource(features::common::source::DeeplinkAddFiles{}));
  EXPECT_FALSE(tracked(one)->has_source_settings_override);
  running.on_main([] {});
  EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();

  // A preset id no saved preset has: one report, and the file goes as the link gave it.
  const fs::path three = write_input("missing/three.pdf");
  features::deeplinks::deeplinks_handle_urls(
      *links,
      {"tarnwhistle://desktop/files/compress?file_paths=" + three.string() + "&preset_id=nope"});
  ASSERT_TRUE(tw::testing::wait_until([&] { return tracked(three).has_value(); }));
  EXPECT_EQ(tracked(three)->source,
            features::common::MediaFileSource(features::common::source::DeeplinkCompressFiles{}));
  EXPECT_FALSE(tracked(three)->has_source_settings_override);
  EXPECT_EQ(reported("deeplinks-preset-id-fallback"),
            std::vector<std::string>{"deeplink-reusable-presets-fallback id=nope reason=missing"});

  // A saved preset: the clip (its extension lower-cased for the look-up) takes its settings and
  // presets; a file of no mapped type goes on as parsed, without a report.
  const auto presets = *app->state<features::mediapresets::Storage>();
  auto items =
      runtime::block_on(rt_.executor(), features::mediapresets::media_presets_get_items(presets));
  ASSERT_TRUE(items && !items->empty());
  const std::string id = items->front().id;
  auto expected =
      runtime::block_on(rt_.executor(), features::mediapresets::media_presets_get_item_presets(
                                            presets, id, features::common::MediaType::pdf));
  ASSERT_TRUE(expected) << expected.error().full_text();
  reports.sink().clear();
  const fs::path clip = write_input("saved/a.PDF");
  const fs::path notes = write_input("saved/notes.txt");
  features::deeplinks::deeplinks_handle_urls(
      *links, {"tarnwhistle://desktop/files/compress?file_paths=" + clip.string() + "|" +
               notes.string() + "&preset_id=" + id});
  ASSERT_TRUE(tw::testing::wait_until([&] { return tracked(clip).has_value(); }));
  EXPECT_TRUE(tracked(clip)->has_source_settings_override);
  EXPECT_EQ(tracked(clip)->presets_global, *expected);
  EXPECT_FALSE(tracked(notes));
  EXPECT_TRUE(reported("deeplinks-preset-id-fallback").empty());
}

TEST_F(ContextMenuLaunchTest, ACompressLinkWithASavedPresetAndNoReadableTypeMappingAddsNothing) {
  features::analytics::ScopedRecordingReports reports;
  auto app = build_instance();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  CloseMediator close_mediator{app};
  runtime::block_on(rt_.executor(), app_initialise(app, std::make_shared<HiddenSteps>()));
  store_manifest_and_presets(app);
  shell::RunningApp running(app, [](shell::App&, shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
  });
  const auto presets = *app->state<features::mediapresets::Storage>();
  auto items =
      runtime::block_on(rt_.executor(), features::mediapresets::media_presets_get_items(presets));
  ASSERT_TRUE(items && !items->empty());
  // The saved preset is found and read; the stored manifest then does not read.
  ASSERT_TRUE(runtime::block_on(
      rt_.executor(),
      service::kv_store::kv_store_set_text(app->state<manifest::storage::Storage>()->table(),
                                           manifest::kManifestKey, "[1")));
  reports.sink().clear();
  // The link fails before any hand-over: nothing is added, and the user sees no notice of a
  // hand-over that never was. The task is awaited.
  const fs::path clip = write_input("unreadable/b.pdf");
  const std::string link = "tarnwhistle://desktop/files/compress?file_paths=" + clip.string() +
                           "&preset_id=" + items->front().id;
  runtime::block_on(rt_.executor(), features::deeplinks::deeplinks_handle_url(
                                        *app->state<features::deeplinks::Handler>(), {link}));
  EXPECT_TRUE(mf::media_files_handler_get_files(*app->state<mf::Handler>()).empty());
  ASSERT_EQ(reports.keys(), std::vector<std::string>{"deeplinks-handle-error"});
  const auto causes = reports.reports().front().causes;
  ASSERT_FALSE(causes.empty());
  EXPECT_TRUE(causes.back().starts_with("url=" + link + " error=kv-store-get-deserialize"))
      << causes.back();
  for (const auto& p : app->state<features::frontend_events::State>()->pending()) {
    if (const auto* t = std::get_if<features::frontend_events::ShowErrorToast>(&p.event)) {
      EXPECT_NE(t->key, "deeplinkCompressFiles");
    }
  }
}

TEST_F(ContextMenuLaunchTest, ALinkTheProgramStartsWithIsHandledDuringStartUpAndLaterOnesAlike) {
  features::analytics::ScopedRecordingReports reports;
  const fs::path clip = write_input("launch/clip.pdf");
  const std::string link = "tarnwhistle://desktop/files/add?file_paths=" + clip.string();
  auto app = build_instance({"tarnwhistle", link});
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  CloseMediator close_mediator{app};
  const auto handler = app->state<mf::Handler>();
  const auto source =
      [&](const fs::path& path) -> std::optional<features::common::MediaFileSource> {
    for (const auto& [id, file] : mf::media_files_handler_get_files(*handler))
      if (file.input_path == path.string()) return file.source;
    return std::nullopt;
  };
  // The launch link is handled while the initialisation task runs, before any page: on this new
  // root no manifest is stored yet, so its hand-over fails, which the user is told once.
  runtime::block_on(rt_.executor(), app_initialise(app, std::make_shared<HiddenSteps>()));
  shell::RunningApp running(app, [](shell::App&, shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
  });
  const auto notices = [&] {
    std::vector<features::frontend_events::ShowErrorToast> found;
    for (const auto& p : app->state<features::frontend_events::State>()->pending())
      if (const auto* t = std::get_if<features::frontend_events::ShowErrorToast>(&p.event))
        found.push_back(*t);
    return found;
  };
  ASSERT_TRUE(tw::testing::wait_until([&] { return !notices().empty(); }));
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices().front().key, "deeplinkAddFiles");
  std::vector<std::string> handle_errors;
  for (const auto& r : reports.reports())
    if (r.key == "deeplinks-handle-error") handle_errors.push_back(r.causes.back());
  ASSERT_EQ(handle_errors.size(), 1u);
  EXPECT_TRUE(handle_errors.front().starts_with("url=" + link + " error="))
      << handle_errors.front();

  // With the manifest there, a link the plug-in announces later is added.
  store_manifest_and_presets(app);
  const fs::path later = write_input("launch/later.pdf");
  app->plugin<shell::DeepLinkPlugin>()->open_urls(
      {"tarnwhistle://desktop/files/add?file_paths=" + later.string()});
  ASSERT_TRUE(tw::testing::wait_until([&] { return source(later).has_value(); }));
  EXPECT_EQ(source(later),
            features::common::MediaFileSource(features::common::source::DeeplinkAddFiles{}));
}

TEST_F(ContextMenuLaunchTest, ACompressLinkWhoseHandOverFailsTellsTheUserAndShowsNoPopover) {
  features::analytics::ScopedRecordingReports reports;
  auto app = build_instance();
  // Registered first, so that the setup hook's own manager gives way to it.
  auto popover = std::make_shared<features::popover::testing::RecordingManager>();
  app->manage(std::shared_ptr<features::popover::Manager>(popover));
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  CloseMediator close_mediator{app};
  runtime::block_on(rt_.executor(), app_initialise(app, std::make_shared<HiddenSteps>()));
  store_manifest_and_presets(app);
  shell::RunningApp running(app, [](shell::App&, shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
  });
  auto enabled = runtime::block_on(
      rt_.executor(),
      features::usersettings::storage::usersettings_set_deeplink_compression_show_popover_enabled(
          *app->state<features::usersettings::storage::Storage>(), true));
  ASSERT_TRUE(enabled) << enabled.error().full_text();
  // The clip is added, but starting its processing fails on this root (no bootstrap run has made
  // the extensions table), and with it the hand-over. The link's task is awaited, so that a
  // pop-over that does not come is seen not to.
  const fs::path clip = write_input("compress/clip.pdf");
  const std::string link = "tarnwhistle://desktop/files/compress?file_paths=" + clip.string();
  runtime::block_on(rt_.executor(), features::deeplinks::deeplinks_handle_url(
                                        *app->state<features::deeplinks::Handler>(), {link}));
  std::vector<std::string> handle_errors;
  for (const auto& r : reports.reports())
    if (r.key == "deeplinks-handle-error") handle_errors.push_back(r.causes.back());
  ASSERT_EQ(handle_errors.size(), 1u);
  EXPECT_TRUE(handle_errors.front().starts_with("url=" + link + " error=handle-new-files"))
      << handle_errors.front();
  std::vector<std::string> notices;
  for (const auto& p : app->state<features::frontend_events::State>()->pending())
    if (const auto* t = std::get_if<features::frontend_events::ShowErrorToast>(&p.event))
      notices.push_back(t->key);
  // The failed start puts its own notice up too; the link's comes once.
  EXPECT_EQ(std::ranges::count(notices, std::string("deeplinkCompressFiles")), 1)
      << ::testing::PrintToString(notices);
  EXPECT_EQ(
      std::ranges::count(popover->calls(), features::popover::testing::ManagerCall(
                                               features::popover::testing::ShowAfterFilesAdded{})),
      0);
}

// With the pop-over setting on, a compress link shows the pop-over once the hand-over took one of
// its files, new or tracked already; a link none of whose files is taken shows nothing. Each
// link's task is awaited, so that a pop-over that does not come is seen not to.
TEST_F(ContextMenuLaunchTest, ACompressLinkShowsThePopoverOnlyWhenTheHandOverTookAFile) {
  features::analytics::ScopedRecordingReports reports;
  auto app = build_instance();
  auto popover = std::make_shared<features::popover::testing::RecordingManager>();
  app->manage(std::shared_ptr<features::popover::Manager>(popover));
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  CloseMediator close_mediator{app};
  runtime::block_on(rt_.executor(), app_initialise(app, std::make_shared<HiddenSteps>()));
  store_manifest_and_presets(app);
  install_document_extension(app);
  shell::RunningApp running(app, [](shell::App&, shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
  });
  auto enabled = runtime::block_on(
      rt_.executor(),
      features::usersettings::storage::usersettings_set_deeplink_compression_show_popover_enabled(
          *app->state<features::usersettings::storage::Storage>(), true));
  ASSERT_TRUE(enabled) << enabled.error().full_text();
  const auto links = app->state<features::deeplinks::Handler>();
  const auto open = [&](const std::string& link) {
    runtime::block_on(rt_.executor(), features::deeplinks::deeplinks_handle_url(*links, {link}));
  };
  const auto shown = [&] {
    return std::ranges::count(
        popover->calls(),
        features::popover::testing::ManagerCall(features::popover::testing::ShowAfterFilesAdded{}));
  };
  const std::string compress = "tarnwhistle://desktop/files/compress?file_paths=";

  // Of no type the program handles, and not there at all: the hand-over takes neither.
  const fs::path notes = write_input("none/notes.txt");
  open(compress + notes.string() + "|" + (xdg_.root() / "inputs" / "gone.pdf").string());
  EXPECT_EQ(shown(), 0);

  // A file the list holds already, handed over again by the link.
  const fs::path clip = write_input("tracked/clip.pdf");
  open("tarnwhistle://desktop/files/add?file_paths=" + clip.string());
  EXPECT_EQ(shown(), 0);
  open(compress + clip.string());
  EXPECT_EQ(shown(), 1);

  // A new file.
  const fs::path fresh = write_input("new/fresh.pdf");
  open(compress + fresh.string());
  EXPECT_EQ(shown(), 2);
  for (const auto& r : reports.reports())
    EXPECT_FALSE(r.key.starts_with("deeplinks"))
        << r.key << ": " << ::testing::PrintToString(r.causes);
}

}  // namespace
}  // namespace tw::zodovud::init::testing
