// Test support for the import command: the command called through the program's command table
// from a window of the headless shell. The manifests, the code, the registry and its signature
// come from the loopback content server over https (its own certificate authority trusted by the
// test's client); the catalogue lives in an encrypted key-value file of the test's folder;
// publisher keys are made here; the fixture modules declare programs that leave a marker when they
// run.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "features/analytics/report.h"
#include "features/ext/commands/command_app_test_support.h"
#include "features/ext/engine/engine_access.h"
#include "features/ext/engine/fakes_test_support.h"
#include "features/ext/engine/instance_test_support.h"
#include "features/ext/engine/job_steps.h"
#include "features/ext/management/extensions_list.h"
#include "features/ext/publishing/documents.h"
#include "features/ext/publishing/import.h"
#include "features/ext/storage_publishers/storage.h"
#include "service/http/curl_http_client.h"
#include "service/kv_store/kv_database.h"
#include "support/content_server.h"
#include "support/signing_key.h"
#include "support/test_paths.h"

namespace tw::features::ext::commands::import_command_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Rows = std::map<std::string, std::string>;
using storage_publishers::Publisher;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// SetUp puts these two paths into the configured addresses and publish_registry serves under them,
// so a change here moves both sides together.
inline constexpr char kRegistryPath[] = "/extensions-publishing/registry.json5";
inline constexpr char kRegistrySignaturePath[] = "/extensions-publishing/registry.json5.signature";

// A publisher with a key pair of its own; its key written as the records carry it.
struct TestPublisher {
  // Generated per object, so two TestPublisher values differ in key even when their records carry
  // the same id; the takeover test relies on that.
  tw::testing::SigningKey key = tw::testing::SigningKey::generate();
  // The key stays fixed while id, name and url are free, which lets a test present one key under
  // several identities or several keys under one id.
  Publisher record(std::string id = "acme", std::string name = "Acme",
                   std::string url = "https://acme.example") const {
    return {std::move(id), std::move(name), std::move(url), tw::testing::base64(key.public_pem())};
  }
  // The signature covers exactly these bytes, so the same string has to go into the manifest or be
  // served at its code address.
  std::string sign(std::string_view code) const { return key.sign_base64(code); }
};

// A well-formed video module with one stage run by `tool`, whose health check is "-version".
struct Module {
  // Written into the metadata as the extension's name, which also keys its stored rows:
  // "imported-video" gives the row "extension:imported-video". Modules meant to be stored side by
  // side need different names.
  std::string name = "imported-video";
  std::string tool;
  // Lands at the top level of the module, so it executes when the module is evaluated, before any
  // of its methods can be called.
  std::string before;         // statements before the module's object
  // Must be a complete function body with its own return statement, because it replaces the
  // default one whole.
  std::string metadata_hook;  // replaces extensionMetadata's body when set
  // A JavaScript expression placed after "return". The extension in nameWithExtension shows up in
  // the reviewed command: "out.mp4" is shown as "file_2.mp4", "out.mkv" as "file_2.mkv".
  std::string stages = R"({ stages: [{ id: "encode", executableId: "tool" }],
                            files: { out: { type: "output", nameWithExtension: "out.mp4" } } })";

  // Builds the source by concatenation. Name and tool path pass through a JSON dump, which quotes
  // and escapes them into valid string literals; before, metadata_hook and stages go in raw and
  // must be valid JavaScript. The health check expects exit code 0, so a tool script made with
  // code 1 fails it.
  std::string code() const {
    const std::string metadata = metadata_hook.empty()
                                     ? "return { name: " + Json(name).dump() +
                                           R"(, version: 1, description: "Imported", )"
                                           R"(supportedMediaType: "video" };)"
                                     : metadata_hook;
    return before + "export default {\n  extensionMetadata() { " + metadata +
           " },\n"
           "  extensionVariables() { return { level: { type: \"external\", format: \"string\", "
           "defaultValue: \"1\", description: \"Level\" } }; },\n"
           "  prepareExecutables(c) { return { tool: { absolutePath: " +
           Json(tool).dump() +
           ", healthcheck: { args: [\"-version\"], exitCode: 0 } } }; },\n"
           "  checkExtensionSupportsFile(c) { return true; },\n"
           "  prepareStages(c) { return " +
           stages +
           "; },\n"
           "  makeStageArgs(c) { return [\"-i\", c.filesParams.inputFilePath, c.files.out]; },\n"
           "  onNewLine(c) { return { type: \"skip\" }; },\n"
           "  onExit(c) { return { type: \"complete\" }; },\n"
           "};\n";
  }
};

// An absent publisher or signature leaves its key out of the manifest instead of writing null.
// With by_url the third argument is an address and the code itself is not in the manifest, so the
// served code can change while the manifest stays the same.
inline Json manifest_json(const std::optional<Publisher>& publisher,
                          const std::optional<std::string>& signature,
                          const std::string& code_or_url, bool by_url = false) {
  Json extension = by_url ? Json{{"type", "url"}, {"code_url", code_or_url}}
                          : Json{{"type", "code"}, {"code", code_or_url}};
  // The signature belongs inside the extension object, while the publisher sits beside it at the
  // top level.
  if (signature) extension["codeSignature"] = *signature;
  Json m{{"extension", extension}};
  // Goes through the wire writer and back, so the manifest spells the publisher's fields as the
  // stored records do.
  if (publisher) m["publisher"] = Json::parse(wire::write_json(*publisher));
  return m;
}

// Hands the command the engine steps built by the fixture. The pointer is empty until SetUp fills
// it, which happens before the object is given to the app.
struct StepsAccess : engine::EngineAccess {
  Result<std::shared_ptr<engine::EngineJobSteps>> job_steps() const override { return steps; }
  std::shared_ptr<engine::EngineJobSteps> steps;
};

// Each test gets a fresh object, hence new keys, a new server and empty tables. The app receives
// copies of the store and the configuration, while tests inspect the results through store_ and
// direct SQL on the same database.
class ImportCommandTest : public engine::testing::InstanceFixture {
 protected:
  void SetUp() override {
    // The base fixture comes first, since the steps below use its tables, context and folder; a
    // fatal failure there ends this SetUp too.
    ASSERT_NO_FATAL_FAILURE(InstanceFixture::SetUp());
    media_files_.reusable_presets[common::MediaType::video] = {{"quality", {{"type", "high"}}}};
    // Resolves any input as an mp4 with its output under the test's folder, without looking at the
    // file. It captures this, so it must not be called after the fixture is gone.
    media_files_.resolve_with = [this](const std::string& input, const Json&) {
      jsbridge::FilesParams params;
      params.input_file_path = input;
      params.input_file_extension = "mp4";
      params.output_directory = (dir_.path() / "out").string();
      params.output_file_name = "input";
      return params;
    };
    // This list decides what snapshot and empty_catalogue cover; a table missing here would escape
    // the "nothing was stored" checks.
    for (const auto& t : {settings_, variables_, extensions_, publishers_})
      tables_.push_back(t);

    http_ = std::make_shared<service::http::CurlHttpClient>(
        blocking_.get_executor(),
        service::http::CurlHttpClientOptions{.connect_timeout = std::chrono::seconds(5),
                                             .total_timeout = std::chrono::seconds(10),
                                             .ca_file = server_.ca_file()});
    // Must precede store_, which is built from the dereferenced manifest_store_, and must follow
    // http_, which it is given.
    manifest_store_.emplace(manifest_->table(), manifest_->mediator(), http_);
    // Reuses the base fixture's stores, so rows written by the command and rows read by the tests
    // are the same; only the storage_js part is built here.
    const storage::Storage& base = context().extensions;
    store_.emplace(base.extensions(), base.remote_state(), base.publishers(), base.variables(),
                   base.user_settings(), storage_js::Storage(*manifest_store_));

    // The configuration must be complete before the app gets its copy below; a later change to
    // config_ would not reach the command.
    config_.cli_extensions.publishing_registry_url = server_.url(kRegistryPath);
    config_.cli_extensions.publishing_registry_signature_url = server_.url(kRegistrySignaturePath);
    config_.remote_configs_signing_public_key = registry_key_.public_pem();
    config_.js.settings = {33554432, 262144, 1048576};
    // The registry lists acme's key under another name and url than record() gives by default, so
    // a stored record reveals whether the registry's or the manifest's identity was used.
    publish_registry({{acme_.record("acme", "Acme Registered", "https://acme.registered")}, {}});

    access_ = std::make_shared<StepsAccess>();
    access_->steps = std::make_shared<engine::EngineJobSteps>(context(), media_files_);
    c_.emplace(runtime_);
    // The conversion makes manage see the EngineAccess interface as the pointer's type instead of
    // StepsAccess.
    c_->app->manage(std::shared_ptr<engine::EngineAccess>(access_));
    // A copy of the store, yet the tests read the review memory through store_, so copies have to
    // share that memory.
    c_->app->manage(std::make_shared<storage::Storage>(*store_));
    c_->app->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(config_));
    // Exits with 0, so a default module passes its health check. A test wanting a failing tool
    // assigns tool_ before it calls module().
    tool_ = script("tool", 0);
  }
  void TearDown() override {
    // The app was built over the base fixture's runtime, so it goes before the base is torn down.
    c_.reset();
    InstanceFixture::TearDown();
  }

  void publish_registry(const publishing::PublishingRegistry& registry) {
    // The signature is made over the whole text, leading comment and final newline included.
    // Verification therefore has to use the bytes as received, not a re-serialised registry.
    const std::string text = "// trusted\n" + wire::write_json(registry) + "\n";
    server_.serve(kRegistryPath, {.body = text, .etag = "\"r1\""});
    server_.serve(kRegistrySignaturePath,
                  {.body = registry_key_.sign_base64(text), .etag = "\"s1\""});
  }
  // Serves the manifest and answers its https address.
  std::string serve_manifest(const Json& manifest, const std::string& path = "/m/ext.json") {
    server_.serve(path, {.body = manifest.dump()});
    return server_.url(path);
  }
  // A manifest of `code` signed by acme, served.
  std::string signed_by_acme(const std::string& code, const std::string& path = "/m/ext.json") {
    // Uses the default identity, whose name and url differ from the registry's entry for the same
    // key.
    return serve_manifest(manifest_json(acme_.record(), acme_.sign(code), code), path);
  }
  std::string unsigned_module(const std::string& code, const std::string& path = "/m/ext.json") {
    return serve_manifest(manifest_json(std::nullopt, std::nullopt, code), path);
  }

  // The answer of the command; an argument error fails the call.
  Result<Json> call(const std::string& source, Json bypass = Json::array()) {
    Json args{{"source", source}};
    // A discarded value stands for "leave the argument out", which differs from passing null or an
    // empty array; the bypass test uses all three.
    if (!bypass.is_discarded()) args["bypass"] = std::move(bypass);
    return c_->call("feature_ext_import_extension", std::move(args));
  }
  Json import(const std::string& source, Json bypass = Json::array()) {
    auto r = call(source, std::move(bypass));
    // The streamed text is evaluated only when the expectation fails, so error() is not touched on
    // success. The null returned on failure makes the caller's comparison fail as well.
    EXPECT_TRUE(r) << r.error().debug_text();
    return r ? *r : Json();
  }

  // A program that appends its arguments to a marker beside itself and exits with `code`.
  std::string script(const std::string& name, int code) {
    const fs::path path = dir_.path() / name;
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before it is made executable.
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> '" << marker(name) << "'\nexit " << code
                        << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  std::string marker(const std::string& name) const {
    return (dir_.path() / (name + ".ran")).string();
  }
  // Tests only that the marker exists. It outlives an import, so a test that needs a fresh answer
  // removes the file first.
  bool ran(const std::string& name = "tool") const { return fs::exists(marker(name)); }

  Module module() const {
    Module m;
    m.tool = tool_;
    return m;
  }

  // Every row of the catalogue's and the settings' tables.
  std::map<std::string, Rows> snapshot() {
    auto pool = await(service::kv_store::kv_store_pool_init(kv_.db()));
    EXPECT_TRUE(pool);
    std::map<std::string, Rows> out;
    for (const auto& table : tables_) {
      auto rows = await(
          (*pool)->fetch_all(service::sql::Query("SELECT key, value FROM " + table.quoted())));
      EXPECT_TRUE(rows) << rows.error().debug_text();
      // Creates the entry even when the table has no rows, which is what makes an empty snapshot
      // equal to empty_catalogue().
      Rows& into = out[table.quoted()];
      for (const auto& row : *rows)
        into[*row.text(0)] = *row.text(1);
    }
    return out;
  }
  // The rows are copied out of the temporary snapshot before it is destroyed.
  Rows rows(const service::kv_store::KvTable& table) { return snapshot()[table.quoted()]; }
  void sql(const std::string& statement) {
    auto pool = await(service::kv_store::kv_store_pool_init(kv_.db()));
    ASSERT_TRUE(pool);
    ASSERT_TRUE(await((*pool)->execute(service::sql::Query(statement))));
  }
  std::map<std::string, Rows> empty_catalogue() {
    std::map<std::string, Rows> out;
    for (const auto& table : tables_)
      out[table.quoted()];
    return out;
  }

  // The payloads of the reports sent under `key`.
  std::vector<Json> reported(const std::string& key) const {
    std::vector<Json> out;
    // A report without a payload counts as null, so the result's length is still the number of
    // reports under the key.
    for (const auto& r : reports_.reports())
      if (r.key == key) out.push_back(r.payload.value_or(Json()));
    return out;
  }

  std::optional<storage::Extension> stored(const std::string& name) {
    auto e = await(storage::ext_store_get_extension(*store_, name));
    if (!e) return std::nullopt;
    return *e;
  }
  std::optional<std::string> preferred() {
    return await(usersettings::storage::usersettings_get_preferred_extension(
        store_->user_settings(), common::MediaType::video));
  }

  engine::testing::FakeMediaFiles media_files_;
  std::vector<service::kv_store::KvTable> tables_;
  // Members are destroyed in reverse order, so this pool and the server outlive the client that
  // uses them.
  boost::asio::thread_pool blocking_{2};
  tw::testing::ContentServer server_{{.tls = true}};
  std::shared_ptr<service::http::CurlHttpClient> http_;
  std::optional<remote_config_manifest::storage::Storage> manifest_store_;
  std::optional<storage::Storage> store_;
  tw::testing::SigningKey registry_key_ = tw::testing::SigningKey::generate();
  zodovud::config::TarnwhistleConfig config_;
  TestPublisher acme_;
  std::shared_ptr<StepsAccess> access_;
  std::optional<testing::CommandTableApp> c_;
  std::string tool_;
};

}  // namespace tw::features::ext::commands::import_command_test
