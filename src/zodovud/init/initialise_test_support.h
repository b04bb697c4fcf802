// Test support for the initialisation task: `FakeSteps` records every call from the taskbar step
// on (a name it is told fails, fails), and `InitialiseTest` runs the task with them on the real
// hook's registry and stores over a temporary data root.
#pragma once

#include "zodovud/init/app_setup_test_support.h"
#include "zodovud/init/init_steps.h"

#include "features/analytics/media_events.h"
#include "features/analytics/report.h"
#include "features/deeplinks/handler.h"
#include "features/deeplinks/recorded_links.h"
#include "features/dockicon/runtime_state.h"
#include "features/dragndrop/windows/drag_threads.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/sql/database.h"
#include "features/fscontextmenu/handler.h"
#include "features/mediaclipboard/auto_compression.h"
#include "features/mediaclipboard/handler.h"
#include "features/mf/handler.h"
#include "features/popover/recording_manager.h"
#include "features/popover/windows/manager.h"
#include "features/usersettings/dock_icon.h"
#include "features/usersettings/global_shortcuts.h"
#include "features/usersettings/storage.h"
#include "platform/credentials/credential_store.h"
#include "platform/dragdrop/desktop.h"
#include "platform/power/power_requests.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/tray.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "support/wait_until.h"
#include "utils/panic_hook.h"
#include "zodovud/init/setup_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tw::zodovud::init::testing {

namespace asio = boost::asio;
using features::analytics::ScopedRecordingReports;
using ::testing::HasSubstr;

// Records each call by name; a name in `failing` fails (a post by its count: "post#1", "post#2").
// The posted closures are held until the test runs them, as a busy main thread would.
class FakeSteps : public InitSteps {
 public:
  // Matched against the full recorded text, so a shortcut needs its number, as in
  // "update_global_shortcut 1". Names that are only recorded, such as the preference getters, have
  // no effect here. Fill it before the run: it is not guarded for writing.
  std::set<std::string> failing;
  bool show_main_window = true;
  bool popover_auto_show = true;
  // Keep an entry for each shortcut the task asks for: the getter uses at(), which throws on a
  // missing key. A stored nullopt, not a removed entry, stands for a preference that was never
  // set.
  std::map<GlobalShortcut, std::optional<std::string>> shortcuts = {
      {GlobalShortcut::kShowMainWindow, "CmdOrCtrl+Shift+M"},
      {GlobalShortcut::kShowPopover, "CmdOrCtrl+Shift+P"},
      {GlobalShortcut::kToggleMainWindowAlwaysOnTop, "CmdOrCtrl+Shift+T"}};
  // Empty by default, meaning the application was not started by a link; kAllCalls relies on that
  // and has no "deeplinks_handle_urls".
  std::optional<std::vector<std::string>> launch_links;

  // Returns a copy made under the lock, so a test can walk it while other threads go on recording.
  // Later calls do not show up in it.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // One inner list for each call of deeplinks_handle_urls, which keeps separate deliveries apart.
  std::vector<std::vector<std::string>> handed_links() const {
    std::lock_guard lock(mutex_);
    return handed_;
  }
  // Counts closures accepted but not yet run: 2 after a run without failures, 1 when one of the
  // two posts was refused.
  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }
  void run_held() {
    std::vector<std::function<void()>> work;
    {
      // The work is swapped out under the lock and run without it. The closures call back into
      // these steps, and record() takes the same non-recursive mutex, so running them here would
      // deadlock. Anything posted meanwhile waits for the next run_held.
      std::lock_guard lock(mutex_);
      work.swap(posted_);
    }
    for (auto& w : work)
      w();
  }
  void open_later(std::vector<std::string> urls) {
    std::function<void(std::vector<std::string>)> listener;
    {
      // Copied out so that the listener runs unlocked and may call steps that take the mutex
      // themselves.
      std::lock_guard lock(mutex_);
      listener = listener_;
    }
    // Empty before on_open_url has been called and again after release(). The assertion leaves
    // only this function; the calling test carries on.
    ASSERT_TRUE(listener);
    listener(std::move(urls));
  }

  // The getters record and return a value but cannot fail, as their result type has no error. What
  // a test needs to vary is read from the public fields.
  asio::awaitable<bool> usersettings_get_show_dock_icon(shell::App&) override {
    record("usersettings_get_show_dock_icon");
    co_return true;
  }
  Result<void> taskbar_apply_visibility(shell::App&, bool) override {
    return step("taskbar_apply_visibility");
  }
  asio::awaitable<bool> usersettings_get_show_main_window_on_startup_enabled(shell::App&) override {
    record("usersettings_get_show_main_window_on_startup_enabled");
    co_return show_main_window;
  }
  Result<void> run_on_main_thread(shell::App&, std::function<void()> work) override {
    // Held for the whole body, so the call is pushed directly: record() would lock the mutex a
    // second time.
    std::lock_guard lock(mutex_);
    calls_.push_back("post");
    // The counter goes up before the check and for refused posts too. With "post#1" failing, the
    // next post is still number 2 and is accepted.
    if (failing.contains("post#" + std::to_string(++posts_))) return fail("post-refused");
    posted_.push_back(std::move(work));
    return {};
  }
  Result<void> window_show_main(shell::App&) override { return step("window_show_main"); }
  // The result carries no error, so the caller cannot learn of a failure; the report made here is
  // the only trace of it.
  asio::awaitable<void> webserver_init(std::shared_ptr<shell::App>) override {
    // The real step reports its own failure.
    if (!step("webserver_init"))
      features::analytics::report_non_fatal_error("init-app-failed-webserver-manager",
                                                  Error("bind"));
    co_return;
  }
  void software_update_scheduler(shell::App&) override { record("software_update_scheduler"); }
  asio::awaitable<Result<void>> analytics_store_init_table(shell::App&) override {
    co_return step("analytics_store_init_table");
  }
  asio::awaitable<Result<void>> read_device_info(shell::App&) override {
    co_return step("read_device_info");
  }
  // Only records, so most tests run without a real hook. A test that needs one overrides this and
  // calls the InitSteps version.
  void install_analytics_panic_hook(shell::App&) override {
    record("install_analytics_panic_hook");
  }
  asio::awaitable<Result<void>> bootstrapper_initialise(shell::App&) override {
    co_return step("bootstrapper_initialise");
  }
  asio::awaitable<Result<void>> about_store_init_table(shell::App&) override {
    co_return step("about_store_init_table");
  }
  void about_licences_refresh(shell::App&, const TarnwhistleConfig&) override {
    record("about_licences_refresh");
  }
  asio::awaitable<bool> usersettings_get_main_window_always_on_top_enabled(shell::App&) override {
    record("usersettings_get_main_window_always_on_top_enabled");
    co_return false;
  }
  Result<void> window_set_always_on_top_main(shell::App&, bool) override {
    return step("window_set_always_on_top_main");
  }
  asio::awaitable<bool> usersettings_get_prevent_app_sleep_enabled(shell::App&) override {
    record("usersettings_get_prevent_app_sleep_enabled");
    co_return false;
  }
  Result<void> usersettings_apply_prevent_app_sleep(shell::App&, bool) override {
    return step("usersettings_apply_prevent_app_sleep");
  }
  asio::awaitable<std::optional<std::string>> usersettings_get_shortcut(
      shell::App&, GlobalShortcut which) override {
    // The shortcut's number is part of the recorded name, which lets the three otherwise equal
    // calls be told apart and failed one by one.
    record("usersettings_get_shortcut " + name(which));
    co_return shortcuts.at(which);
  }
  Result<RegisteredShortcut> parse_global_shortcut(std::string_view text,
                                                   std::string_view context) override {
    // Recorded by context and not by text, so the expected list stays the same whichever shortcut
    // a test stores. The parsing itself is the real one.
    record("parse_global_shortcut " + std::string(context));
    return InitSteps::parse_global_shortcut(text, context);
  }
  Result<void> update_global_shortcut(shell::App&, GlobalShortcut which,
                                      std::optional<RegisteredShortcut>, std::string_view,
                                      std::string_view) override {
    // The parsed shortcut is not recorded: a call that clears a registration and one that sets it
    // look alike in calls().
    return step("update_global_shortcut " + name(which));
  }
  asio::awaitable<bool> usersettings_get_clipboard_auto_compression_enabled(shell::App&) override {
    record("usersettings_get_clipboard_auto_compression_enabled");
    co_return false;
  }
  asio::awaitable<Result<void>> clipboard_auto_compression_set_listening(
      features::mediaclipboard::Handler, bool) override {
    co_return step("clipboard_auto_compression_set_listening");
  }
  asio::awaitable<Result<void>> tray_menu_setup(std::shared_ptr<shell::App>) override {
    co_return step("tray_menu_setup");
  }
  void tray_menu_refresh_on_language_change(
      shell::App&, Receiver<zodovud::config_change::ConfigChange> changes) override {
    // Must come before the lock below, because record() takes and frees the same mutex.
    record("tray_menu_refresh_on_language_change");
    std::lock_guard lock(mutex_);
    changes_.push_back(std::move(changes));
  }
  void setup_other_windows(shell::App&) override { record("setup_other_windows"); }
  asio::awaitable<bool> usersettings_get_popover_auto_show_enabled(shell::App&) override {
    record("usersettings_get_popover_auto_show_enabled");
    co_return popover_auto_show;
  }
  asio::awaitable<Result<void>> windows_popover_manager_activate(shell::App&) override {
    co_return step("windows_popover_manager_activate");
  }
  Result<std::optional<std::vector<std::string>>> deeplinks_get_current(shell::App&) override {
    // Replaces the generic "injected" error with one of its own. On success the result still has
    // two forms: nullopt for no launch links, or the list set by the test.
    if (!step("deeplinks_get_current")) return fail("deep-link-plugin-broken");
    return launch_links;
  }
  void deeplinks_handle_urls(const features::deeplinks::Handler& handler,
                             std::vector<std::string> urls) override {
    record("deeplinks_handle_urls");
    {
      // The list is copied for the test before the real handler receives it by move, and the inner
      // scope frees the mutex before that handler runs.
      std::lock_guard lock(mutex_);
      handed_.push_back(urls);
    }
    InitSteps::deeplinks_handle_urls(handler, std::move(urls));
  }
  void on_open_url(shell::App&, std::function<void(std::vector<std::string>)> listener) override {
    record("on_open_url");
    std::lock_guard lock(mutex_);
    // Kept for open_later, which plays the part of a link opened after the start. A second
    // registration would replace the first.
    listener_ = std::move(listener);
  }
  // The kept listener and the posted work hold these steps (the task hands them over): let them
  // go at a test's end.
  void release() {
    std::lock_guard lock(mutex_);
    // These closures hold shared pointers to the object that stores them. Unless they are dropped,
    // that cycle keeps the reference count above zero and the steps are never destroyed.
    listener_ = nullptr;
    posted_.clear();
    changes_.clear();
  }

 private:
  // The number is the enumerator's value, and kAllCalls spells it out: 0 is the main window, 1 the
  // popover, 2 the always-on-top toggle. Reordering the enumeration would break those
  // expectations.
  static std::string name(GlobalShortcut which) { return std::to_string(static_cast<int>(which)); }
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  Result<void> step(std::string call) {
    // Looked up before the call is moved into record(), which leaves the string unspecified. The
    // call is recorded even when it fails, so calls() lists attempts and not successes.
    const bool fails = failing.contains(call);
    record(std::move(call));
    if (fails) return fail("injected");
    return {};
  }

  // Guards the private members below, as steps may be called from other threads than the test's.
  // It is mutable so that the const readers can lock it; the public settings are outside its
  // protection.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::vector<std::string>> handed_;
  std::function<void(std::vector<std::string>)> listener_;
  // Held as the refresh task would: a subscriber that is gone makes the mediator report.
  std::vector<Receiver<zodovud::config_change::ConfigChange>> changes_;
  int posts_ = 0;
};

// Everything in order when nothing fails and the defaults above hold.
inline const std::vector<std::string> kAllCalls = {
    "usersettings_get_show_dock_icon",
    "taskbar_apply_visibility",
    "usersettings_get_show_main_window_on_startup_enabled",
    "post",
    "webserver_init",
    "software_update_scheduler",
    "analytics_store_init_table",
    "read_device_info",
    "install_analytics_panic_hook",
    "bootstrapper_initialise",
    "about_store_init_table",
    "about_licences_refresh",
    "usersettings_get_main_window_always_on_top_enabled",
    "window_set_always_on_top_main",
    "usersettings_get_prevent_app_sleep_enabled",
    "usersettings_apply_prevent_app_sleep",
    "usersettings_get_shortcut 0",
    "parse_global_shortcut show-main-window-shortcut-parse",
    "update_global_shortcut 0",
    "usersettings_get_shortcut 1",
    "parse_global_shortcut show-popover-shortcut-parse",
    "update_global_shortcut 1",
    "usersettings_get_shortcut 2",
    "parse_global_shortcut toggle-main-window-always-on-top-shortcut-parse",
    "update_global_shortcut 2",
    "usersettings_get_clipboard_auto_compression_enabled",
    "clipboard_auto_compression_set_listening",
    "tray_menu_setup",
    "tray_menu_refresh_on_language_change",
    "post",
    "usersettings_get_popover_auto_show_enabled",
    "windows_popover_manager_activate",
    "deeplinks_get_current",
    "on_open_url",
};

// Works on its own copy and keeps the order. Each equal entry goes, so "post" would remove both
// posts, and a name that is not in the list is ignored without a failure.
inline std::vector<std::string> without(std::vector<std::string> calls,
                                        const std::vector<std::string>& skipped) {
  std::erase_if(calls, [&](const std::string& c) {
    return std::find(skipped.begin(), skipped.end(), c) != skipped.end();
  });
  return calls;
}

inline std::size_t app_launches(const features::analytics::ScopedRecordingEvents& events) {
  // One local copy supplies both iterators, so they are sure to belong to the same container.
  const auto all = events.events();
  return std::count_if(all.begin(), all.end(), [](const features::analytics::Event& e) {
    return std::holds_alternative<features::analytics::AppLaunch>(e);
  });
}

class InitialiseTest : public AppSetupTest {
 protected:
  // The hook's registry with the real stores, and the task run to its end with `steps`.
  ~InitialiseTest() override {
    // This runs before the base fixture is torn down, so the closures are dropped while its
    // members still exist. `used_` still owns the steps here, so clearing their closures cannot
    // destroy them halfway through release().
    for (const auto& steps : used_)
      steps->release();
  }
  // `before`: runs between the setup hook and the initialisation task.
  std::shared_ptr<shell::App> run(const std::shared_ptr<FakeSteps>& steps,
                                  SetupPlatform platform = {},
                                  const std::function<void(shell::App&)>& before = {}) {
    // Remembered before anything can go wrong, so the steps are released even when a later
    // expectation fails.
    used_.push_back(steps);
    auto app = build();
    // Set on the local copy whatever the caller passed, because the task is started below with the
    // fake steps.
    platform.start_initialise = false;
    EXPECT_TRUE(app_setup(*app, config_, platform));
    if (before) before(*app);
    // Blocks until the task has ended. The closures it posted are still held at this point, and
    // the test decides when to run them.
    runtime::block_on(rt_.executor(), app_initialise(app, steps));
    return app;
  }
  static std::vector<std::string> checkpoints_seen() {
    // The result follows the order of the names in the loop, not the order in which the
    // checkpoints were reached. A comparison therefore shows which ones were passed but not their
    // sequence.
    std::vector<std::string> seen;
    for (const char* name : {"main-window-before-show", "main-window-after-show"})
      if (lib::startup_checkpoints()->contains(name)) seen.emplace_back(name);
    return seen;
  }

  // Steps released at the test's end.
  std::vector<std::shared_ptr<FakeSteps>> used_;
};

}  // namespace tw::zodovud::init::testing
