// Test support: a tool provider over a real key-value database file under a temporary
// XDG_DATA_HOME, with a manifest whose tool section the test stores, and JSON5 tool records
// built member by member.
//
//   DepsFixture f;
//   f.store_tools(R"({"linux-x64": {executables: [)" + tool_json5("ffmpeg") + "]}}");
//   auto path = f.run(deps_provider_get_executable_path(f.provider, "ffmpeg"));
#pragma once

#include "features/deps/provider.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_support.h"
#include "service/kv_store/kv_table.h"
#include "utils/wire/wire.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tw::features::deps::testing {

inline std::string quoted(const std::string& s) {
  return wire::write_json(s);
}

// One tool of a manifest's list, as JSON5 text.
inline std::string tool_json5(const std::string& name, const std::string& archive_path = "bin/tool",
                              const std::string& description = "A tool") {
  return "{name: " + quoted(name) + ", description: " + quoted(description) +
         ", download_url: \"https://a.example/t.zip\", download_fallback_url: "
         "\"https://b.example/t.zip\", download_sha256: \"abc\", archive_path: " +
         quoted(archive_path) + ", healthcheck: {args: [\"-version\"], exit_code: 0}}";
}

// The tool section listing `tools` (JSON5 records joined by commas) under this build's key.
inline std::string platform_tools(const std::string& tools) {
  return std::string(R"({"linux-x64": {executables: [)") + tools + "]}}";
}

class DepsFixture {
 public:
  // `invoke` answers the application's front-end calls (none: the shell's default).
  explicit DepsFixture(platform::shell::InvokeHandler invoke = {})
      : app(build_app(std::move(invoke))) {
    check(run(service::kv_store::kv_store_create_table(manifest.table())));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt.executor(), std::move(task));
  }

  // Stores a manifest whose `dependencies_sideloaded` is the given JSON5 value; none removes it.
  void store_tools(std::optional<std::string> dependencies_sideloaded) {
    if (!dependencies_sideloaded) {
      check(run(service::kv_store::kv_store_delete(manifest.table(),
                                                   remote_config_manifest::kManifestKey)));
      return;
    }
    auto record = remote_config_manifest::remote_config_manifest_from_json5(
        remote_config_manifest::testing::manifest_text(
            {{"dependencies_sideloaded", *dependencies_sideloaded}}));
    if (!record) throw std::runtime_error(record.error().full_text());
    check(run(service::kv_store::kv_store_set_text(
        manifest.table(), remote_config_manifest::kManifestKey, wire::write_json(*record))));
  }

  // $XDG_DATA_HOME/com.tarnwhistle
  std::string data_dir() const { return (xdg.data() / "com.tarnwhistle").string(); }

  static void check(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }

  static std::shared_ptr<platform::shell::App> build_app(platform::shell::InvokeHandler invoke) {
    platform::shell::Builder builder;
    if (invoke) builder.invoke_handler(std::move(invoke));
    return *builder.build(platform::shell::testing::test_context("com.tarnwhistle"));
  }

  platform::shell::testing::TempXdg xdg;
  runtime::Runtime rt{{.worker_threads = 2}};
  service::kv_store::KvDatabase db{
      (xdg.data() / "kv.db").string(),
      service::sql::DatabaseEncryptionKey(
          std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, rt.blocking_executor()};
  std::shared_ptr<platform::shell::App> app;
  remote_config_manifest::storage::Storage manifest =
      *remote_config_manifest::storage::remote_config_manifest_store_new(
          db, "remote_config_manifest", zodovud::config_change::Mediator(rt.executor()), nullptr);
  MetadataStorage metadata = *deps_metadata_store_new(db, "dependencies_metadata");
  Provider provider{
      app, Storage(manifest), metadata,
      DependenciesConfig{
          .directory_path = "dependencies_executable", .download_retries = 3, .unzip_retries = 2},
      ProviderOptions{.runtime = &rt, .healthcheck_timeout = std::chrono::seconds(5)}};
};

}  // namespace tw::features::deps::testing
