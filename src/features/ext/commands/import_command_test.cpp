// The import command, called through the program's command table: the sources it reads and
// refuses, the failures of the registry, the module and the validation, and the names an import
// may take or replace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "features/ext/commands/import_command_test_support.h"

namespace tw::features::ext::commands {
namespace import_command_test {
namespace {

TEST_F(ImportCommandTest, SourcesThatAreNoHttpsAddressAreReadAsFilesOrRefused) {
  // An absolute path in the test's folder at which nothing is ever created.
  const std::string missing = (dir_.path() / "absent.json").string();
  // The port is that of the running test server, so an attempt to fetch this address would show up
  // in its requests.
  const std::string http_source = "http://127.0.0.1:" + std::to_string(server_.port()) + "/m.json";
  // `label` is the expected `source_type` of the report. Of `chain_start`, the first entry must
  // open the error text and the second may stand anywhere in it.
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
    // Emptied for each case, so that the reports compared below belong to this source alone.
    reports_.sink().clear();
    const Json answer = import(c.source);
    ASSERT_EQ(answer["status"], "failure") << c.source;
    const std::string details = answer["details"];
    // The separator follows directly, so the outermost message has to match to its last character.
    std::string expected_start = c.chain_start[0] + "\n\nCaused by:\n";
    EXPECT_THAT(details, StartsWith(expected_start)) << details;
    EXPECT_THAT(details, HasSubstr(c.chain_start[1])) << details;
    EXPECT_EQ(reported("ext-import-extension-failure"),
              std::vector<Json>{Json({{"source_type", c.label}, {"has_source", true}})})
        << c.source;
    // The line above looks at one key; this one shows that nothing else was reported beside it.
    EXPECT_EQ(reports_.keys(), std::vector<std::string>{"ext-import-extension-failure"});
  }
  // The missing file's own error is among the causes.
  const Json absent = import(missing);
  EXPECT_THAT(absent["details"].get<std::string>(), HasSubstr("No such file or directory"));
  // The plain http address was refused before any connection was made.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(snapshot(), empty_catalogue());
}

TEST_F(ImportCommandTest, InlineCodeIsALocalFileAndDownloadedCodeAUrl) {
  const std::string code = module().code();
  // The manifest comes from the test server in both halves of this test, so `import_source` tells
  // where the code came from and not where the manifest did.
  EXPECT_EQ(import(signed_by_acme(code)), Json({{"status", "success"}}));
  auto inline_record = stored("imported-video");
  ASSERT_TRUE(inline_record);
  EXPECT_EQ(inline_record->import_source, storage::ImportSource::local_file);
  EXPECT_EQ(inline_record->code_js, code);

  Module other = module();
  // A name of its own, since a second import under the first name would be answered as a conflict.
  other.name = "downloaded-video";
  const std::string downloaded = other.code();
  server_.serve("/code/ext.js", {.body = downloaded});
  // The signature is made over the downloaded bytes, not over the address that the manifest
  // carries in their place.
  const std::string source = serve_manifest(
      manifest_json(acme_.record(), acme_.sign(downloaded), server_.url("/code/ext.js"), true),
      "/m/by-url.json");
  EXPECT_EQ(import(source), Json({{"status", "success"}}));
  auto url_record = stored("downloaded-video");
  ASSERT_TRUE(url_record);
  EXPECT_EQ(url_record->import_source, storage::ImportSource::url);
  EXPECT_EQ(url_record->code_js, downloaded);
  // One request for the whole import: the code that was verified and the code that was stored come
  // from the same download.
  EXPECT_EQ(server_.requests_for("/code/ext.js").size(), 1u);

  // Only https reaches the code, whatever scheme the manifest names.
  const auto before = snapshot();
  // The signature covers just "x", yet the answer is "failure" and not "invalid_signature": the
  // address is turned down before there is any code to verify.
  const Json local = import(serve_manifest(
      manifest_json(acme_.record(), acme_.sign("x"), "file:///etc/hostname", true), "/m/f.json"));
  ASSERT_EQ(local["status"], "failure");
  EXPECT_THAT(local["details"].get<std::string>(),
              StartsWith("ext-import-read-code url=file:///etc/hostname\n"));
  // Compared with the state after the two successful imports, because the catalogue is not empty
  // here.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ImportCommandTest, RefusalsStoreNothingAndRunNothing) {
  // Given to the cases that must be refused whatever the user agreed to: a signature that does not
  // match the code cannot be let through.
  const Json all_kinds = {"validation_failure", "signature_failure", "conflict",
                          "validation_warning", "command_warning"};
  // Holds a working key pair that the registry does not list, so its signature fits the code and
  // what is missing is the trust.
  const TestPublisher stranger;
  const std::string code = module().code();
  // `source` is a function, so the server is prepared when the case's turn comes, after the
  // requests have been cleared.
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
         // The order matters: the manifest is signed over the first body, and the body is swapped
         // before the import starts. The importer downloads nothing but the changed text.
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
    // The argument is evaluated first, so the manifest is in place before `import` begins.
    EXPECT_EQ(import(c.source(), c.bypass), c.answer) << c.what;
    EXPECT_EQ(reports_.keys(), std::vector<std::string>{c.report}) << c.what;
    EXPECT_EQ(snapshot(), empty_catalogue()) << c.what;
  }
  // Asked once after the loop, so it speaks for all four cases.
  EXPECT_FALSE(ran());
  // The unsigned manifest asked nothing of the registry.
  reports_.sink().clear();
  // Leaves nothing but the requests of the next import, in which the two registry paths must not
  // appear.
  server_.clear_requests();
  import(serve_manifest(manifest_json(acme_.record(), std::nullopt, code)));
  EXPECT_TRUE(server_.requests_for(kRegistryPath).empty());
  EXPECT_TRUE(server_.requests_for(kRegistrySignaturePath).empty());

  // An untrusted key let through goes on, to the review of its command lines.
  const Json let_through =
      import(serve_manifest(manifest_json(stranger.record(), stranger.sign(code), code)),
             {"validation_failure"});
  // The consent removes one obstacle and no more: the next question is asked, and still no program
  // has been started.
  EXPECT_EQ(let_through["status"], "command_warning");
  EXPECT_FALSE(ran());
}

TEST_F(ImportCommandTest, FailuresOfTheRegistryTheModuleAndTheValidation) {
  const std::string code = module().code();
  const std::string source = signed_by_acme(code);

  // Consent to "validation_failure" covers a key that the registry does not vouch for. A registry
  // whose signature cannot be fetched is a failure all the same.
  server_.remove(kRegistrySignaturePath);
  const Json unreachable = import(source, {"validation_failure"});
  ASSERT_EQ(unreachable["status"], "failure");
  EXPECT_THAT(unreachable["details"].get<std::string>(),
              StartsWith("ext-publishing-fetch-registry-signature\n"));
  // Brings the registry back with its signature; without it the imports below would fail in the
  // same place.
  publish_registry({{acme_.record()}, {}});

  Module throwing = module();
  // Placed ahead of the module's own code, so it throws while the module loads and before a hook
  // can be called.
  throwing.before = "throw new Error(\"broken at load\");\n";
  const Json load = import(signed_by_acme(throwing.code(), "/m/throws.json"));
  ASSERT_EQ(load["status"], "failure");
  // A module that did not load has no metadata to take a name from, so the error says
  // `imported_extension` and not the name it declares.
  EXPECT_THAT(load["details"].get<std::string>(),
              StartsWith("cli-extensions-init-error imported_extension"));

  Module no_stages = module();
  // The module loads and answers, but its list of stages is empty, which the validation rejects.
  no_stages.stages = "{ stages: [], files: {} }";
  reports_.sink().clear();
  const Json invalid =
      import(signed_by_acme(no_stages.code(), "/m/invalid.json"), {"validation_warning"});
  ASSERT_EQ(invalid["status"], "validation_error");
  EXPECT_THAT(invalid["details"].get<std::string>(), StartsWith("validate-stages\n"));
  // Apart from the source's label the report holds flags, not the name, the publisher or the error
  // text.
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
  // An endless loop inside the hook: it neither returns nor throws, so it has to be ended from
  // outside.
  stuck.metadata_hook = "for (;;) {}";
  const std::string source = signed_by_acme(stuck.code());
  // Calls the pipeline directly, because the command builds its services without options and gives
  // no way to shorten the bound to 300 ms.
  publishing::ImportServices services{.config = config_,
                                      .engine = *access_,
                                      .store = *store_,
                                      .runtime = runtime_,
                                      .options = {.step_timeout = std::chrono::milliseconds(300)}};
  const auto started = std::chrono::steady_clock::now();
  auto r = await(publishing::ext_import_extension(services, source, {}));
  // Much wider than the 300 ms bound, to show that the hook is cut off at all without failing on a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Without the command in between, the error comes back as a failed result instead of a "failure"
  // answer.
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().debug_text(), HasSubstr("js-hook-timed-out hook=extensionMetadata"));
  EXPECT_EQ(snapshot(), empty_catalogue());
}

TEST_F(ImportCommandTest, NamesOfPredefinedAndInstalledExtensions) {
  // Takes the name that the imported module declares, under the kind that an import may not
  // replace.
  storage::Extension predefined{.kind = storage::ExtensionKind::embedded_predefined,
                                .name = "imported-video",
                                .code_js = "export default {}"};
  ASSERT_TRUE(await(storage::ext_store_upsert_extension(*store_, predefined)));
  const auto before = snapshot();
  const std::string source = signed_by_acme(module().code());
  // Once without consent and once with consent to conflicts. The answer is the same both times,
  // which sets a reserved name apart from one that is merely taken.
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
  // The snapshot was taken with the predefined record in place, so equality also shows that it was
  // not overwritten.
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(ran());
}

TEST_F(ImportCommandTest, AnInstalledNameIsReplacedWholeOnlyWhenTheUserAgrees) {
  // An earlier import of the same name from another publisher, with a value and the preference.
  const TestPublisher old_publisher;
  // Both publishers are listed, so the first import passes on trust and the second differs from it
  // in publisher and code.
  publish_registry({{acme_.record(), old_publisher.record("old")}, {}});
  Module first = module();
  // The extra line makes the two codes differ, so the stored text later tells which import it came
  // from.
  const std::string old_code = first.code() + "// first\n";
  EXPECT_EQ(import(serve_manifest(
                manifest_json(old_publisher.record("old"), old_publisher.sign(old_code), old_code),
                "/m/old.json")),
            Json({{"status", "success"}}));
  // Gives a declared variable a value that the replacement has to clear.
  ASSERT_TRUE(await(storage_variables::ext_variables_upsert(
      store_->variables(),
      {"imported-video", "level",
       storage_variables::VariableEntityValue{storage_variables::VariableEntityString{"9"}}})));
  // Taken after the value is set, so the refused import below is shown to leave that value alone
  // too.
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
  // The old publisher's row goes together with the extension it signed, and the new one takes its
  // place.
  const Rows publishers = rows(publishers_);
  EXPECT_FALSE(publishers.contains("publisher:old"));
  EXPECT_TRUE(publishers.contains("publisher:acme"));
  auto values = await(storage_variables::ext_variables_find_by_extension_id(
      store_->variables(), "imported-video", "level"));
  ASSERT_TRUE(values);
  // An empty list would let the loop below pass without checking anything. The variable is still
  // there; it is the value that is gone.
  EXPECT_FALSE(values->empty());
  for (const auto& v : *values)
    EXPECT_EQ(v.variable_value, std::nullopt) << v.variable_name;
  // The preference still points at the name after the record behind it was replaced.
  EXPECT_EQ(preferred(), "imported-video");

  // One stored record that cannot be read stops the import before anything runs.
  sql("INSERT INTO " + extensions_.quoted() + " (key, value) VALUES ('broken', '{\"kind\":1}')");
  // Clears what the successful imports may have left, so that `ran` answers for the next import
  // alone.
  fs::remove(marker("tool"));
  const auto broken = snapshot();
  const Json failed =
      import(signed_by_acme(module().code() + "// again\n", "/m/again.json"), {"conflict"});
  ASSERT_EQ(failed["status"], "failure");
  // The error names the row "broken", an extension that has nothing to do with the one being
  // imported.
  EXPECT_THAT(failed["details"].get<std::string>(),
              StartsWith("cli-extensions-store-extension-json-parse-error broken"));
  EXPECT_FALSE(ran());
  EXPECT_EQ(snapshot(), broken);
}

}  // namespace
}  // namespace import_command_test
}  // namespace tw::features::ext::commands
