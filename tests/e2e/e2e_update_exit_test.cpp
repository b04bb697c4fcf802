// The update install's exit over the whole engine: with the sleeping tool of a job running, an
// install whose package verifies hands over to the real update helper and ends the event loop
// with 0 by itself: no exit request reaches the run callback (so the terminate veto asks nothing
// and no AppClose is sent), the Exit run event still comes (where the program closes its
// stores), and the tool's process group is gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "e2e/e2e_veto.h"
#include "features/analytics/media_events.h"
#include "features/remote_config_manifest/storage.h"
#include "features/software_update/handler.h"
#include "features/software_update/install.h"
#include "features/terminateveto/exit_protocol.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/updater/install_manifest.h"
#include "platform/updater/updater.h"
#include "service/http/curl_http_client.h"
#include "service/kv_store/kv_database.h"
#include "service/sql/database_encryption_key.h"
#include "service/sql/test_support.h"
#include "support/content_server.h"
#include "support/file_tree.h"
#include "support/minisign_key.h"
#include "support/test_paths.h"
#include "support/zip_writer.h"
#include "utils/base64.h"
#include "zodovud/config_change/config_change.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;
namespace software_update = features::software_update;
namespace veto = features::terminateveto;
using namespace std::chrono_literals;

TEST(E2eUpdateExit, AHandOverEndsTheRunWithZeroPastTheVetoAndNoToolSurvives) {
  service::sql::testing::TempDir dir{"e2e-update-exit"};
  ContentServer server;
  const MinisignKey package_key = MinisignKey::generate();
  auto run = VetoRun::create(dir.path(), [&](shell::Builder& b, shell::GeneratedContext& c) {
    c.plugins.updater_endpoints = {server.url("/app-updates/windows-linux/latest.json")};
    c.plugins.updater_pubkey = base64(package_key.public_key_text());
    b.plugin(std::make_unique<platform::updater::UpdaterPlugin>(true));
  });
  ASSERT_TRUE(run) << run.error().debug_text();
  EngineHarness& harness = (*run)->harness();
  const auto app = harness.app();
  // The veto stands in front of every exit request, as in the program.
  app->manage(std::make_shared<veto::Handler>((*run)->veto()));
  std::mutex seen_mutex;
  std::vector<shell::RunEventKind> seen;
  harness.rerun_app([&](shell::App& a, shell::RunEvent& event) {
    {
      std::lock_guard lock(seen_mutex);
      seen.push_back(event.kind);
    }
    veto::handle_exit_requested(a, event);
  });
  features::analytics::ScopedRecordingEvents events;

  // The manifest store's client fetches the package; the update store is never read here.
  zodovud::config_change::Mediator mediator(harness.runtime().executor());
  service::kv_store::KvDatabase unused(
      (dir.path() / "unused.db").string(),
      service::sql::DatabaseEncryptionKey(
          std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, harness.runtime().blocking_executor());
  app->manage(std::make_shared<features::remote_config_manifest::storage::Storage>(
      *features::remote_config_manifest::storage::remote_config_manifest_store_new(
          unused, "remote_config_manifest", mediator,
          std::make_shared<service::http::CurlHttpClient>(
              harness.runtime().blocking_executor(),
              service::http::CurlHttpClientOptions{.allow_loopback_http = true}))));
  auto handler = std::make_shared<software_update::handler::Handler>(
      app,
      software_update::storage::Storage(
          app, *service::kv_store::kv_store_table_new(unused, "software_update")),
      software_update::runtime_state::RuntimeState());
  const fs::path install = dir.path() / "opt" / "tarnwhistle";
  fs::create_directories(install);
  std::ofstream(install / "tarnwhistle") << "old";
  fs::permissions(install / "tarnwhistle", fs::perms::owner_all);
  std::ofstream(install / platform::updater::kInstallManifestName)
      << "tarnwhistle-install-manifest 1\nf tarnwhistle\n";
  handler->set_install_target({.folder = install,
                               .executable = "tarnwhistle",
                               .helper = build_path("src/app/tarnwhistle-update-helper")});
  const std::string zip =
      zip_archive({{.name = "tarnwhistle", .data = "new", .unix_mode = 0100755}});
  server.serve("/package.zip", {.body = zip});
  software_update::runtime_state::set_pending_update(
      handler->state(),
      {.current_version = "0.1.0",
       .version = "0.2.0",
       .package = {server.url("/package.zip"), base64_encode(package_key.sign_file(zip))}});

  auto pid = (*run)->start_sleeping_job();
  ASSERT_TRUE(pid) << pid.error().debug_text();
  ASSERT_FALSE(process_group_gone(*pid));

  auto installed =
      runtime::block_on(harness.runtime().executor(),
                        software_update::feature_software_update_install_pending_update(handler));
  ASSERT_TRUE(installed) << installed.error().debug_text();
  const auto ended = harness.wait_app();
  ASSERT_TRUE(std::holds_alternative<int>(ended));
  EXPECT_EQ(std::get<int>(ended), 0);
  // The cancel killed the tool's group before the exit; the kill lands at once.
  EXPECT_TRUE(wait_until([&] { return process_group_gone(*pid); }, 10s))
      << "a process of group " << *pid << " remains";
  EXPECT_EQ(stage_files_in((*run)->output_directory()), std::vector<std::string>{});
  {
    std::lock_guard lock(seen_mutex);
    EXPECT_THAT(seen, ::testing::Contains(shell::RunEventKind::kExit));
    EXPECT_THAT(seen, ::testing::Not(::testing::Contains(shell::RunEventKind::kExitRequested)));
  }
  EXPECT_EQ((*run)->attention()->attention_requests, 0);
  for (const auto& e : events.events())
    EXPECT_FALSE(std::holds_alternative<features::analytics::AppClose>(e));

  // The helper waits for this process; it goes with the test.
  const fs::path log = install / platform::updater::kUpdateLogName;
  ASSERT_TRUE(wait_until([&] { return fs::exists(log); }));
  const std::string line = read_file_bytes(log);
  ASSERT_THAT(line, ::testing::HasSubstr("waiting for process " + std::to_string(::getpid())));
  ::kill(std::stoi(line.substr(std::string("helper ").size())), SIGKILL);
  EXPECT_EQ(read_file_bytes(install / "tarnwhistle"), "old");
}

}  // namespace
}  // namespace tw::testing::e2e
