/*
 * Builds records from small script modules and checks the result, the error keys, the time bound,
 * the context the hooks see, the memory limits and the platform tools in use. The fixture stores a
 * manifest with tools code before each test, because a build without one fails before any script
 * runs. Most cases go through `build`, or through `outcome`, which turns success and failure alike
 * into one string. Tests that need a runtime with other limits or older tools make it directly and
 * call the metadata hook on it themselves.
 */
#include "features/ext/storage/extension_from_code.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "features/ext/jsbridge/hooks.h"
#include "features/ext/storage/catalogue_test_support.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "utils/wire/wire.h"
#include "zodovud/js/runtime.h"

namespace tw::features::ext::storage {
namespace {

using namespace std::chrono_literals;
namespace rcm = remote_config_manifest;

// The bound of the cases that wait for it to stop a step; every other case gets one that a
// loaded machine cannot reach, so that its hooks' real work never times out.
constexpr auto kShortBound = 300ms;
constexpr auto kWorkBound = 30s;

// Filled by position, so the values depend on the member order of the struct: 32 MiB of memory,
// 256 KiB of stack and a collection threshold of 1 MiB.
zodovud::config::JsSettingsConfig builtin_limits() {
  return {33554432, 262144, 1048576};
}

// A module whose hooks are the given texts; `metadata` is the object extensionMetadata returns.
std::string module(const std::string& metadata, const std::string& variables = "return {};",
                   const std::string& before = "") {
  // `metadata` and `variables` land inside the hook bodies, so a throw there fails that hook.
  // `before` lands at the top level of the module, where a throw or an endless loop hits the load
  // instead.
  return before + "export default {\n  async extensionMetadata(c) { " + metadata +
         " },\n  async extensionVariables(c) { " + variables + " },\n};\n";
}
const std::string kSampleMetadata =
    R"(return {name: "sample-ext", version: 3, description: "Sample", url: "https://example.org/s",)"
    R"( supportedMediaType: "gif"};)";

class ExtensionFromCode : public ::testing::Test {
 protected:
  // The tag lets a script show which tools text it was given: a hook that returns `platform.tag`
  // gives "one" until a test stores another text.
  ExtensionFromCode() { store_tools_code("export default { tag: \"one\" };"); }

  // Wraps the tools code in a manifest and stores it as the build will read it. Dumping the code
  // as a JSON string escapes its quotes, and such a string is also valid JSON5. One test calls
  // this again after the constructor did, so the second call has to replace the row that the first
  // one wrote.
  void store_tools_code(const std::string& code) {
    auto manifest = rcm::remote_config_manifest_from_json5(rcm::testing::manifest_text(
        {{"js_platform",
          "{platform_tools_global_symbol: \"platform\", "
          "console_bridge_global_symbol: \"__c\", sleep_bridge_global_symbol: "
          "\"__s\", platform_tools_code: " +
              nlohmann::json(code).dump() + "}"}}));
    // A failed ASSERT returns from this function only; the test body still runs, then without a
    // stored manifest.
    ASSERT_TRUE(manifest) << manifest.error().full_text();
    f_.kv.table("remote_config_manifest");
    f_.kv.put_sql(f_.manifest.table(), rcm::kManifestKey, wire::write_json(*manifest));
  }
  Result<Extension> build(const std::string& code, const std::string& label = "imported_extension",
                          std::chrono::milliseconds bound = kWorkBound) {
    // The kind and import source are fixed here. A test that needs other values calls the builder
    // itself.
    return f_.run(ext_store_extension_from_code(code, f_.store, builtin_limits(), label,
                                                ExtensionKind::external, ImportSource::url,
                                                {.step_timeout = bound}));
  }
  std::string outcome(const std::string& code, const std::string& label = "imported_extension",
                      std::chrono::milliseconds bound = kWorkBound) {
    // Gives, for example, "built sample-ext" on success and the full error text otherwise, so a
    // table can compare both with one expected string.
    auto r = build(code, label, bound);
    return r ? "built " + r->name : r.error().full_text();
  }

  testing::CatalogueFixture f_;
};

TEST_F(ExtensionFromCode, TheTemporaryModuleIsNamedByTheCodesHash) {
  // Pins the exact decimal value, so a change to the hash, or to the byte added after the code,
  // shows up here.
  EXPECT_EQ(ext_store_temporary_module_name("sample-ext"), "tmp_extension_12764812777201450419");
  EXPECT_EQ(ext_store_temporary_module_name("sample-ext"),
            ext_store_temporary_module_name(std::string("sample-ext")));
  // The missing brace makes the load fail, and the name is looked for in the error text. This
  // shows that the computed name really reaches the runtime.
  const std::string broken = "export default {";
  auto r = build(broken);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().full_text().find(ext_store_temporary_module_name(broken)), std::string::npos)
      << r.error().full_text();
}

TEST_F(ExtensionFromCode, TheRecordComesFromTheHooksTheCodeAndTheCaller) {
  const std::string code = module(
      kSampleMetadata,
      R"(return {level: {type: "external", format: "string", defaultValue: "high", description: "L"},)"
      R"( tool: {type: "embeddedDependencyExecutable", dependencyName: "ffmpeg", description: "t"}};)");
  // Calls the builder directly to pass the predefined kind and no import source; the latter must
  // come out as `"importSource":null` in the written form.
  auto built = f_.run(
      ext_store_extension_from_code(code, f_.store, builtin_limits(), "https://example.org/gif.js",
                                    ExtensionKind::embedded_predefined, std::nullopt));
  ASSERT_TRUE(built) << built.error().full_text();
  EXPECT_EQ(wire::write_json(*built),
            R"({"kind":"EmbeddedPredefined","supportedMediaType":"gif","version":3,)"
            R"("name":"sample-ext","description":"Sample","url":"https://example.org/s",)"
            R"("importSource":null,"codeJs":)" +
                nlohmann::json(code).dump() +
                R"(,"variables":{"level":{"type":"external","format":"string",)"
                R"("defaultValue":"high","description":"L"},"tool":{"type":)"
                R"("embeddedDependencyExecutable","dependencyName":"ffmpeg","description":"t"}}})");
  // The code must be kept byte for byte, although the runtime was given the same string before it
  // was moved into the record.
  EXPECT_EQ(built->code_js, code);

  // A module that declares no variables still builds, with an empty map. This build also covers
  // the external kind and the url source, which the first one did not.
  auto empty = build(module(kSampleMetadata));
  ASSERT_TRUE(empty) << empty.error().full_text();
  EXPECT_TRUE(empty->variables.empty());
  EXPECT_EQ(empty->kind, ExtensionKind::external);
  EXPECT_EQ(empty->import_source, ImportSource::url);
}

TEST_F(ExtensionFromCode, EachStepFailsUnderItsOwnKeyWithTheSourceLabel) {
  struct Case {
    std::string code;
    std::string label;
    std::string starts_with;
  };
  // The checks after the loop pick cases by index: 0 throws at load, 2 throws in the metadata hook
  // and 4 has a refused name. Keep those positions when adding a row.
  const std::vector<Case> cases = {
      {module(kSampleMetadata, "return {};", "throw new Error(\"boom at load\");\n"),
       "imported_extension", "cli-extensions-init-error imported_extension: "},
      {"export default { extensionMetadata( };", "https://example.org/video.js",
       "cli-extensions-init-error https://example.org/video.js: "},
      {module("throw new Error(\"no metadata\");"), "imported_extension",
       "cli-extensions-store-extension-metadata-error imported_extension: "},
      {module("return {name: 7};"), "https://example.org/gif.js",
       "cli-extensions-store-extension-metadata-error https://example.org/gif.js: "},
      // The variables hook would fail the build otherwise: it is never called.
      {module(
           R"(return {name: "Sample-Ext", version: 1, description: "", supportedMediaType: "gif"};)",
           "throw new Error(\"variables called\");"),
       "imported_extension", "cli-extensions-store-extension-name-error: extension-name-invalid"},
      {module(kSampleMetadata, "throw new Error(\"no variables\");"), "imported_extension",
       "cli-extensions-store-extension-variables-error imported_extension: "},
  };
  for (const Case& c : cases) {
    // Only the start is compared, because the rest of the text comes from the script engine or the
    // reader that refused the value.
    const std::string text = outcome(c.code, c.label);
    EXPECT_EQ(text.substr(0, c.starts_with.size()), c.starts_with) << text;
  }
  EXPECT_NE(outcome(cases[0].code).find("boom at load"), std::string::npos);
  EXPECT_NE(outcome(cases[2].code).find("no metadata"), std::string::npos);
  EXPECT_EQ(outcome(cases[4].code).find("variables called"), std::string::npos);

  // The module itself is valid, so with the manifest row gone the failure can only come from
  // reading the platform tools, which happens before the load.
  f_.kv.sql("DELETE FROM remote_config_manifest");
  EXPECT_EQ(outcome(module(kSampleMetadata)),
            "ext-storage-init: js-storage-get-platform-tools-config: "
            "remote-config-manifest-not-found key=remote_config_manifest");
}

TEST_F(ExtensionFromCode, AStepThatNeverEndsIsStoppedAtTheBound) {
  struct Case {
    std::string code;
    std::string expected;
  };
  const std::string bound = std::to_string(kShortBound.count());
  // The cases mix two ways of never ending: a busy loop keeps the thread inside the script, while
  // a promise that never resolves leaves it idle with nothing to wait for. The load and the
  // metadata hook are tried with both, the variables hook with the loop.
  const std::vector<Case> cases = {
      {"export default {\n  extensionMetadata() { for (;;) {} },\n};\n",
       "cli-extensions-store-extension-metadata-error imported_extension: "
       "js-hook-timed-out hook=extensionMetadata timeout_ms=" +
           bound},
      {module("await new Promise(() => {});"),
       "cli-extensions-store-extension-metadata-error imported_extension: "
       "js-hook-timed-out hook=extensionMetadata timeout_ms=" +
           bound},
      {module(kSampleMetadata, "return {};", "await new Promise(() => {});\n"),
       "cli-extensions-init-error imported_extension: js-hook-timed-out hook=module timeout_ms=" +
           bound},
      {module(kSampleMetadata, "return {};", "for (;;) {}\n"),
       "cli-extensions-init-error imported_extension: js-hook-timed-out hook=module timeout_ms=" +
           bound},
      {module(kSampleMetadata, "for (;;) {}"),
       "cli-extensions-store-extension-variables-error imported_extension: "
       "js-hook-timed-out hook=extensionVariables timeout_ms=" +
           bound},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(c.code, "imported_extension", kShortBound), c.expected);
    // Far above the 300 ms bound to leave room for a slow machine, yet low enough to catch a step
    // that was reported as timed out but went on holding the caller.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The stopped script leaves nothing behind that holds up the next build.
    EXPECT_EQ(outcome(module(kSampleMetadata)), "built sample-ext");
  }
}

TEST_F(ExtensionFromCode, TheHooksSeeTheStoredFlagsAndThisSystem) {
  // The bridge calls extensionMetadata without an argument; extensionVariables gets the context.
  const std::string code =
      module(kSampleMetadata,
             "return {seen: {type: \"external\", format: \"string\", "
             "description: JSON.stringify([c.userSettings, c.environment])}};");
  // Carries the context out of the script: the hook writes it as JSON into a variable's
  // description, and this parses it back. Index 0 is then the user settings and index 1 the
  // environment.
  auto seen = [&] {
    auto r = build(code);
    EXPECT_TRUE(r) << r.error().full_text();
    if (!r) return nlohmann::json();
    return nlohmann::json::parse(
        std::get<jsbridge::ExternalVariable>(r->variables.at("seen")).description);
  };
  // The flags cover three situations: debug mode is stored as true, hardware acceleration holds
  // text that cannot be parsed and reads as false, and the retry flag, which this test does not
  // store, reads as true.
  f_.kv.put_sql(f_.settings_table, "jobs_debug_mode_enabled", "true");
  f_.kv.put_sql(f_.settings_table, "hardware_acceleration", "not json");
  const auto both = seen();
  EXPECT_EQ(both[0], (nlohmann::json{{"hardwareAccelerationEnabled", false},
                                     {"debugModeEnabled", true},
                                     {"retryLargerOutputsEnabled", true}}));
  EXPECT_EQ(both[1]["osName"], "linux");
  EXPECT_EQ(both[1]["osArch"], "x86_64");
  EXPECT_EQ(both[1]["jobIterationIndex"], 0);
  // Passes when the member is absent and also when it is present as null.
  EXPECT_FALSE(both[1].contains("temporaryDirectory") && !both[1]["temporaryDirectory"].is_null());
  const std::string version = both[1]["osVersion"];
  // Two dots mean three numbers, as in "6.1.0".
  EXPECT_TRUE(version == "Unknown" || std::count(version.begin(), version.end(), '.') == 2)
      << version;
}

TEST_F(ExtensionFromCode, TheUsersStoredLimitsDoNotApply) {
  f_.kv.put_sql(f_.settings_table, "js_settings",
                R"({"memory_limit":3000000,"max_stack_size":262144,"gc_threshold":1048576})");
  // The hook keeps 200000 objects alive, each with its own string. At even 16 bytes apiece that is
  // 3200000 bytes, more than the stored limit of 3000000. Returning the array's length as the
  // version proves that the loop ran to its end.
  const std::string code = module(
      "const big = []; for (let i = 0; i < 200000; ++i) big.push({i, s: 'x' + i});"
      "return {name: \"sample-ext\", version: big.length, description: \"\", "
      "supportedMediaType: \"video\"};");
  auto r = build(code);
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->version, 200000u);

  // Under the stored limits the same hook runs out of memory.
  auto tools = f_.run(storage_js::js_storage_get_platform_tools_config(f_.store.scripts()));
  ASSERT_TRUE(tools);
  zodovud::js::JsExtensionSettings settings;
  settings.platform_tools = *tools;
  // Same order as in the stored settings above: memory, stack, threshold. Only the memory value
  // differs from the built-in limits, so it alone explains the different result.
  settings.runtime_config = {3000000, 262144, 1048576};
  auto limited = f_.run(zodovud::js::js_runtime_new(std::move(settings), {}, "limited", code));
  // The load must still succeed here, since the big array is made in the hook and not at the top
  // level.
  ASSERT_TRUE(limited) << limited.error().full_text();
  auto metadata = f_.run(jsbridge::jsbridge_extension_metadata(**limited));
  ASSERT_FALSE(metadata);
  EXPECT_NE(metadata.error().debug_text().find("out of memory"), std::string::npos)
      << metadata.error().debug_text();
}

TEST_F(ExtensionFromCode, ANewToolsTextReachesTheNextBuildButNotARuntimeMadeBefore) {
  const std::string code = module(
      "return {name: \"sample-ext\", version: 1, description: platform.tag, "
      "supportedMediaType: \"video\"};");
  auto first = build(code);
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(first->description, "one");

  auto tools = f_.run(storage_js::js_storage_get_platform_tools_config(f_.store.scripts()));
  ASSERT_TRUE(tools);
  zodovud::js::JsExtensionSettings settings;
  settings.platform_tools = *tools;
  // This runtime is made while the tools text is still "one", but its hook is called only after
  // the text has changed.
  auto earlier = f_.run(zodovud::js::js_runtime_new(std::move(settings), {}, "earlier", code));
  ASSERT_TRUE(earlier) << earlier.error().full_text();

  store_tools_code("export default { tag: \"two\" };");
  // The same code gives the same temporary module name as the first build, so a result or tools
  // text remembered under that name would show up here as "one".
  auto second = build(code);
  ASSERT_TRUE(second) << second.error().full_text();
  EXPECT_EQ(second->description, "two");
  // The answer "one" shows that a runtime keeps the tools it was made with and does not look them
  // up again at each call.
  auto kept = f_.run(jsbridge::jsbridge_extension_metadata(**earlier));
  ASSERT_TRUE(kept) << kept.error().full_text();
  EXPECT_EQ(kept->description, "one");
}

}  // namespace
}  // namespace tw::features::ext::storage
