// A context-menu launch end to end: the program runs in this process (the headless shell with the
// single-instance plug-in, the real setup hook and media-file handler, a private data root), and
// the built program, started a second time with the context menu's switch, hands its files over.
#include "zodovud/init/app_setup.h"

#include "zodovud/init/app_setup_test_support.h"
#include "zodovud/init/init_steps.h"

#include "features/analytics/report.h"
#include "features/mediapresets/storage.h"
#include "features/mf/handler.h"
#include "features/mf/per_file_params.h"
#include "features/relaunch/handler.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "platform/shell/plugins.h"
#include "platform/shell/shell_testing.h"
#include "service/kv_store/kv_table.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "utils/wire/writer.h"
#include "zodovud/config_change/config_change.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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
  std::shared_ptr<shell::App> build_instance() {
    auto roots = shell::PathResolverRoots::from_environment(kIdentifier);
    roots.resource_dir = tw::testing::source_root();
    shell::Builder b;
    b.options({.path_resolver = std::make_shared<shell::PathResolver>(std::move(roots))});
    b.plugin(std::make_unique<shell::SingleInstancePlugin>(
        &handle_second_launch, shell::SingleInstanceOptions{.directory = xdg_.runtime()}));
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
  fs::path write_input(const std::string& relative) {
    const fs::path path = xdg_.root() / "inputs" / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "%PDF-1.4 a small document";
    return path;
  }
  std::vector<std::string> second_environment() const {
    return {"PATH=/usr/bin:/bin", "HOME=" + (xdg_.root() / "home").string(),
            "XDG_DATA_HOME=" + (xdg_.root() / "second-data").string(),
            "XDG_CONFIG_HOME=" + (xdg_.root() / "config").string(),
            "XDG_RUNTIME_DIR=" + xdg_.runtime().string()};
  }
};

TEST_F(ContextMenuLaunchTest, ASecondProcessHandsItsFilesToTheRunningInstanceAndShowsNothing) {
  features::analytics::ScopedRecordingReports reports;
  auto app = build_instance();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  // The listeners the hook and the presets' start-up leave waiting reach the mediator through
  // their own stores: they go with the application only once it lets them go.
  struct CloseMediator {
    std::shared_ptr<shell::App> app;
    ~CloseMediator() {
      zodovud::config_change::config_change_mediator_close(
          *app->state<zodovud::config_change::Mediator>());
    }
  } close_mediator{app};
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

}  // namespace
}  // namespace tw::zodovud::init::testing
