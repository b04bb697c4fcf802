// The built program finds the resources copied beside it: a start on a fresh data root loads both
// translation files without a report.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.h"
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
    return {"PATH=/usr/bin:/bin",
            "HOME=" + (root_ / "home").string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_CACHE_HOME=" + (root_ / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "runtime").string()};
  }

 private:
  fs::path root_;
};

TEST(ShippedResourcesTest, AStartOnAFreshDataRootLoadsBothTranslationFilesWithoutAReport) {
  FreshRoot root;
  tw::testing::ChildProcess program({
      .args = {tw::testing::build_path("src/app/tarnwhistle").string()},
      .env = root.environment(),
      .stdin_null = true,
  });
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

}  // namespace
