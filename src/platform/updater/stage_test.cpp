// Staging an update inside a temporary install folder: only a folder the install owns, the
// package from the loopback content server, refused unless its minisign signature verifies, its
// tree holds the executable and none of its entries would take the place of a file of others; a
// refusal leaves neither a staging folder nor a change to the install folder.
#include "platform/updater/stage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/test_support.h"
#include "platform/updater/install_manifest.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "support/file_tree.h"
#include "support/minisign_key.h"
#include "support/zip_writer.h"
#include "utils/base64.h"

namespace tw::platform::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using tw::testing::tree_of;
using tw::testing::ZipEntry;

// Gives each test a small install folder with an old version and one foreign file, a loopback
// server for the package, and a signing key whose public half the updater is given.
class StageTest : public ::testing::Test {
 protected:
  StageTest() {
    fs::create_directories(install_ / "resources");
    std::ofstream(install_ / "tarnwhistle", std::ios::binary) << "old";
    fs::permissions(install_ / "tarnwhistle", fs::perms::owner_all);
    std::ofstream(install_ / "resources" / "a.txt", std::ios::binary) << "old resource";
    // The manifest lists the folder, the resource and the executable but not notes.txt, which
    // makes that file foreign to the install. The refusal rows about foreign entries depend on
    // this omission.
    std::ofstream(install_ / kInstallManifestName)
        << "tarnwhistle-install-manifest 1\nd resources\nf resources/a.txt\nf tarnwhistle\n";
    std::ofstream(install_ / "notes.txt") << "not the program's";
  }
  Result<StagedUpdate> stage(const fs::path& install) {
    auto updater = updater_build({.endpoint = server_.url("/latest.json"),
                                  .public_key = base64_encode(key_.public_key_text()),
                                  .current_version = "0.1.0",
                                  .allow_loopback_http = true});
    EXPECT_TRUE(updater);
    // The update is put together by hand instead of being asked from the endpoint, so a test needs
    // to serve only the package. signature_ is whatever the latest call of serve() left there.
    Update update{.current_version = "0.1.0",
                  .version = "0.2.0",
                  .package = {server_.url("/package.zip"), signature_}};
    return runtime::block_on(
        rt_.executor(), updater_stage_package(*updater, update, http_, {}, rt_.blocking_executor(),
                                              install, "tarnwhistle"));
  }
  // The updater trusts key_ alone, so passing another signer yields a well-formed signature that
  // must be refused.
  void serve(const std::vector<ZipEntry>& entries, const tw::testing::MinisignKey& signer) {
    const std::string zip = tw::testing::zip_archive(entries);
    server_.serve("/package.zip", {.body = zip});
    signature_ = base64_encode(signer.sign_file(zip));
  }
  // Names next to the install folder, to show that a refusal left nothing outside it either.
  std::vector<std::string> beside() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(install_.parent_path()))
      out.push_back(e.path().filename().string());
    return out;
  }

  // The order of these members matters, as they are initialised from top to bottom: install_ needs
  // xdg_, and http_ needs the executor of rt_.
  shell::testing::TempXdg xdg_;
  fs::path install_ = xdg_.data() / "opt" / "tarnwhistle";
  runtime::Runtime rt_{{.worker_threads = 1, .blocking_threads = 2}};
  tw::testing::ContentServer server_;
  service::http::CurlHttpClient http_{rt_.blocking_executor(), {.allow_loopback_http = true}};
  tw::testing::MinisignKey key_ = tw::testing::MinisignKey::generate();
  std::string signature_;
};

TEST_F(StageTest, ASignedPackageIsUnpackedIntoAStagingInTheInstallFolderWhichStaysAsItWas) {
  serve({{.name = "tarnwhistle", .data = "new", .unix_mode = 0100755},
         {.name = "resources/a.txt", .data = "new resource", .unix_mode = 0100644}},
        key_);
  const auto before = tree_of(install_);
  auto staged = stage(install_);
  ASSERT_TRUE(staged) << staged.error().full_text();
  EXPECT_EQ(staged->staging.parent_path(), install_);
  EXPECT_THAT(staged->staging.filename().string(), StartsWith(".tarnwhistle-update_"));
  // The archive names no entry for the folder itself; "resources" appears because the path of
  // a.txt needs it. Folders map to an empty text. The exact match also shows that package.zip is
  // not part of the tree.
  EXPECT_EQ(tree_of(staged->tree),
            (std::map<std::string, std::string>{
                {"resources", ""}, {"resources/a.txt", "new resource"}, {"tarnwhistle", "new"}}));
  // With the staging folder taken away the install folder must equal its first snapshot, so
  // staging added that folder and changed nothing else.
  fs::remove_all(staged->staging);
  EXPECT_EQ(tree_of(install_), before);
}

TEST_F(StageTest, ARefusedPackageLeavesNoStagingAndTheInstallFolderUnchanged) {
  const auto other = tw::testing::MinisignKey::generate();
  const ZipEntry executable{.name = "tarnwhistle", .data = "new", .unix_mode = 0100755};
  struct Row {
    std::string name;
    std::function<void()> serve;
    std::string error;
  };
  // The rows run one after another on the same install folder, so each one also relies on the
  // refusals before it having left no trace.
  const Row rows[] = {
      {"no package", [&] { server_.serve("/package.zip", {.status = 404}); }, "archiver-"},
      {"another key", [&] { serve({executable}, other); }, "updater-signature-key-id-mismatch"},
      {"a climbing name",
       [&] {
         // A good executable goes along, so the climbing name is the only reason left for a
         // refusal. The same holds for the later rows that add a second entry.
         serve({executable, {.name = "../x", .data = "x", .unix_mode = 0100644}}, key_);
       },
       "archiver-unzip-error"},
      {"no executable",
       [&] { serve({{.name = "other", .data = "x", .unix_mode = 0100755}}, key_); },
       "updater-package-invalid: no executable tarnwhistle"},
      {"not executable",
       [&] { serve({{.name = "tarnwhistle", .data = "x", .unix_mode = 0100644}}, key_); },
       "updater-package-invalid: tarnwhistle is not executable"},
      {"a name of the updater's own",
       [&] {
         serve({executable, {.name = ".tarnwhistle-update.log", .data = "x", .unix_mode = 0100644}},
               key_);
       },
       "updater-package-invalid: .tarnwhistle-update.log"},
      {"a file in the place of one of others",
       [&] {
         serve({executable, {.name = "notes.txt", .data = "x", .unix_mode = 0100644}}, key_);
       },
       "updater-install-foreign-entry path=" + (install_ / "notes.txt").string()},
      {"a folder in the place of a file of others",
       [&] {
         // The entry needs a folder where the file notes.txt stands, so the error names notes.txt
         // and not notes.txt/a.
         serve({executable, {.name = "notes.txt/a", .data = "x", .unix_mode = 0100644}}, key_);
       },
       "updater-install-foreign-entry path=" + (install_ / "notes.txt").string()},
  };
  const auto before = tree_of(install_);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.serve();
    auto staged = stage(install_);
    ASSERT_FALSE(staged);
    // Only the beginning is compared, because some rows give just a prefix such as "archiver-" and
    // leave the rest of the message open.
    EXPECT_THAT(staged.error().message(), StartsWith(r.error));
    EXPECT_EQ(beside(), std::vector<std::string>{"tarnwhistle"});
    EXPECT_EQ(tree_of(install_), before);
    EXPECT_FALSE(fs::exists(install_.parent_path() / "x"));
  }
}

TEST_F(StageTest, AFolderThatIsNotTheProgramsOrCannotTakeTheStagingIsRefusedBeforeAnyRequest) {
  // This package would pass every check on its content, so a refusal can only come from the
  // folder.
  serve({{.name = "tarnwhistle", .data = "new", .unix_mode = 0100755}}, key_);
  // The folder holds an executable of the right name next to another tool, yet has no manifest:
  // the name alone must not make it the program's.
  const fs::path bin = xdg_.data() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "tarnwhistle") << "old";
  std::ofstream(bin / "other-tool") << "not the program's";
  struct Row {
    std::string name;
    fs::path folder;
    std::function<void()> prepare;
    std::string error;
  };
  // The order counts: the third row writes a manifest into bin, and the fourth removes it to put a
  // link in its place.
  const Row rows[] = {
      // Not even root makes a folder in /proc.
      {"/proc", "/proc/1", [] {}, "updater-install-folder-not-writable path=/proc/1"},
      {"no manifest", bin, [] {}, "updater-install-folder-not-owned path=" + bin.string()},
      {"a manifest without the executable", bin,
       [&] {
         std::ofstream(bin / kInstallManifestName)
             << "tarnwhistle-install-manifest 1\nf other-tool\n";
       },
       "updater-install-folder-not-owned path=" + bin.string()},
      {"a manifest that is a link", bin,
       [&] {
         fs::remove(bin / kInstallManifestName);
         // The link leads to a manifest that does name the executable, so being a link is what
         // gets it refused.
         fs::create_symlink(install_ / kInstallManifestName, bin / kInstallManifestName);
       },
       "updater-install-folder-not-owned path=" + bin.string()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The preparation changes bin itself, so it has to come before the snapshot that the tree is
    // compared with.
    r.prepare();
    const auto before = tree_of(xdg_.data());
    auto staged = stage(r.folder);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message(), r.error);
    // The package was on offer, so an empty request list shows that the folder was refused before
    // the download began.
    EXPECT_TRUE(server_.requests_for("/package.zip").empty());
    EXPECT_EQ(tree_of(xdg_.data()), before);
  }
}

}  // namespace
}  // namespace tw::platform::updater
