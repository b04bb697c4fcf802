/*
 * Checks how an extension's context values are settled, first piece by piece and then through a
 * whole build. The variable tests pass declared specs through the fixture's two helpers, the
 * settings and environment tests call their functions directly, and the last two create settings
 * with `js_extension_new` and hand them to the build. Tests fill the stores and the `tools_` fake
 * before the call, then read the result and, for a missing value, the state left in `front_end_`.
 * Stored entities are written as raw JSON text, so malformed and incomplete rows can be covered
 * too.
 */
#include "features/ext/engine/execution_context.h"

#include <gtest/gtest.h>

#include "features/ext/engine/instance_test_support.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/storage/variables.h"

namespace tw::features::ext::engine {
namespace {

using jsbridge::EmbeddedDependencyExecutableVariable;
using jsbridge::ExternalVariable;
using jsbridge::VariableSpec;

// A null default stands for a variable declared without a usable default. The parameter is JSON
// rather than text so that a test can also declare an unsupported default such as 5.
VariableSpec external(nlohmann::json default_value = nullptr) {
  ExternalVariable v;
  v.default_value.value = std::move(default_value);
  return v;
}
VariableSpec embedded(std::string dependency) {
  return EmbeddedDependencyExecutableVariable{std::move(dependency), "tool"};
}
// The choice hangs on whether `value` is present, not on its text: "" still gives a tagged String
// object, while nullopt leaves `variableValue` as an explicit null.
std::string entity(const std::string& ext, const std::string& var,
                   std::optional<std::string> value) {
  nlohmann::json j{{"extensionName", ext}, {"variableName", var}, {"variableValue", nullptr}};
  if (value) j["variableValue"] = {{"type", "String"}, {"value", *value}};
  return j.dump();
}

class ContextAssembly : public testing::InstanceFixture {
 protected:
  // The extension is always named "video", so a stored row must carry that name to be found.
  Result<nlohmann::json> variables(jsbridge::VariableSpecs specs, bool allow_unresolved) {
    const Extension extension{.name = "video", .variables = std::move(specs)};
    return await(engine_resolve_extension_variables(context(), extension, allow_unresolved));
  }
  // Success is turned into text as well, so a test that expected an error prints the resolved
  // values instead of reading an error that is not there.
  std::string failure(jsbridge::VariableSpecs specs, bool allow_unresolved) {
    auto r = variables(std::move(specs), allow_unresolved);
    return r ? "no failure: " + r->dump() : r.error().debug_text();
  }
};

TEST_F(ContextAssembly, StoredValuesWinOverDefaultsAndOnlyExactNamesCount) {
  // The row keys "a" to "e" play no part in the match; the names inside each entity do.
  store_variable("a", entity("video", "key", ""));           // an empty text is a value
  store_variable("b", entity("image", "other", "image's"));  // another extension's
  store_variable("c", entity("video", "KEY2", "wrong case"));
  store_variable("d", R"({"something":"else"})");              // not a VariableEntity
  store_variable("e", entity("video", "key3", std::nullopt));  // stored without a value
  tools_->paths["ffmpeg"] = "/data/deps/ffmpeg/bin/ffmpeg";
  auto v = variables({{"key", external("default")},
                      {"other", external("fallback")},
                      {"key2", external("two")},
                      {"key3", external("three")},
                      {"tool", embedded("ffmpeg")}},
                     false);
  ASSERT_TRUE(v) << v.error().debug_text();
  EXPECT_EQ(*v, (nlohmann::json{{"key", ""},
                                {"other", "fallback"},
                                {"key2", "two"},
                                {"key3", "three"},
                                {"tool", "/data/deps/ffmpeg/bin/ffmpeg"}}));
  // An extension that declares nothing gets an empty object, not null.
  EXPECT_EQ(*variables({}, false), nlohmann::json::object());
}

TEST_F(ContextAssembly, EachVariableFailureHasItsOwnText) {
  // Two rows under different keys count as duplicates because they name the same extension and
  // variable.
  store_variable("a", entity("video", "twice", "1"));
  store_variable("b", entity("video", "twice", "2"));
  // Unresolved variables are allowed in all these calls, which shows that the flag does not hide
  // these errors.
  EXPECT_EQ(failure({{"twice", external()}}, true),
            "variables-storage-multiple-values-for-variable video twice");
  EXPECT_EQ(failure({{"n", external(5)}}, true),
            "variables-storage-default-value-not-supported extension=video variable=n value=5");
  EXPECT_EQ(failure({{"tool", embedded("magick")}}, true),
            "dependency-not-found extension=video dependency=magick");
  // An error of the provider itself comes through unchanged, unlike a tool it simply does not
  // have.
  tools_->failure = Error("tools manifest unreadable");
  EXPECT_EQ(failure({{"tool", embedded("magick")}}, true), "tools manifest unreadable");
  // None of these failures leaves a request for the user to supply a value.
  EXPECT_TRUE(front_end_->state.pending().empty());
}

TEST_F(ContextAssembly, ANullDefaultIsAPlaceholderInChecksButFailsRunsAndAsksTheUser) {
  auto placeholder = variables({{"key", external()}}, true);
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(*placeholder, (nlohmann::json{{"key", "$variable:unresolved:video:key"}}));
  EXPECT_TRUE(front_end_->state.pending().empty());

  // The second pass meets the event left by the first: attention is asked for again, but the
  // pending list and the change count stay at one.
  for (int i = 0; i < 2; ++i) {
    auto r = variables({{"key", external()}}, false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(storage::kMissingExtensionVariableError));
    EXPECT_EQ(r.error().message(),
              "variables-storage-no-value-for-variable extension=video "
              "variable=key");
  }
  // One pending event however often it fails; attention asked each time.
  ASSERT_EQ(front_end_->state.pending().size(), 1u);
  EXPECT_EQ(
      std::get<frontend_events::MissingExtensionVariable>(front_end_->state.pending()[0].event),
      (frontend_events::MissingExtensionVariable{"video", "key"}));
  EXPECT_EQ(front_end_->attention_requests, 2);
  EXPECT_EQ(front_end_->changed_events, 1);
}

TEST_F(ContextAssembly, SettingsDefaultToFalseFalseTrueAndFollowWhatIsStored) {
  auto defaults = await(engine_read_context_user_settings(context()));
  EXPECT_FALSE(defaults.hardware_acceleration_enabled);
  EXPECT_FALSE(defaults.debug_mode_enabled);
  EXPECT_TRUE(defaults.retry_larger_outputs_enabled);
  // Settings are stored as JSON text, so the escaped quotes below make a valid JSON string of the
  // wrong type.
  store_setting("hardware_acceleration", "true");
  store_setting("jobs_debug_mode_enabled", "true");
  store_setting("retry_larger_outputs_enabled", "\"not a boolean\"");  // unreadable: default
  auto stored = await(engine_read_context_user_settings(context()));
  EXPECT_TRUE(stored.hardware_acceleration_enabled);
  EXPECT_TRUE(stored.debug_mode_enabled);
  EXPECT_TRUE(stored.retry_larger_outputs_enabled);
  // With a default of true, only a stored false proves that this setting is really read.
  store_setting("retry_larger_outputs_enabled", "false");
  EXPECT_FALSE(await(engine_read_context_user_settings(context())).retry_larger_outputs_enabled);
}

TEST_F(ContextAssembly, TheEnvironmentDescribesThisMachineAndTheRun) {
  auto env = engine_execution_environment(context(), "/cache/temporary-jsext/j-iteration-2", 2);
  EXPECT_EQ(env.os_name, "linux");
  EXPECT_EQ(env.os_arch, "x86_64");
  EXPECT_EQ(env.os_version, "6.1.0");
  EXPECT_EQ(env.temporary_directory, "/cache/temporary-jsext/j-iteration-2");
  EXPECT_EQ(env.job_iteration_index, 2u);
  context().os_version = [] { return std::optional<std::string>(); };
  EXPECT_EQ(engine_execution_environment(context(), std::nullopt, 0).os_version, "Unknown");

  // Up to three leading numbers are kept and missing ones become 0: "5.15" gives "5.15.0", and
  // "6.1.0-13-amd64" loses its suffix. Text that does not start with a digit gives no version.
  const std::vector<std::pair<std::string, std::optional<std::string>>> releases = {
      {"6.1.0-13-amd64", "6.1.0"},  {"5.15", "5.15.0"},
      {"10.0.19045", "10.0.19045"}, {"4.", "4.0.0"},
      {"x6.1", std::nullopt},       {"", std::nullopt}};
  for (const auto& [release, version] : releases)
    EXPECT_EQ(engine_os_version_from_release(release), version) << release;
}

TEST_F(ContextAssembly, TheInstanceCarriesTheContextBase) {
  const Extension extension{.name = "video",
                            .code_js = zodovud::js::testing::with_metadata(""),
                            .variables = {{"key", external("k")}}};
  auto settings = await(js_extension_new(std::nullopt, context(), extension));
  ASSERT_TRUE(settings);
  // The build takes over the settings, so they are moved out and must not be used afterwards.
  auto instance = await(engine_build_execution_context(std::move(*settings), std::nullopt,
                                                       context(), extension, false, 0));
  ASSERT_TRUE(instance) << instance.error().debug_text();
  const auto& base = (*instance)->context_base;
  EXPECT_EQ(base.variables, (nlohmann::json{{"key", "k"}}));
  EXPECT_EQ(base.environment.at("osVersion"), "6.1.0");
  // Without a temporary directory the key is still present, holding null.
  EXPECT_TRUE(base.environment.at("temporaryDirectory").is_null());
  EXPECT_EQ(base.user_settings.at("retryLargerOutputsEnabled"), true);
}

TEST_F(ContextAssembly, AnInstanceTheHostCannotCreateFailsUnderTheExtensionsName) {
  // The object literal is never closed, so the module cannot be parsed. Making the settings still
  // succeeds; the error appears only when the build creates the instance.
  const Extension extension{.name = "video", .code_js = "export default {"};
  auto settings = await(js_extension_new(std::nullopt, context(), extension));
  ASSERT_TRUE(settings);
  auto instance = await(engine_build_execution_context(std::move(*settings), std::nullopt,
                                                       context(), extension, false, 0));
  ASSERT_FALSE(instance);
  EXPECT_EQ(instance.error().message(), "cli-extensions-new video");
}

}  // namespace
}  // namespace tw::features::ext::engine
