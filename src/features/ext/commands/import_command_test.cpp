// The import command, called through the program's command table from a window of the headless
// shell. The manifests, the code, the registry and its signature come from the loopback content
// server over https (its own certificate authority trusted by the test's client); the catalogue
// lives in an encrypted key-value file of the test's folder; publisher keys are made here; the
// fixture modules declare programs that leave a marker when they run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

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

namespace tw::features::ext::commands {
namespace import_command_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Rows = std::map<std::string, std::string>;
using storage_publishers::Publisher;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kRegistryPath[] = "/extensions-publishing/registry.json5";
constexpr char kRegistrySignaturePath[] = "/extensions-publishing/registry.json5.signature";

// A publisher with a key pair of its own; its key written as the records carry it.
struct TestPublisher {
  tw::testing::SigningKey key = tw::testing::SigningKey::generate();
  Publisher record(std::string id = "acme", std::string name = "Acme",
                   std::string url = "https://acme.example") const {
    return {std::move(id), std::move(name), std::move(url), tw::testing::base64(key.public_pem())};
  }
  std::string sign(std::string_view code) const { return key.sign_base64(code); }
};

// A well-formed video module with one stage run by `tool`, whose health check is "-version".
struct Module {
  std::string name = "imported-video";
  std::string tool;
  std::string before;         // statements before the module's object
  std::string metadata_hook;  // replaces extensionMetadata's body when set
  std::string stages = R"({ stages: [{ id: "encode", executableId: "tool" }],
                            files: { out: { type: "output", nameWithExtension: "out.mp4" } } })";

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

Json manifest_json(const std::optional<Publisher>& publisher,
                   const std::optional<std::string>& signature, const std::string& code_or_url,
                   bool by_url = false) {
  Json extension = by_url ? Json{{"type", "url"}, {"code_url", code_or_url}}
                          : Json{{"type", "code"}, {"code", code_or_url}};
  if (signature) extension["codeSignature"] = *signature;
  Json m{{"extension", extension}};
  if (publisher) m["publisher"] = Json::parse(wire::write_json(*publisher));
  return m;
}

struct StepsAccess : engine::EngineAccess {
  Result<std::shared_ptr<engine::EngineJobSteps>> job_steps() const override { return steps; }
  std::shared_ptr<engine::EngineJobSteps> steps;
};

class ImportCommandTest : public engine::testing::InstanceFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InstanceFixture::SetUp());
    media_files_.reusable_presets[common::MediaType::video] = {{"quality", {{"type", "high"}}}};
    media_files_.resolve_with = [this](const std::string& input, const Json&) {
      jsbridge::FilesParams params;
      params.input_file_path = input;
      params.input_file_extension = "mp4";
      params.output_directory = (dir_.path() / "out").string();
      params.output_file_name = "input";
      return params;
    };
    for (const auto& t : {settings_, variables_, extensions_, publishers_})
      tables_.push_back(t);

    http_ = std::make_shared<service::http::CurlHttpClient>(
        blocking_.get_executor(),
        service::http::CurlHttpClientOptions{.connect_timeout = std::chrono::seconds(5),
                                             .total_timeout = std::chrono::seconds(10),
                                             .ca_file = server_.ca_file()});
    manifest_store_.emplace(manifest_->table(), manifest_->mediator(), http_);
    const storage::Storage& base = context().extensions;
    store_.emplace(base.extensions(), base.remote_state(), base.publishers(), base.variables(),
                   base.user_settings(), storage_js::Storage(*manifest_store_));

    config_.cli_extensions.publishing_registry_url = server_.url(kRegistryPath);
    config_.cli_extensions.publishing_registry_signature_url = server_.url(kRegistrySignaturePath);
    config_.remote_configs_signing_public_key = registry_key_.public_pem();
    config_.js.settings = {33554432, 262144, 1048576};
    publish_registry({{acme_.record("acme", "Acme Registered", "https://acme.registered")}, {}});

    access_ = std::make_shared<StepsAccess>();
    access_->steps = std::make_shared<engine::EngineJobSteps>(context(), media_files_);
    c_.emplace(runtime_);
    c_->app->manage(std::shared_ptr<engine::EngineAccess>(access_));
    c_->app->manage(std::make_shared<storage::Storage>(*store_));
    c_->app->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(config_));
    tool_ = script("tool", 0);
  }
  void TearDown() override {
    c_.reset();
    InstanceFixture::TearDown();
  }

  void publish_registry(const publishing::PublishingRegistry& registry) {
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
    return serve_manifest(manifest_json(acme_.record(), acme_.sign(code), code), path);
  }
  std::string unsigned_module(const std::string& code, const std::string& path = "/m/ext.json") {
    return serve_manifest(manifest_json(std::nullopt, std::nullopt, code), path);
  }

  // The answer of the command; an argument error fails the call.
  Result<Json> call(const std::string& source, Json bypass = Json::array()) {
    Json args{{"source", source}};
    if (!bypass.is_discarded()) args["bypass"] = std::move(bypass);
    return c_->call("feature_ext_import_extension", std::move(args));
  }
  Json import(const std::string& source, Json bypass = Json::array()) {
    auto r = call(source, std::move(bypass));
    EXPECT_TRUE(r) << r.error().debug_text();
    return r ? *r : Json();
  }

  // A program that appends its arguments to a marker beside itself and exits with `code`.
  std::string script(const std::string& name, int code) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> '" << marker(name) << "'\nexit " << code
                        << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  std::string marker(const std::string& name) const {
    return (dir_.path() / (name + ".ran")).string();
  }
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
      Rows& into = out[table.quoted()];
      for (const auto& row : *rows)
        into[*row.text(0)] = *row.text(1);
    }
    return out;
  }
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

TEST_F(ImportCommandTest, SourcesThatAreNoHttpsAddressAreReadAsFilesOrRefused) {
  const std::string missing = (dir_.path() / "absent.json").string();
  const std::string http_source = "http://127.0.0.1:" + std::to_string(server_.port()) + "/m.json";
  struct Case {
    std::string source;
    std::string label;
    std::vector<std::string> chain_start;
  };
  const Case cases[] = {
      // Neither a lower-case address prefix nor an absolute path: labelled as inline text.
      {"HTTPS://127.0.0.1/m.json",
       "inline",
       {"ext-import-read-manifest source=HTTPS://127.0.0.1/m.json",
        "ext-import-read-file path=HTTPS://127.0.0.1/m.json"}},
      {http_source,
       "url",
       {"ext-import-read-manifest source=" + http_source,
        "ext-import-insecure-url source=" + http_source}},
      {"file://" + missing,
       "file",
       {"ext-import-read-manifest source=file://" + missing,
        "ext-import-read-file path=file://" + missing}},
      {missing,
       "file",
       {"ext-import-read-manifest source=" + missing, "ext-import-read-file path=" + missing}},
      {"manifest",
       "inline",
       {"ext-import-read-manifest source=manifest", "ext-import-read-file path=manifest"}},
  };
  for (const auto& c : cases) {
    reports_.sink().clear();
    const Json answer = import(c.source);
    ASSERT_EQ(answer["status"], "failure") << c.source;
    const std::string details = answer["details"];
    std::string expected_start = c.chain_start[0] + "\n\nCaused by:\n";
    EXPECT_THAT(details, StartsWith(expected_start)) << details;
    EXPECT_THAT(details, HasSubstr(c.chain_start[1])) << details;
    EXPECT_EQ(reported("ext-import-extension-failure"),
              std::vector<Json>{Json({{"source_type", c.label}, {"has_source", true}})})
        << c.source;
    EXPECT_EQ(reports_.keys(), std::vector<std::string>{"ext-import-extension-failure"});
  }
  // The missing file's own error is among the causes.
  const Json absent = import(missing);
  EXPECT_THAT(absent["details"].get<std::string>(), HasSubstr("No such file or directory"));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(snapshot(), empty_catalogue());
}

TEST_F(ImportCommandTest, InlineCodeIsALocalFileAndDownloadedCodeAUrl) {
  const std::string code = module().code();
  EXPECT_EQ(import(signed_by_acme(code)), Json({{"status", "success"}}));
  auto inline_record = stored("imported-video");
  ASSERT_TRUE(inline_record);
  EXPECT_EQ(inline_record->import_source, storage::ImportSource::local_file);
  EXPECT_EQ(inline_record->code_js, code);

  Module other = module();
  other.name = "downloaded-video";
  const std::string downloaded = other.code();
  server_.serve("/code/ext.js", {.body = downloaded});
  const std::string source = serve_manifest(
      manifest_json(acme_.record(), acme_.sign(downloaded), server_.url("/code/ext.js"), true),
      "/m/by-url.json");
  EXPECT_EQ(import(source), Json({{"status", "success"}}));
  auto url_record = stored("downloaded-video");
  ASSERT_TRUE(url_record);
  EXPECT_EQ(url_record->import_source, storage::ImportSource::url);
  EXPECT_EQ(url_record->code_js, downloaded);
  EXPECT_EQ(server_.requests_for("/code/ext.js").size(), 1u);

  // Only https reaches the code, whatever scheme the manifest names.
  const auto before = snapshot();
  const Json local = import(serve_manifest(
      manifest_json(acme_.record(), acme_.sign("x"), "file:///etc/hostname", true), "/m/f.json"));
  ASSERT_EQ(local["status"], "failure");
  EXPECT_THAT(local["details"].get<std::string>(),
              StartsWith("ext-import-read-code url=file:///etc/hostname\n"));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ImportCommandTest, RefusalsStoreNothingAndRunNothing) {
  const Json all_kinds = {"validation_failure", "signature_failure", "conflict",
                          "validation_warning", "command_warning"};
  const TestPublisher stranger;
  const std::string code = module().code();
  struct Case {
    const char* what;
    std::function<std::string()> source;
    Json bypass;
    Json answer;
    const char* report;
  };
  const std::vector<Case> cases = {
      {"unsigned, with a publisher",
       [&] { return serve_manifest(manifest_json(acme_.record(), std::nullopt, code)); },
       Json::array(),
       {{"status", "source_verification_failed"}},
       "ext-import-extension-signature-failed"},
      {"signed over other bytes",
       [&] { return serve_manifest(manifest_json(acme_.record(), acme_.sign(code + " "), code)); },
       all_kinds,
       {{"status", "invalid_signature"}},
       "ext-import-extension-signature-invalid"},
      {"code changed after it was signed",
       [&] {
         server_.serve("/code/changed.js", {.body = code});
         const std::string source = serve_manifest(manifest_json(
             acme_.record(), acme_.sign(code), server_.url("/code/changed.js"), true));
         server_.set_body("/code/changed.js", code + "// changed\n");
         return source;
       },
       all_kinds,
       {{"status", "invalid_signature"}},
       "ext-import-extension-signature-invalid"},
      {"a key the registry does not list",
       [&] { return serve_manifest(manifest_json(stranger.record(), stranger.sign(code), code)); },
       Json::array(),
       {{"status", "registry_trust_failed"}},
       "ext-import-extension-signature-validation-failed"},
  };
  for (const auto& c : cases) {
    reports_.sink().clear();
    server_.clear_requests();
    EXPECT_EQ(import(c.source(), c.bypass), c.answer) << c.what;
    EXPECT_EQ(reports_.keys(), std::vector<std::string>{c.report}) << c.what;
    EXPECT_EQ(snapshot(), empty_catalogue()) << c.what;
  }
  EXPECT_FALSE(ran());
  // The unsigned manifest asked nothing of the registry.
  reports_.sink().clear();
  server_.clear_requests();
  import(serve_manifest(manifest_json(acme_.record(), std::nullopt, code)));
  EXPECT_TRUE(server_.requests_for(kRegistryPath).empty());
  EXPECT_TRUE(server_.requests_for(kRegistrySignaturePath).empty());

  // An untrusted key let through goes on, to the review of its command lines.
  const Json let_through =
      import(serve_manifest(manifest_json(stranger.record(), stranger.sign(code), code)),
             {"validation_failure"});
  EXPECT_EQ(let_through["status"], "command_warning");
  EXPECT_FALSE(ran());
}

TEST_F(ImportCommandTest, FailuresOfTheRegistryTheModuleAndTheValidation) {
  const std::string code = module().code();
  const std::string source = signed_by_acme(code);

  server_.remove(kRegistrySignaturePath);
  const Json unreachable = import(source, {"validation_failure"});
  ASSERT_EQ(unreachable["status"], "failure");
  EXPECT_THAT(unreachable["details"].get<std::string>(),
              StartsWith("ext-publishing-fetch-registry-signature\n"));
  publish_registry({{acme_.record()}, {}});

  Module throwing = module();
  throwing.before = "throw new Error(\"broken at load\");\n";
  const Json load = import(signed_by_acme(throwing.code(), "/m/throws.json"));
  ASSERT_EQ(load["status"], "failure");
  EXPECT_THAT(load["details"].get<std::string>(),
              StartsWith("cli-extensions-init-error imported_extension"));

  Module no_stages = module();
  no_stages.stages = "{ stages: [], files: {} }";
  reports_.sink().clear();
  const Json invalid =
      import(signed_by_acme(no_stages.code(), "/m/invalid.json"), {"validation_warning"});
  ASSERT_EQ(invalid["status"], "validation_error");
  EXPECT_THAT(invalid["details"].get<std::string>(), StartsWith("validate-stages\n"));
  EXPECT_EQ(reported("ext-import-extension-validation-error"),
            std::vector<Json>{Json({{"source_type", "url"},
                                    {"has_source", true},
                                    {"has_publisher_id", true},
                                    {"has_extension_name", true},
                                    {"has_details", true}})});
  EXPECT_EQ(snapshot(), empty_catalogue());
}

TEST_F(ImportCommandTest, AModuleThatNeverAnswersIsCutOffAtTheBound) {
  Module stuck = module();
  stuck.metadata_hook = "for (;;) {}";
  const std::string source = signed_by_acme(stuck.code());
  publishing::ImportServices services{.config = config_,
                                      .engine = *access_,
                                      .store = *store_,
                                      .runtime = runtime_,
                                      .options = {.step_timeout = std::chrono::milliseconds(300)}};
  const auto started = std::chrono::steady_clock::now();
  auto r = await(publishing::ext_import_extension(services, source, {}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().debug_text(), HasSubstr("js-hook-timed-out hook=extensionMetadata"));
  EXPECT_EQ(snapshot(), empty_catalogue());
}

TEST_F(ImportCommandTest, NamesOfPredefinedAndInstalledExtensions) {
  storage::Extension predefined{.kind = storage::ExtensionKind::embedded_predefined,
                                .name = "imported-video",
                                .code_js = "export default {}"};
  ASSERT_TRUE(await(storage::ext_store_upsert_extension(*store_, predefined)));
  const auto before = snapshot();
  const std::string source = signed_by_acme(module().code());
  for (const Json& bypass : {Json::array(), Json{"conflict"}}) {
    reports_.sink().clear();
    EXPECT_EQ(import(source, bypass),
              Json({{"status", "reserved_conflict"}, {"conflict_key", "name"}}));
    EXPECT_EQ(reported("ext-import-extension-predefined-conflict"),
              std::vector<Json>{Json({{"source_type", "url"},
                                      {"has_source", true},
                                      {"has_publisher_id", true},
                                      {"has_extension_name", true},
                                      {"conflict_key", "name"},
                                      {"has_conflicting_extension_name", true}})});
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(ran());
}

TEST_F(ImportCommandTest, AnInstalledNameIsReplacedWholeOnlyWhenTheUserAgrees) {
  // An earlier import of the same name from another publisher, with a value and the preference.
  const TestPublisher old_publisher;
  publish_registry({{acme_.record(), old_publisher.record("old")}, {}});
  Module first = module();
  const std::string old_code = first.code() + "// first\n";
  EXPECT_EQ(import(serve_manifest(
                manifest_json(old_publisher.record("old"), old_publisher.sign(old_code), old_code),
                "/m/old.json")),
            Json({{"status", "success"}}));
  ASSERT_TRUE(await(storage_variables::ext_variables_upsert(
      store_->variables(),
      {"imported-video", "level",
       storage_variables::VariableEntityValue{storage_variables::VariableEntityString{"9"}}})));
  const auto installed = snapshot();

  const std::string source = signed_by_acme(module().code());
  reports_.sink().clear();
  EXPECT_EQ(import(source), Json({{"status", "conflict"}}));
  EXPECT_EQ(reports_.keys(), std::vector<std::string>{"ext-import-extension-conflict"});
  EXPECT_EQ(snapshot(), installed);

  EXPECT_EQ(import(source, {"conflict"}), Json({{"status", "success"}}));
  auto record = stored("imported-video");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->code_js, module().code());
  const Rows publishers = rows(publishers_);
  EXPECT_FALSE(publishers.contains("publisher:old"));
  EXPECT_TRUE(publishers.contains("publisher:acme"));
  auto values = await(storage_variables::ext_variables_find_by_extension_id(
      store_->variables(), "imported-video", "level"));
  ASSERT_TRUE(values);
  EXPECT_FALSE(values->empty());
  for (const auto& v : *values)
    EXPECT_EQ(v.variable_value, std::nullopt) << v.variable_name;
  EXPECT_EQ(preferred(), "imported-video");

  // One stored record that cannot be read stops the import before anything runs.
  sql("INSERT INTO " + extensions_.quoted() + " (key, value) VALUES ('broken', '{\"kind\":1}')");
  fs::remove(marker("tool"));
  const auto broken = snapshot();
  const Json failed =
      import(signed_by_acme(module().code() + "// again\n", "/m/again.json"), {"conflict"});
  ASSERT_EQ(failed["status"], "failure");
  EXPECT_THAT(failed["details"].get<std::string>(),
              StartsWith("cli-extensions-store-extension-json-parse-error broken"));
  EXPECT_FALSE(ran());
  EXPECT_EQ(snapshot(), broken);
}

TEST_F(ImportCommandTest, ATrustedKeyIsStoredUnderTheRegistrysPublisher) {
  // The manifest names acme's key under an identity of its own.
  const std::string code = module().code();
  const Publisher claimed = acme_.record("impostor", "Someone Else", "https://someone.example");
  EXPECT_EQ(import(serve_manifest(manifest_json(claimed, acme_.sign(code), code))),
            Json({{"status", "success"}}));
  const Publisher registered = acme_.record("acme", "Acme Registered", "https://acme.registered");
  EXPECT_EQ(
      rows(publishers_),
      (Rows{{"publisher:acme", wire::write_json(storage_publishers::Entry(
                                   storage_publishers::PublisherEntry{registered}))},
            {"extension:imported-video",
             wire::write_json(storage_publishers::Entry(storage_publishers::ExtensionLink{
                 "imported-video", "acme", storage_publishers::VerificationStatus::verified}))}}));
  auto link = await(storage_publishers::ext_publishers_get_extension_publisher(store_->publishers(),
                                                                               "imported-video"));
  ASSERT_TRUE(link && *link);
  const Json shown = Json::parse(wire::write_json(
      management::extension_publisher_dto(storage::ExtensionKind::external, *link)));
  EXPECT_EQ(shown["id"], "acme");
  EXPECT_EQ(shown["name"], "Acme Registered");
  EXPECT_EQ(shown["url"], "https://acme.registered");
  EXPECT_EQ(shown["verification_status"], "verified");
}

TEST_F(ImportCommandTest, AnUnverifiedExtensionRunsNothingBeforeItsReview) {
  tool_ = script("failing-tool", 1);
  Module m = module();
  const std::string source = unsigned_module(m.code());
  const std::string ran_marker = "failing-tool";

  EXPECT_EQ(import(source), Json({{"status", "source_verification_failed"}}));
  EXPECT_EQ(reported("ext-import-extension-signature-failed"),
            std::vector<Json>{Json({{"source_type", "url"}, {"has_source", true}})});

  reports_.sink().clear();
  const Json review = import(source, {"signature_failure"});
  EXPECT_EQ(review, Json({{"status", "command_warning"},
                          {"examples",
                           {{{"executable", tool_}, {"args", {"-i", "input.mp4", "file_2.mp4"}}},
                            {{"executable", tool_}, {"args", {"-version"}}}}},
                          {"show_disclaimer", true}}));
  EXPECT_EQ(reported("ext-import-extension-command-warning"),
            std::vector<Json>{Json({{"source_type", "url"},
                                    {"has_source", true},
                                    {"has_publisher_id", true},
                                    {"has_extension_name", true}})});
  EXPECT_FALSE(ran(ran_marker));
  EXPECT_EQ(snapshot(), empty_catalogue());

  const Json warning = import(source, {"signature_failure", "command_warning"});
  EXPECT_TRUE(ran(ran_marker));
  ASSERT_EQ(warning["status"], "validation_warning");
  EXPECT_THAT(warning["details"].get<std::string>(),
              StartsWith("Healthcheck failed for '" + tool_ + "'"));
  EXPECT_EQ(warning["show_disclaimer"], true);
  EXPECT_EQ(snapshot(), empty_catalogue());

  EXPECT_EQ(import(source, {"signature_failure", "command_warning", "validation_warning"}),
            Json({{"status", "success"}}));
  const Publisher local = publishing::ext_import_local_publisher();
  EXPECT_EQ(local, (Publisher{"local", "Local file", "http://127.0.0.1", ""}));
  EXPECT_EQ(
      rows(publishers_),
      (Rows{{"publisher:local", wire::write_json(storage_publishers::Entry(
                                    storage_publishers::PublisherEntry{local}))},
            {"extension:imported-video",
             wire::write_json(storage_publishers::Entry(storage_publishers::ExtensionLink{
                 "imported-video", "local", storage_publishers::VerificationStatus::unknown}))}}));
  EXPECT_EQ(preferred(), "imported-video");
}

TEST_F(ImportCommandTest, TheEndToEndVideoExtensionSignedByATrustedPublisher) {
  std::ifstream in(tw::testing::source_path("tests/e2e/extensions/ffmpeg_video.js"));
  const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(code.empty());
  ASSERT_TRUE(await(usersettings::storage::usersettings_set_preferred_extension(
      store_->user_settings(), common::MediaType::video, "someone-else")));
  const std::string source = signed_by_acme(code);

  const Json warning = import(source);
  ASSERT_EQ(warning["status"], "validation_warning") << warning.dump();
  EXPECT_THAT(warning["details"].get<std::string>(),
              StartsWith("warning, external variable value is not provided, do it manually: "));
  EXPECT_THAT(warning["details"].get<std::string>(), HasSubstr("ffmpegPath"));
  EXPECT_EQ(warning["show_disclaimer"], false);
  EXPECT_FALSE(warning["examples"].empty());

  EXPECT_EQ(import(source, {"validation_warning"}), Json({{"status", "success"}}));
  EXPECT_EQ(preferred(), "e2e-ffmpeg-video");
  auto link = await(storage_publishers::ext_publishers_get_extension_publisher(store_->publishers(),
                                                                               "e2e-ffmpeg-video"));
  ASSERT_TRUE(link && *link);
  EXPECT_EQ((*link)->second, storage_publishers::VerificationStatus::verified);
}

TEST_F(ImportCommandTest, TheBypassListIsASetOfTheFiveKinds) {
  const std::string source = unsigned_module(module().code());
  for (const Json& bypass : {Json(Json::value_t::discarded), Json(nullptr), Json::array()}) {
    EXPECT_EQ(import(source, bypass), Json({{"status", "source_verification_failed"}}))
        << bypass.dump();
  }
  EXPECT_EQ(import(source, {"signature_failure", "signature_failure"})["status"],
            "command_warning");

  reports_.sink().clear();
  server_.clear_requests();
  for (const Json& bad : {Json::parse(R"(["signature_failure", "trust_me"])"),
                          Json::parse(R"([{"conflict": null}])"), Json("conflict")}) {
    auto r = call(source, bad);
    ASSERT_FALSE(r) << bad.dump();
    if (bad.is_array() && bad.size() > 1 && bad[1].is_string()) {
      for (const char* kind : {"validation_failure", "signature_failure", "conflict",
                               "validation_warning", "command_warning"})
        EXPECT_THAT(r.error().message(), HasSubstr(kind));
    }
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(ImportCommandTest, AFailedRecordWriteTakesTheNewLinkBackOrSaysWhyNot) {
  const std::string source = signed_by_acme(module().code());
  sql("CREATE TRIGGER refuse_record BEFORE INSERT ON " + extensions_.quoted() +
      " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  const Json refused = import(source);
  ASSERT_EQ(refused["status"], "failure");
  EXPECT_THAT(refused["details"].get<std::string>(),
              StartsWith("cli-extensions-store-upsert-extension-json-stringify-error"));
  EXPECT_EQ(snapshot(), empty_catalogue());

  sql("CREATE TRIGGER refuse_unlink BEFORE DELETE ON " + publishers_.quoted() +
      " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  const Json stuck = import(source);
  ASSERT_EQ(stuck["status"], "failure");
  EXPECT_THAT(stuck["details"].get<std::string>(),
              StartsWith(std::string(publishing::kImportCleanupKey) + "\n"));
  EXPECT_TRUE(rows(publishers_).contains("extension:imported-video"));
  EXPECT_TRUE(rows(extensions_).empty());
}

// An import let through unverified, naming a stored publisher's id with another key.
TEST_F(ImportCommandTest, AnUnverifiedImportNeverTakesOverAnotherKeysPublisher) {
  Module first = module();
  first.name = "first";
  Module second = module();
  second.name = "second";
  ASSERT_EQ(import(signed_by_acme(first.code(), "/m/first.json")), Json({{"status", "success"}}));
  ASSERT_EQ(import(signed_by_acme(second.code(), "/m/second.json")), Json({{"status", "success"}}));
  fs::remove(marker("tool"));
  const auto before = snapshot();

  // Were the module loaded, the import would fail at its load instead.
  Module unloadable = module();
  unloadable.before = "throw new Error(\"loaded\");\n";
  const std::string code = unloadable.code();
  const TestPublisher stranger;
  const Publisher claiming = stranger.record("acme", "Not Acme", "https://not-acme.example");
  const std::pair<std::string, Json> attempts[] = {
      {serve_manifest(manifest_json(claiming, stranger.sign(code), code), "/m/signed.json"),
       {"validation_failure"}},
      {serve_manifest(manifest_json(claiming, std::nullopt, code), "/m/unsigned.json"),
       {"signature_failure", "command_warning", "validation_warning"}},
  };
  for (const auto& [source, bypass] : attempts) {
    reports_.sink().clear();
    const Json answer = import(source, bypass);
    ASSERT_EQ(answer["status"], "failure") << source;
    EXPECT_THAT(answer["details"].get<std::string>(),
                StartsWith("ext-import-publisher-key-conflict publisher_id=acme"));
    EXPECT_EQ(reports_.keys(), std::vector<std::string>{"ext-import-extension-failure"});
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_FALSE(ran());
  auto link = await(
      storage_publishers::ext_publishers_get_extension_publisher(store_->publishers(), "first"));
  ASSERT_TRUE(link && *link);
  const auto shown = management::extension_publisher_dto(storage::ExtensionKind::external, *link);
  EXPECT_EQ(shown.name, "Acme Registered");
  EXPECT_EQ(shown.url, "https://acme.registered");

  // The stored key itself goes on, and its record is replaced whole.
  Module third = module();
  third.name = "third";
  const Publisher same_key = acme_.record("acme", "Acme Renamed", "https://acme.renamed");
  const std::string unsigned_source =
      serve_manifest(manifest_json(same_key, std::nullopt, third.code()), "/m/same-key.json");
  EXPECT_EQ(import(unsigned_source, {"signature_failure"})["status"], "command_warning");
  EXPECT_EQ(import(unsigned_source, {"signature_failure", "command_warning"}),
            Json({{"status", "success"}}));
  auto renamed =
      await(storage_publishers::ext_publishers_get_publisher(store_->publishers(), "acme"));
  ASSERT_TRUE(renamed && *renamed);
  EXPECT_EQ(**renamed, same_key);

  // A key the registry vouches for replaces it too.
  const TestPublisher successor;
  const Publisher listed = successor.record("acme", "Acme Next", "https://acme.next");
  publish_registry({{acme_.record(), listed}, {}});
  Module fourth = module();
  fourth.name = "fourth";
  const std::string fourth_code = fourth.code();
  EXPECT_EQ(import(serve_manifest(manifest_json(listed, successor.sign(fourth_code), fourth_code),
                                  "/m/successor.json")),
            Json({{"status", "success"}}));
  auto replaced =
      await(storage_publishers::ext_publishers_get_publisher(store_->publishers(), "acme"));
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_EQ(**replaced, listed);
}

TEST_F(ImportCommandTest, TheAcceptedReviewHoldsForTheCodeThatWasShown) {
  Module shown = module();
  Module swapped = module();
  swapped.stages = R"({ stages: [{ id: "other", executableId: "tool" }],
                        files: { out: { type: "output", nameWithExtension: "out.mkv" } } })";
  server_.serve("/code/reviewed.js", {.body = shown.code()});
  const std::string source = serve_manifest(
      manifest_json(std::nullopt, std::nullopt, server_.url("/code/reviewed.js"), true));
  const Json review = import(source, {"signature_failure"});
  ASSERT_EQ(review["status"], "command_warning");
  EXPECT_EQ(review["examples"][0]["args"], Json({"-i", "input.mp4", "file_2.mp4"}));

  server_.set_body("/code/reviewed.js", swapped.code());
  const Json again = import(source, {"signature_failure", "command_warning"});
  ASSERT_EQ(again["status"], "command_warning");
  EXPECT_EQ(again["examples"][0]["args"], Json({"-i", "input.mp4", "file_2.mkv"}));
  EXPECT_EQ(again["show_disclaimer"], true);
  EXPECT_FALSE(ran());
  EXPECT_EQ(snapshot(), empty_catalogue());

  EXPECT_EQ(import(source, {"signature_failure", "command_warning"}),
            Json({{"status", "success"}}));
  EXPECT_TRUE(ran());
  auto record = stored("imported-video");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->code_js, swapped.code());

  // Unchanged code completes at the first retry.
  Module steady = module();
  steady.name = "steady";
  const std::string steady_source = unsigned_module(steady.code(), "/m/steady.json");
  EXPECT_EQ(import(steady_source, {"signature_failure"})["status"], "command_warning");
  EXPECT_EQ(import(steady_source, {"signature_failure", "command_warning"}),
            Json({{"status", "success"}}));
  EXPECT_EQ(store_->import_reviews().size(), 0u);
}

TEST_F(ImportCommandTest, TheReviewMemoryKeepsTheLatestSourcesAndForgetsAStoredOne) {
  const std::string code = module().code();
  std::vector<std::string> sources;
  for (std::size_t i = 0; i <= storage::ImportReviews::kCapacity; ++i) {
    sources.push_back(unsigned_module(code, "/m/many-" + std::to_string(i) + ".json"));
    ASSERT_EQ(import(sources.back(), {"signature_failure"})["status"], "command_warning") << i;
  }
  EXPECT_EQ(store_->import_reviews().size(), storage::ImportReviews::kCapacity);
  const Json accepted = {"signature_failure", "command_warning"};
  // The first was dropped for the 65th, so it is reviewed again.
  EXPECT_EQ(import(sources[0], accepted)["status"], "command_warning");
  EXPECT_FALSE(ran());
  // A source kept after it is still known: sources reviewed side by side keep their own entries.
  EXPECT_EQ(import(sources[2], accepted), Json({{"status", "success"}}));
  EXPECT_TRUE(ran());
  // A stored source is reviewed anew.
  EXPECT_EQ(import(sources[2], {"signature_failure", "command_warning", "conflict"})["status"],
            "command_warning");
  EXPECT_EQ(import(sources[3], {"signature_failure", "command_warning", "conflict"}),
            Json({{"status", "success"}}));
}

TEST_F(ImportCommandTest, AVerifiedExtensionWithFindingsRunsItsChecksAndKeepsNoReview) {
  tool_ = script("failing-tool", 1);
  const Json warning = import(signed_by_acme(module().code()));
  ASSERT_EQ(warning["status"], "validation_warning");
  EXPECT_EQ(warning["show_disclaimer"], false);
  EXPECT_TRUE(ran("failing-tool"));
  EXPECT_EQ(store_->import_reviews().size(), 0u);
}

}  // namespace
}  // namespace import_command_test
}  // namespace tw::features::ext::commands
