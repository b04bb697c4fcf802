// The health-check commands, called through the program's command table from a window of the
// headless shell, over the engine's context: an extension store in an encrypted key-value file of
// the test's folder, real script instances of fixture modules, and fixture executables (the
// scripted test tool, and Debian's ffmpeg for the end-to-end video extension).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "features/analytics/report.h"
#include "features/ext/commands/command_app_test_support.h"
#include "features/ext/engine/engine_access.h"
#include "features/ext/engine/fakes_test_support.h"
#include "features/ext/engine/instance_test_support.h"
#include "features/ext/engine/job_steps.h"
#include "features/ext/storage_variables/storage.h"
#include "support/test_paths.h"
#include "zodovud/js/js_test_support.h"

namespace tw::features::ext::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Overrides a single accessor of `EngineAccess`. `job_steps` hands out the pointer held at the
// time of the call, so callers share one `EngineJobSteps` and the field has to be filled before a
// command runs.
struct StepsAccess : engine::EngineAccess {
  Result<std::shared_ptr<engine::EngineJobSteps>> job_steps() const override { return steps; }
  std::shared_ptr<engine::EngineJobSteps> steps;
};

// Puts a command-table app on top of the engine context of `InstanceFixture`. The tests write
// records straight into `context().extensions` and read the outcome through `call`. Both ends meet
// because the job steps given to the app are built over that same context.
class HealthcheckCommandsTest : public engine::testing::InstanceFixture {
 protected:
  void SetUp() override {
    // A fatal assertion inside the base's `SetUp` returns from that function alone. The wrapper
    // stops this one too, so the app is not built over a half-made context.
    ASSERT_NO_FATAL_FAILURE(InstanceFixture::SetUp());
    c_.emplace(runtime_);
    auto access = std::make_shared<StepsAccess>();
    access->steps = std::make_shared<engine::EngineJobSteps>(context(), media_files_);
    // The conversion gives `manage` the interface type that the commands take as their parameter,
    // not the subclass of this test.
    c_->app->manage(std::shared_ptr<engine::EngineAccess>(access));
  }
  void TearDown() override {
    // Reverse order of `SetUp`: the app holds the access, and through it job steps built over the
    // context, so it goes before the base takes that context down.
    c_.reset();
    InstanceFixture::TearDown();
  }

  // An extension whose `prepareExecutables` has the given body.
  void put(const std::string& name, const std::string& prepare_body,
           jsbridge::VariableSpecs variables = {}) {
    put_code(name,
             zodovud::js::testing::with_metadata("prepareExecutables(c) {" + prepare_body + "},"),
             std::move(variables));
  }
  // Also the way in for a complete module text, which `put` builds from a hook body. The assertion
  // ends this helper and not the calling test, which runs on with the failure recorded.
  void put_code(const std::string& name, std::string code, jsbridge::VariableSpecs variables = {}) {
    storage::Extension e{
        .name = name, .code_js = std::move(code), .variables = std::move(variables)};
    auto r = await(storage::ext_store_upsert_extension(context().extensions, std::move(e)));
    ASSERT_TRUE(r) << r.error().debug_text();
  }
  // `prepareExecutables` declaring one program with its check.
  static std::string declaring(const std::string& id, const std::string& path,
                               const std::vector<std::string>& args, int exit_code = 0) {
    // JSON text is valid script here, so quotes or backslashes in a path need no care. For example
    // `declaring("tool", "/t", {"out:ok"})` gives `return {"tool": {absolutePath: "/t",
    // healthcheck: {args: ["out:ok"], exitCode: 0}}};`.
    return "return {" + Json(id).dump() + ": {absolutePath: " + Json(path).dump() +
           ", healthcheck: {args: " + Json(args).dump() +
           ", exitCode: " + std::to_string(exit_code) + "}}};";
  }

  Result<Json> call(const std::string& command, Json args = Json::object()) {
    return c_->call(command, std::move(args));
  }
  Result<Json> check_all() { return call("feature_ext_healthcheck_all_extensions_executables"); }
  // The default id goes out as a JSON null, which asks for all the executables that the extension
  // declares.
  Result<Json> check(const std::string& name, Json executable_id = nullptr) {
    return call("feature_ext_healthcheck_extension_executables",
                {{"extensionName", name}, {"executableId", executable_id}});
  }

  engine::testing::FakeMediaFiles media_files_;
  // How the tests tell a command that failed, which leaves a key here, from a problem that is part
  // of the answer, which leaves none.
  analytics::ScopedRecordingReports reports_;
  // Optional so that `SetUp` can build the app after the base is ready and `TearDown` can drop it
  // first.
  std::optional<testing::CommandTableApp> c_;
  const std::string tool_ = tw::testing::test_tool_path();
};

TEST_F(HealthcheckCommandsTest, AllExtensionsAreCheckedByLoweredNameThenName) {
  // An empty store is answered with an empty list, not with an error.
  auto none = check_all();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->dump(), R"({"items":[]})");

  // "beta" is stored first, so plain insertion order would fail. Lowered, the names are "beta",
  // "alpha" and "alpha"; the tie falls to the bytes of the real names, where 'A' (65) comes before
  // 'a' (97).
  for (const char* name : {"beta", "Alpha", "alpha"})
    put(name, declaring("tool", tool_, {std::string("out:") + name}));
  auto r = check_all();
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> names;
  for (const auto& item : (*r)["items"]) {
    names.push_back(item["extension_name"].get<std::string>());
    EXPECT_FALSE(item.contains("error")) << item.dump();
    // Each program prints the name of its own extension, which ties a result to the right report.
    // The output is standard output, a newline, then standard error: "beta" and nothing give
    // "beta\n".
    EXPECT_EQ(item["items"][0]["result"],
              Json({{"type", "success"}, {"exit_code", 0}, {"output", names.back() + "\n"}}));
  }
  EXPECT_THAT(names, ElementsAre("Alpha", "alpha", "beta"));
  EXPECT_THAT(reports_.keys(), IsEmpty());
}

TEST_F(HealthcheckCommandsTest, AThrowingScriptGetsAReportErrorAndTheOthersAreStillChecked) {
  // The name sorts first, so a report for "b-fine" shows that the loop went on after the throw.
  put("a-throws", R"(throw new Error("no tools here");)");
  put("b-fine", declaring("tool", tool_, {"out:ok"}));
  auto r = check_all();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ((*r)["items"].size(), 2u);
  const Json& failed = (*r)["items"][0];
  EXPECT_EQ(failed["extension_name"], "a-throws");
  // A script that throws declares nothing, so the list is present but empty and the reason stands
  // in `error`.
  EXPECT_EQ(failed["items"], Json::array());
  const std::string error = failed["error"].get<std::string>();
  // The text is the whole error chain: the key of the failed step first, then the script's own
  // message among the causes.
  EXPECT_THAT(error, StartsWith("prepare-executables-error\n\nCaused by:\n"));
  EXPECT_THAT(error, HasSubstr("no tools here"));
  EXPECT_EQ((*r)["items"][1]["items"][0]["result"]["type"], "success");
  EXPECT_THAT(reports_.keys(), IsEmpty());
}

TEST_F(HealthcheckCommandsTest, EachOutcomeOfOneExecutable) {
  // The execute bit is set but the content is no program, so this file passes the test that
  // "plain" fails and goes wrong when it is started.
  const fs::path unstartable = dir_.path() / "no-interpreter";
  std::ofstream(unstartable) << "no shebang here";
  fs::permissions(unstartable, fs::perms::owner_all);
  const fs::path plain = dir_.path() / "plain.txt";
  std::ofstream(plain) << "text";
  // Six executables in one extension, so that one call yields all the outcomes. The pattern is
  // unescaped twice: four backslashes here are two in the script and one in the expression, which
  // reads `version \d`.
  put("tools",
      "return {"
      "unresolved: {absolutePath: '$variable:unresolved:tools:x', healthcheck: {args: [], "
      "exitCode: 0}},"
      "plain: {absolutePath: " +
          Json(plain.string()).dump() +
          ", healthcheck: {args: [], exitCode: 0}},"
          "folder: {absolutePath: " +
          Json(dir_.path().string()).dump() +
          ", healthcheck: {args: [], exitCode: 0}},"
          "unstartable: {absolutePath: " +
          Json(unstartable.string()).dump() +
          ", healthcheck: {args: ['-v'], exitCode: 0}},"
          "wrong: {absolutePath: " +
          Json(tool_).dump() +
          ", healthcheck: {args: ['out:o', 'err:e', 'exit:3'], exitCode: 0}},"
          "stderr: {absolutePath: " +
          Json(tool_).dump() +
          ", healthcheck: {args: ['err:tool version 2'], exitCode: 0, "
          "combinedOutputRegex: 'version \\\\d'}},"
          "};");
  auto r = check("tools");
  ASSERT_TRUE(r) << r.error().message();
  // Keyed by id, so the order of the answer does not matter. An id without a report reads as a
  // null and fails its comparison below.
  std::map<std::string, Json> results;
  for (const auto& item : (*r)["item"]["items"])
    results[item["executable_id"].get<std::string>()] = item["result"];
  // The reference comes back exactly as the script wrote it, which tells the user which variable
  // to set.
  EXPECT_EQ(results["unresolved"],
            Json({{"type", "unresolved_variable"}, {"reference", "$variable:unresolved:tools:x"}}));
  // A directory normally carries execute bits as well, so permission bits alone would not be
  // enough to refuse "folder".
  for (const char* id : {"plain", "folder"})
    EXPECT_EQ(results[id], Json({{"type", "non_executable"}, {"details", "Not executable"}})) << id;
  // The program did run, so its exit code and both streams are kept: "o", the newline, then "e".
  EXPECT_EQ(results["wrong"], Json({{"type", "error"},
                                    {"exit_code", 3},
                                    {"output", "o\ne"},
                                    {"details", "Wrong exit code 3, expected 0"}}));
  // Standard output is empty, hence the leading newline. The pattern is found in the text from
  // standard error, so the match covers both streams.
  EXPECT_EQ(results["stderr"],
            Json({{"type", "success"}, {"exit_code", 0}, {"output", "\ntool version 2"}}));
  const Json& failed = results["unstartable"];
  // Without a run there is no exit code, and the field is left out instead of being given a
  // made-up number. The output stays, as an empty string.
  EXPECT_FALSE(failed.contains("exit_code")) << failed.dump();
  EXPECT_EQ(failed["output"], "");
  const std::string details = failed["details"].get<std::string>();
  EXPECT_THAT(details, StartsWith("Execution failed: executor-execute-command-failed "));
  EXPECT_THAT(details, HasSubstr("\n\nCaused by:\n"));
}

TEST_F(HealthcheckCommandsTest, TheEndToEndVideoExtensionAgainstDebiansFfmpeg) {
  std::ifstream in(tw::testing::source_path("tests/e2e/extensions/ffmpeg_video.js"));
  const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The variable is declared without a value, which is what the first check has to notice.
  const jsbridge::VariableSpecs variables = {
      {"ffmpegPath", jsbridge::ExternalVariable{.description = "ffmpeg"}}};
  put_code("e2e-video", code, variables);

  auto unset = check("e2e-video");
  ASSERT_TRUE(unset) << unset.error().message();
  EXPECT_EQ(unset->at("item").at("items").at(0).at("result").at("type"), "unresolved_variable");

  // Between the two checks this value is the one thing that changes; the extension's record is not
  // written again.
  storage_variables::VariableEntity value{
      "e2e-video", "ffmpegPath", storage_variables::VariableEntityString{"/usr/bin/ffmpeg"}};
  ASSERT_TRUE(await(storage_variables::ext_variables_upsert(context().variables, value)));
  auto set = check("e2e-video");
  ASSERT_TRUE(set) << set.error().message();
  const Json& item = set->at("item").at("items").at(0);
  // The report shows the path put in place of the variable, not the reference.
  EXPECT_EQ(item["executable"], "/usr/bin/ffmpeg");
  EXPECT_EQ(item["args"], Json::array({"-version"}));
  EXPECT_EQ(item["result"]["type"], "success") << item.dump();
  EXPECT_EQ(item["result"]["exit_code"], 0);
  EXPECT_THAT(item["result"]["output"].get<std::string>(), StartsWith("ffmpeg version"));
}

TEST_F(HealthcheckCommandsTest, OneExtensionByNameAndExecutableId) {
  put("video",
      "return {"
      "ffmpeg: {absolutePath: " +
          Json(tool_).dump() +
          ", healthcheck: {args: ['out:m'], exitCode: 0}},"
          "ffprobe: {absolutePath: " +
          Json(tool_).dump() + ", healthcheck: {args: ['out:p'], exitCode: 0}}};");
  auto all = check("video");
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ((*all)["item"]["items"].size(), 2u);
  // The same record as in the call before; the id narrows two reports to one.
  auto one = check("video", "ffprobe");
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ((*one)["item"]["items"].size(), 1u);
  EXPECT_EQ((*one)["item"]["items"][0]["executable_id"], "ffprobe");

  // The extension exists and its script runs, so an undeclared id is an answer with an empty list
  // and an `error`.
  auto undeclared = check("video", "ffplay");
  ASSERT_TRUE(undeclared) << undeclared.error().message();
  EXPECT_EQ(*undeclared, Json::parse(R"({"item":{"extension_name":"video","items":[],)"
                                     R"("error":"healthcheck-executable-not-found ffplay"}})"));
  EXPECT_THAT(reports_.keys(), IsEmpty());

  // Here there is no record to run, so the command itself fails. The single key below is the only
  // report of the whole test.
  auto unknown = check("not-installed");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().message(),
              StartsWith("cli-extensions-store-extension-not-found not-installed"));
  EXPECT_THAT(reports_.keys(), ElementsAre("ext-healthcheck-extension-executables-error"));
}

TEST_F(HealthcheckCommandsTest, ARecordDeletedAfterTheListingFailsTheWholeCheck) {
  // The program creates this file once it runs. By then the names have been listed and the first
  // check is under way, which is the moment the test needs.
  const std::string marker = (dir_.path() / "first-started").string();
  // The first extension's program holds the command until the second record is gone.
  put("a-first", declaring("tool", tool_, {"pidfile:" + marker, "sleep:1500"}));
  put("b-second", declaring("tool", tool_, {"out:b"}));
  // Started without waiting, because the test has to delete a record while the command is still
  // busy.
  auto pending = c_->start("feature_ext_healthcheck_all_extensions_executables");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(marker));
  // This has to finish while the first program still sleeps; "b-second" is then in the listing but
  // no longer in the store.
  ASSERT_TRUE(await(storage::ext_store_delete_extension(context().extensions, "b-second")));
  // A bounded wait before `get`, which has no limit of its own.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("cli-extensions-store-extension-not-found b-second"));
  EXPECT_THAT(reports_.keys(), ElementsAre("ext-healthcheck-all-extensions-executables-error"));
}

}  // namespace
}  // namespace tw::features::ext::commands
