// The install button through the shell's IPC over a temporary install folder: what refuses an
// install before the program ends (nothing pending, no package, a package of another key or with
// a climbing name, a folder that cannot take the staging), each leaving the program running and
// the folder as it was; and the hand-over to the real helper, which ends the run with 0 without
// an exit request.
#include "features/software_update/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "features/software_update/test_support.h"
#include "platform/updater/install_manifest.h"
#include "support/file_tree.h"
#include "support/test_paths.h"
#include "support/wait_until.h"
#include "support/zip_writer.h"
#include "utils/base64.h"

namespace tw::features::software_update {
namespace install_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::testing::StartsWith;
using tw::testing::read_file_bytes;
using tw::testing::tree_of;
using tw::testing::ZipEntry;

class InstallTest : public ::testing::Test, public testing::SoftwareUpdateFixture {
 protected:
  InstallTest() {
    fs::create_directories(install_ / "resources");
    std::ofstream(install_ / "tarnwhistle") << "old";
    fs::permissions(install_ / "tarnwhistle", fs::perms::owner_all);
    std::ofstream(install_ / platform::updater::kInstallManifestName)
        << "tarnwhistle-install-manifest 1\nd resources\nf tarnwhistle\n";
    handler_->set_install_target(
        {.folder = install_,
         .executable = "tarnwhistle",
         .helper = tw::testing::build_path("src/app/tarnwhistle-update-helper")});
  }
  void offer(const std::vector<ZipEntry>& entries, const tw::testing::MinisignKey& signer) {
    const std::string zip = tw::testing::zip_archive(entries);
    server_.serve("/package.zip", {.body = zip});
    runtime_state::set_pending_update(
        handler_->state(),
        {.current_version = "0.1.0",
         .version = "0.2.0",
         .package = {server_.url("/package.zip"), base64_encode(signer.sign_file(zip))}});
  }
  std::vector<std::string> inside() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(install_))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path install_ = kv_.xdg.data() / "opt" / "tarnwhistle";
  const ZipEntry executable_{.name = "tarnwhistle", .data = "new", .unix_mode = 0100755};
};

TEST_F(InstallTest, WhatRefusesAnInstallLeavesTheProgramRunningAndTheFolderAsItWas) {
  auto missing = call("feature_software_update_install_pending_update");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("software-update-pending-update-missing"));

  const auto other = tw::testing::MinisignKey::generate();
  struct Row {
    std::string name;
    std::function<void()> offer;
    std::string cause;
  };
  const Row rows[] = {
      {"no package",
       [&] {
         offer({executable_}, package_key_);
         server_.serve("/package.zip", {.status = 404});
       },
       "archiver-"},
      {"another key", [&] { offer({executable_}, other); }, "updater-signature-key-id-mismatch"},
      {"a climbing name",
       [&] {
         offer({executable_, {.name = "../x", .data = "x", .unix_mode = 0100644}}, package_key_);
       },
       "archiver-unzip-error"},
      {"no executable", [&] { offer({{.name = "other", .data = "x"}}, package_key_); },
       "updater-package-invalid"},
  };
  const auto before = tree_of(install_);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.offer();
    server_.clear_requests();
    for (int attempt = 1; attempt <= 2; ++attempt) {
      auto refused = call("feature_software_update_install_pending_update");
      ASSERT_FALSE(refused);
      EXPECT_THAT(refused.error().message(), StartsWith("software-update-download-and-install"));
      EXPECT_THAT(refused.error().full_text(), ::testing::HasSubstr(r.cause));
      // Tried again with the same update, which stays pending.
      EXPECT_EQ(server_.requests_for("/package.zip").size(), static_cast<std::size_t>(attempt));
    }
    EXPECT_FALSE(running_->finished());
    EXPECT_EQ(tree_of(install_), before);
    EXPECT_TRUE(runtime_state::pending_update(handler_->state()));
  }

  // Not even root makes a folder in /proc; nothing is requested.
  handler_->set_install_target({.folder = "/proc/1", .executable = "tarnwhistle", .helper = ""});
  offer({executable_}, package_key_);
  server_.clear_requests();
  auto refused = call("feature_software_update_install_pending_update");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().full_text(),
              ::testing::HasSubstr("updater-install-folder-not-writable path=/proc/1"));
  EXPECT_TRUE(server_.requests_for("/package.zip").empty());
}

TEST_F(InstallTest, TheHandOverEndsTheRunWithZeroWithoutAnExitRequest) {
  offer({executable_, {.name = "resources/a.txt", .data = "new"}}, package_key_);
  auto answer =
      app_->invoke("settings", "feature_software_update_install_pending_update", Json::object());
  const auto ended = running_->wait();
  ASSERT_TRUE(std::holds_alternative<int>(ended));
  EXPECT_EQ(std::get<int>(ended), 0);
  // The helper waits for this process; the staged tree lies in the untouched folder.
  const fs::path log = install_ / platform::updater::kUpdateLogName;
  ASSERT_TRUE(tw::testing::wait_until([&] { return fs::exists(log); }));
  const std::string line = read_file_bytes(log);
  EXPECT_THAT(line, ::testing::HasSubstr("waiting for process " + std::to_string(::getpid())));
  const pid_t helper = std::stoi(line.substr(std::string("helper ").size()));
  ::kill(helper, SIGKILL);
  const auto names = inside();
  ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
  EXPECT_THAT(names[2], StartsWith(".tarnwhistle-update_"));
  EXPECT_EQ(read_file_bytes(install_ / names[2] / "tree" / "tarnwhistle"), "new");
  EXPECT_EQ(read_file_bytes(install_ / "tarnwhistle"), "old");
}

// Both installs stage their own copy; the first to reach the hand-over starts the one helper and
// the other removes its staging and answers null.
TEST_F(InstallTest, OfTwoInstallsAtOnceOnlyOneHandsOver) {
  offer({executable_}, package_key_);
  // Held back, so that both downloads are under way before either ends.
  server_.serve("/package.zip", {.body = tw::testing::zip_archive({executable_}),
                                 .delay = std::chrono::milliseconds(300)});
  auto first =
      app_->invoke("settings", "feature_software_update_install_pending_update", Json::object());
  auto second =
      app_->invoke("settings", "feature_software_update_install_pending_update", Json::object());
  for (auto* answer : {&first, &second}) {
    ASSERT_EQ(answer->wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto got = answer->get();
    ASSERT_TRUE(got) << got.error().full_text();
    EXPECT_EQ(*got, Json());
  }
  const auto ended = running_->wait();
  ASSERT_TRUE(std::holds_alternative<int>(ended));
  EXPECT_EQ(std::get<int>(ended), 0);
  EXPECT_EQ(server_.requests_for("/package.zip").size(), 2u);

  const fs::path log = install_ / platform::updater::kUpdateLogName;
  ASSERT_TRUE(tw::testing::wait_until([&] { return fs::exists(log); }));
  const std::string lines = read_file_bytes(log);
  const std::string waiting = "waiting for process " + std::to_string(::getpid());
  const auto at = lines.find(waiting);
  ASSERT_NE(at, std::string::npos) << lines;
  EXPECT_EQ(lines.find(waiting, at + 1), std::string::npos) << "a second helper: " << lines;
  ::kill(std::stoi(lines.substr(std::string("helper ").size())), SIGKILL);
  // The helper's staging alone is left in the untouched folder.
  const auto names = inside();
  ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], ".tarnwhistle-install-manifest");
  EXPECT_EQ(names[1], ".tarnwhistle-update.log");
  EXPECT_THAT(names[2], StartsWith(".tarnwhistle-update_"));
  EXPECT_EQ(names[3], "resources");
  EXPECT_EQ(names[4], "tarnwhistle");
  EXPECT_EQ(read_file_bytes(install_ / "tarnwhistle"), "old");
}

}  // namespace
}  // namespace install_test
}  // namespace tw::features::software_update
