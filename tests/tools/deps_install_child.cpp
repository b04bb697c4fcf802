// A child program for the tool tests: installs one tool named "ffmpeg" (archive path
// "bin/ffmpeg") from one address into $XDG_DATA_HOME/com.tarnwhistle/dependencies_executable, as
// the program does, so that a test can kill it half-way. Its metadata record goes to a database
// of its own under the given folder.
//
//   tw_deps_install_child <database folder> <archive url> <executable sha256>

#include "features/deps/download_dependency.h"
#include "features/remote_config_manifest/storage.h"
#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/shell/test_support.h"
#include "service/http/curl_http_client.h"
#include "service/kv_store/kv_table.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  namespace deps = tw::features::deps;
  if (argc != 4) {
    std::fprintf(stderr, "usage: tw_deps_install_child <database folder> <url> <sha256>\n");
    return 2;
  }
  tw::runtime::Runtime rt({.worker_threads = 2});
  tw::service::kv_store::KvDatabase db(
      (std::filesystem::path(argv[1]) / "child.db").string(),
      tw::service::sql::DatabaseEncryptionKey(
          std::make_shared<tw::platform::credentials::MemoryCredentialStore>()),
      false, rt.blocking_executor());
  auto app = *tw::platform::shell::Builder().build(
      tw::platform::shell::testing::test_context("com.tarnwhistle"));
  auto manifest = *tw::features::remote_config_manifest::storage::remote_config_manifest_store_new(
      db, "remote_config_manifest", tw::zodovud::config_change::Mediator(rt.executor()), nullptr);
  auto metadata = *deps::deps_metadata_store_new(db, "dependencies_metadata");
  if (!tw::runtime::block_on(rt.executor(), deps::deps_metadata_store_init_table(metadata)))
    return 3;
  deps::Provider provider(
      app, deps::Storage(manifest), metadata,
      {.directory_path = "dependencies_executable", .download_retries = 0, .unzip_retries = 0},
      {.runtime = &rt});
  deps::ExecutableDependency tool;
  tool.name = "ffmpeg";
  tool.download_url = argv[2];
  tool.download_fallback_url = argv[2];
  tool.download_sha256 = argv[3];
  tool.archive_path = "bin/ffmpeg";
  auto directory = deps::deps_provider_dependencies_directory(provider);
  if (!directory) return 4;
  std::filesystem::create_directories(*directory);
  auto [tx, rx] = deps::deps_download_status_channel();
  { auto gone = std::move(rx); }
  deps::DependencyDownload request{
      *directory,
      provider,
      {&rt,
       std::make_shared<tw::service::http::CurlHttpClient>(
           rt.blocking_executor(),
           tw::service::http::CurlHttpClientOptions{.allow_loopback_http = true}),
       {}},
      std::move(tx),
      deps::SharedStatusMap(),
      tool,
      0,
      0};
  auto done =
      tw::runtime::block_on(rt.executor(), deps::deps_downloader_download_dependency(request));
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().debug_text().c_str());
    return 1;
  }
  return 0;
}
