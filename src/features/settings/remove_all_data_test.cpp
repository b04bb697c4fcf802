// Removing all data: the folders it works out, and the command over a real media-file handler, a
// memory credential store and the real clean-up helper, with TMPDIR inside the test's root.
#include "features/settings/remove_all_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "features/deps/downloader.h"
#include "features/ext/engine/job_table.h"
#include "features/mf/handler_test_support.h"
#include "features/mf/media_files_status.h"
#include "features/settings/cleanup_manifest.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/sql/database_encryption_key.h"
#include "support/test_paths.h"
#include "zodovud/config/config.h"

namespace tw::features::settings {
namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

zodovud::config::TarnwhistleConfig built_in() {
  auto config = zodovud::config::read_app_config();
  EXPECT_TRUE(config) << config.error().full_text();
  return *config;
}

class CleanupPathsTest : public ::testing::Test {
 protected:
  Result<std::vector<fs::path>> paths(const std::string& package, const std::string& logging) {
    auto config = built_in();
    config.analytics.package_name = package;
    config.logging.directory = logging;
    auto app = *shell::Builder().build(shell::testing::test_context("com.tarnwhistle"));
    app->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(config));
    return resolve_cleanup_paths(*app);
  }
  fs::path data() const { return xdg_.data() / "com.tarnwhistle"; }
  fs::path config() const { return xdg_.config() / "com.tarnwhistle"; }

  shell::testing::TempXdg xdg_;
};

TEST_F(CleanupPathsTest, TheProgramsOwnFoldersParentsFirstAndNothingProtected) {
  struct Case {
    const char* name;
    std::string package;
    std::string logging;
    std::vector<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"standard layout", "com.tarnwhistle", "/var/log/tarnwhistle", {data(), config()}},
      {"package name trimmed", " com.tarnwhistle ", "", {data(), config()}},
      {"package name elsewhere", "other.name", "", {data(), config(), xdg_.data() / "other.name"}},
      {"package name with a slash", "a/b", "", {data(), config()}},
      {"package name of dots", "..", "", {data(), config()}},
      {"no package name", "", "", {data(), config()}},
      {"logging inside the data folder", "", (data() / "logs").string(), {data(), config()}},
      {"logging outside", "", (xdg_.root() / "logs").string(), {data(), config()}},
      {"logging relative", "", "logs", {data(), config()}},
      {"logging through dots", "", (data() / ".." / "..").string(), {data(), config()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = paths(c.package, c.logging);
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(*found, c.expected);
  }
}

TEST_F(CleanupPathsTest, CandidatesThatAreProtectedFoldersLeaveNothing) {
  // Every candidate is a base folder itself: an empty identifier and package name.
  xdg_.set("XDG_CONFIG_HOME", xdg_.config());
  auto app = *shell::Builder().build(shell::testing::test_context(""));
  auto config = built_in();
  config.analytics.package_name = "";
  app->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(config));
  auto found = resolve_cleanup_paths(*app);
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error().chain(),
              ElementsAre("settings-cleanup-resolve-paths", "settings-cleanup-no-paths"));
}

class RemoveAllDataTest : public ::testing::Test {
 protected:
  RemoveAllDataTest() {
    fs::create_directories(temp_);
    h_.f_.xdg.set("TMPDIR", temp_);
    auto& app = *h_.f_.app;
    app.manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(built_in()));
    app.manage(downloader_);
    credentials_->put(std::string(service::sql::kDatabaseEncryptionKeyItem), "secret");
    app.manage(std::make_shared<service::sql::DatabaseEncryptionKey>(credentials_));
  }
  Result<void> remove(
      fs::path helper = tw::testing::build_path("src/app/tarnwhistle-remove-data")) {
    return h_.run(remove_all_data_and_quit(h_.f_.app, std::move(helper)));
  }
  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp_))
      names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
  }
  void running_job() {
    h_.insert(mf::testing::file("file_1", "/in/a.mp4"));
    ext::engine::engine_jobs_insert(h_.handler_->engine_state, "file_1",
                                    ext::engine::JobRunning{"file_1", "/in/a.mp4", {}, {}});
  }

  mf::testing::HandlerFixture h_;
  fs::path temp_ = h_.f_.xdg.root() / "tmp";
  std::shared_ptr<platform::credentials::MemoryCredentialStore> credentials_ =
      std::make_shared<platform::credentials::MemoryCredentialStore>();
  std::shared_ptr<deps::Downloader> downloader_ = std::make_shared<deps::Downloader>(
      h_.f_.app, deps::Provider(h_.f_.app, deps::Storage(h_.f_.manifest),
                                *deps::deps_metadata_store_new(h_.f_.db, "dependencies_metadata"),
                                {.directory_path = "dependencies_executable"}));
  analytics::ScopedRecordingReports reports_;
};

TEST_F(RemoveAllDataTest, ArmsTheHelperDeletesTheKeyAndQuitsWithTheProgramsCode) {
  ASSERT_TRUE(remove());
  // The manifest and its marker lie in a folder of their own that only this user can write.
  const auto folders = temp_files();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_THAT(folders[0], StartsWith("tarnwhistle-remove-all-data-"));
  EXPECT_EQ(folders[0].size(), std::string("tarnwhistle-remove-all-data-").size() + 16);
  const fs::path folder = temp_ / folders[0];
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], folders[0] + ".armed");
  EXPECT_EQ(names[1], folders[0] + ".json");
  ASSERT_EQ(::stat((folder / names[1]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::ifstream manifest(folder / names[1]);
  std::stringstream text;
  text << manifest.rdbuf();
  auto script = cleanup_manifest_parse(text.str());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->parent_pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(script->parent_start_time, cleanup_process_start_time(::getpid()));
  EXPECT_EQ(script->marker_path, folder / names[0]);
  EXPECT_EQ(credentials_->get(std::string(service::sql::kDatabaseEncryptionKeyItem)), std::nullopt);
  EXPECT_THAT(reports_.keys(), IsEmpty());
  // The exit request follows and is let through with the program's own code.
  EXPECT_EQ(std::get<int>(h_.f_.running->wait()), 2147483646);
}

TEST_F(RemoveAllDataTest, EachFailureIsReportedRejectsAndTheProgramRunsOn) {
  ASSERT_TRUE(downloader_->try_take_in_progress());
  auto busy_tools = remove();
  ASSERT_FALSE(busy_tools);
  EXPECT_EQ(busy_tools.error().message(), "settings-cleanup-dependencies-in-progress");
  EXPECT_THAT(temp_files(), IsEmpty());
  downloader_->release_in_progress();

  auto no_helper = remove(temp_ / "missing-helper");
  ASSERT_FALSE(no_helper);
  EXPECT_EQ(no_helper.error().chain().at(0), "settings-cleanup-script-spawn");
  EXPECT_EQ(no_helper.error().chain().at(1), "settings-cleanup-spawn-helper");
  EXPECT_TRUE(credentials_->get(std::string(service::sql::kDatabaseEncryptionKeyItem)));

  // A helper that ends at once, so that none waits for a marker after the test.
  credentials_->fail_deletes("keyring locked");
  auto kept_key = remove("/bin/true");
  ASSERT_FALSE(kept_key);
  EXPECT_EQ(kept_key.error().message(), "settings-cleanup-delete-database-key");
  for (const auto& e : fs::recursive_directory_iterator(temp_))
    EXPECT_FALSE(e.path().string().ends_with(".armed")) << e.path();
  credentials_->fail_deletes(std::nullopt);

  fs::remove_all(temp_);
  std::ofstream(temp_) << "a file";
  auto unwritable = remove("/bin/true");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().chain().at(0), "settings-cleanup-script-write");
  EXPECT_THAT(unwritable.error().chain().at(1),
              StartsWith("settings-cleanup-script-write path=" + temp_.string() + "/"));

  EXPECT_EQ(reports_.keys(), std::vector<std::string>(4, kRemoveAllDataErrorKey));
  EXPECT_FALSE(h_.f_.running->finished());
}

TEST_F(RemoveAllDataTest, ABusyJobStopsItBeforeAnythingIsWritten) {
  running_job();
  auto busy_job = remove();
  ASSERT_FALSE(busy_job);
  EXPECT_THAT(busy_job.error().chain(), ElementsAre("settings-cleanup-clear-media-files",
                                                    "media-files-handler-clear-idle-jobs-busy"));
  EXPECT_EQ(mf::media_files_handler_get_files(*h_.handler_).size(), 1u);
  EXPECT_THAT(temp_files(), IsEmpty());

  EXPECT_THAT(reports_.keys(), ElementsAre(kRemoveAllDataErrorKey));
}

}  // namespace
}  // namespace tw::features::settings
