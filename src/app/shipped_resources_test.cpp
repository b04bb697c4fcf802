// The built program on a fresh data root: it finds the resources copied beside it (both
// translation files load without a report), its start runs through the main window's show, and
// SIGTERM or SIGINT from its first code on ends in a clean quit, and before it, has it end having
// done nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/content_server.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

class FreshRoot {
 public:
  FreshRoot() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("tw-app-test-" + std::to_string(rd()));
    for (const char* sub : {"home", "data", "config", "cache", "runtime"})
      fs::create_directories(root_ / sub);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }
  ~FreshRoot() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::vector<std::string> environment() const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + (root_ / "home").string(),
                                    "XDG_DATA_HOME=" + (root_ / "data").string(),
                                    "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                    "XDG_CACHE_HOME=" + (root_ / "cache").string(),
                                    "XDG_RUNTIME_DIR=" + (root_ / "runtime").string()};
    std::ranges::copy(remote_.proxy_environment(), std::back_inserter(env));
    return env;
  }
  // What the program made in its folders.
  std::vector<std::string> made() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      out.push_back(fs::relative(e.path(), root_).string());
    std::erase_if(out, [](const std::string& p) {
      return p == "home" || p == "data" || p == "config" || p == "cache" || p == "runtime";
    });
    return out;
  }
  // The built program on this root.
  tw::testing::ChildOptions program() const {
    return {.args = {tw::testing::build_path("src/app/tarnwhistle").string()},
            .env = environment(),
            .stdin_null = true};
  }

 private:
  fs::path root_;
  // The remote hosts the program's start asks: it fails to reach them, as offline.
  tw::testing::ContentServer remote_;
};

TEST(ShippedResourcesTest, AStartOnAFreshDataRootLoadsBothTranslationFilesWithoutAReport) {
  FreshRoot root;
  tw::testing::ChildProcess program(root.program());
  std::string seen;
  for (std::string line = program.line(); !line.empty(); line = program.line()) {
    seen += line + "\n";
    if (line.find("initialisation task finished") != std::string::npos) break;
  }
  program.signal(SIGTERM);
  program.wait();
  ASSERT_NE(seen.find("initialisation task finished"), std::string::npos) << seen;
  for (const char* key :
       {"l10n-embedded-fallback-load-error", "l10n-embedded-fallback-react-load-error",
        "init-app-failed-localiser-initialisation"})
    EXPECT_EQ(seen.find(key), std::string::npos) << seen;
}

// Also when the desktop starts it at login: nothing reads the autostart switch.
TEST(ShippedResourcesTest, AStartOnAFreshDataRootShowsTheMainWindowAfterTheSetupCheckpoints) {
  for (const bool at_login : {false, true}) {
    SCOPED_TRACE(at_login ? "with --autostart" : "plain");
    FreshRoot root;
    auto options = root.program();
    if (at_login) options.args.push_back("--autostart");
    tw::testing::ChildProcess program(options);
    // The window is shown on the main thread, which may come before or after the task's end.
    std::string seen;
    bool finished = false;
    bool shown = false;
    for (std::string line = program.line(); !line.empty(); line = program.line()) {
      seen += line + "\n";
      finished = finished || line.find("initialisation task finished") != std::string::npos;
      shown = shown || line.find("start-up checkpoint main-window-after-show") != std::string::npos;
      if (finished && shown) break;
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    ASSERT_TRUE(finished && shown) << seen;
    std::size_t at = 0;
    for (const char* name :
         {"entrypoint-after-plugins", "app-setup-before-service-locator",
          "app-setup-after-service-locator", "main-window-before-show", "main-window-after-show"}) {
      const auto next = seen.find(std::string("start-up checkpoint ") + name + " ", at);
      ASSERT_NE(next, std::string::npos) << name << "\n" << seen;
      at = next;
    }
    EXPECT_EQ(seen.find("init-app-failed-"), std::string::npos) << seen;
  }
}

// The executable blocks both signals before any library initialises itself, so one that comes
// while the start has barely begun waits for the loop, which quits cleanly. What remains
// unprotected is the dynamic loader's time between exec and that first code; it is printed.
TEST(TerminationSignalTest, ASignalFromTheProgramsFirstCodeOnEndsInACleanQuit) {
  std::vector<double> loader_ms;
  for (int i = 0; i < 20; ++i) {
    const int sig = i % 2 == 0 ? SIGTERM : SIGINT;
    FreshRoot root;
    const auto spawned = std::chrono::steady_clock::now();
    tw::testing::ChildProcess program(root.program());
    ASSERT_TRUE(tw::testing::wait_until_signal_blocked(program.pid(), SIGTERM)) << i;
    loader_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawned)
            .count());
    program.signal(sig);
    const std::string out = program.rest();
    EXPECT_EQ(program.wait(), 0) << "start " << i << ", signal " << sig << "\n" << out;
  }
  std::ranges::sort(loader_ms);
  std::printf("exec to the first code: median %.1f ms, longest %.1f ms\n",
              loader_ms[loader_ms.size() / 2], loader_ms.back());
}

// No code can block a signal before it runs, so one that comes while the kernel's exec and the
// dynamic loader still run (about 14 ms here, loading and relocating the shared libraries) takes
// its default action. Nothing of the program has run then, not even a library's initialisation:
// it has made no file, folder, socket or lock and written no output, so nothing is lost and the
// exit status (143 or 130 instead of 0) is the only difference. Each start is signalled as soon
// as its exec has happened.
TEST(TerminationSignalTest, ASignalBeforeTheProgramsFirstCodeEndsItHavingDoneNothing) {
  const std::string binary = tw::testing::build_path("src/app/tarnwhistle").string();
  int killed = 0;
  for (int i = 0; i < 10; ++i) {
    const int sig = i % 2 == 0 ? SIGTERM : SIGINT;
    FreshRoot root;
    tw::testing::ChildProcess program(root.program());
    const fs::path exe = "/proc/" + std::to_string(program.pid()) + "/exe";
    // The child runs the test's own code until it has exec'd.
    while (true) {
      std::error_code ec;
      if (fs::read_symlink(exe, ec) == binary) break;
      ASSERT_TRUE(ec != std::errc::no_such_file_or_directory) << "the program is gone";
    }
    program.signal(sig);
    const std::string out = program.rest();
    const int status = program.wait();
    if (status == 0) continue;  // it had blocked the signal already: a clean quit
    ++killed;
    EXPECT_EQ(status, 128 + sig) << i;
    EXPECT_EQ(out, "") << i;
    EXPECT_EQ(root.made(), std::vector<std::string>{}) << i;
  }
  std::printf("killed before the first code: %d of 10\n", killed);
  // Each start is signalled within microseconds of its exec, well inside the loader's time.
  EXPECT_GT(killed, 0);
}

}  // namespace
