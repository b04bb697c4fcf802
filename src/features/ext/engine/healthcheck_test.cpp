#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

#include "features/ext/engine/healthcheck.h"

#include "features/ext/engine/instance_test_support.h"
#include "lib/assets/siphash.h"
#include "lib/runtime/block_on.h"
#include "service/sql/test_support.h"
#include "support/test_paths.h"
#include "zodovud/js/runtime.h"

namespace tw::features::ext::engine {
namespace {

using jsbridge::ExecutableSpec;
using jsbridge::ExecutableSpecs;
using service::sql::testing::TempDir;

ExecutableSpec spec(std::string path, std::vector<std::string> args, std::int32_t exit_code = 0,
                    std::optional<std::string> regex = std::nullopt) {
  return ExecutableSpec{std::move(path), {exit_code, std::move(args), std::move(regex)}};
}

class Healthcheck : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return tw::runtime::block_on(pool_.get_executor(), std::move(task));
  }
  std::string file(const std::string& name, const std::string& text, bool executable) {
    const auto p = dir_.path() / name;
    std::ofstream(p) << text;
    if (executable) std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p.string();
  }
  boost::asio::thread_pool pool_{2};
  tw::runtime::Runtime rt_{{.worker_threads = 2}};
  TempDir dir_{"healthcheck"};
  const std::string tool_ = tw::testing::test_tool_path();
};

TEST_F(Healthcheck, JudgesEveryExecutableInIdOrder) {
  const std::string text_file = file("notes.txt", "hello", false);
  const std::string script_without_interpreter = file("broken", "no shebang here", true);
  ExecutableSpecs specs = {
      {"ffprobe", spec(tool_, {"out:ffprobe"}, 0, "^ffprobe\n$")},
      {"ffmpeg", spec(tool_, {"out:ffmpeg"}, 0, "^ffmpeg")},
      {"exit1", spec(tool_, {"out:o", "err:e", "exit:1"}, 0)},
      {"mismatch", spec(tool_, {"out:version 6", "err:warn"}, 0, "version 7")},
      {"bad-regex", spec(tool_, {"err:only stderr"}, 0, "(unclosed")},
      {"unresolved", spec("$variable:unresolved:video:ffmpeg_path/bin", {"-version"})},
      {"dir", spec(dir_.path().string(), {})},
      {"missing", spec((dir_.path() / "none").string(), {})},
      {"text", spec(text_file, {})},
      {"unstartable", spec(script_without_interpreter, {"-v"})},
  };
  auto items = run(ext_healthcheck_run_executables(rt_, specs, std::nullopt));
  ASSERT_TRUE(items) << items.error().full_text();
  std::vector<std::string> ids;
  for (const auto& item : *items)
    ids.push_back(item.executable_id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"bad-regex", "dir", "exit1", "ffmpeg", "ffprobe", "mismatch",
                                      "missing", "text", "unresolved", "unstartable"}));
  const auto result = [&](std::string_view id) {
    for (const auto& item : *items)
      if (item.executable_id == id) return item.result;
    ADD_FAILURE() << id;
    return ExtensionExecutableHealthcheckResultDto(HealthcheckNonExecutable{});
  };
  using R = ExtensionExecutableHealthcheckResultDto;
  EXPECT_EQ(result("bad-regex"), R(HealthcheckSuccess{0, "\nonly stderr"}));
  EXPECT_EQ(result("ffmpeg"), R(HealthcheckSuccess{0, "ffmpeg\n"}));
  EXPECT_EQ(result("ffprobe"), R(HealthcheckSuccess{0, "ffprobe\n"}));
  EXPECT_EQ(result("exit1"), R(HealthcheckError{1, "o\ne", "Wrong exit code 1, expected 0"}));
  EXPECT_EQ(result("mismatch"),
            R(HealthcheckError{0, "version 6\nwarn",
                               "Combined output validation failed, regex: version 7, stdout: "
                               "'version 6', stderr: 'warn'"}));
  EXPECT_EQ(result("unresolved"),
            R(HealthcheckUnresolvedVariable{"$variable:unresolved:video:ffmpeg_path/bin"}));
  for (std::string_view id : {"dir", "missing", "text"})
    EXPECT_EQ(result(id), R(HealthcheckNonExecutable{"Not executable"})) << id;
  auto unstartable = std::get<HealthcheckError>(result("unstartable"));
  EXPECT_EQ(unstartable.exit_code, std::nullopt);
  EXPECT_EQ(unstartable.output, "");
  EXPECT_TRUE(unstartable.details.starts_with("Execution failed: executor-execute-command-failed "))
      << unstartable.details;
  // The report text of the failure: the causes follow the outermost line.
  EXPECT_NE(unstartable.details.find("\n\nCaused by:\n"), std::string::npos) << unstartable.details;
  // The item carries the spec unchanged.
  EXPECT_EQ((*items)[2].executable, tool_);
  EXPECT_EQ((*items)[2].args, (std::vector<std::string>{"out:o", "err:e", "exit:1"}));
}

TEST_F(Healthcheck, AHangingProgramIsKilledAfterTheTimeOut) {
  ExecutableSpecs specs = {{"hang", spec(tool_, {"out:started", "hang"})}};
  HealthcheckOptions options{.timeout = std::chrono::milliseconds(200)};
  const auto started = std::chrono::steady_clock::now();
  auto items = run(ext_healthcheck_run_executables(rt_, specs, std::nullopt, options));
  ASSERT_TRUE(items);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  auto error = std::get<HealthcheckError>(items->at(0).result);
  EXPECT_EQ(error.exit_code, std::nullopt);
  EXPECT_TRUE(error.details.starts_with("Execution failed: ")) << error.details;
  EXPECT_NE(error.details.find("process-timed-out timeout_ms=200"), std::string::npos)
      << error.details;
}

TEST_F(Healthcheck, AnExecutableIdSelectsOneOrFails) {
  ExecutableSpecs specs = {{"ffmpeg", spec(tool_, {"out:a"})}, {"ffmpeg2", spec(tool_, {})}};
  auto one = run(ext_healthcheck_run_executables(rt_, specs, "ffmpeg"));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->at(0).executable_id, "ffmpeg");
  for (const ExecutableSpecs& map : {specs, ExecutableSpecs{}}) {
    auto none = run(ext_healthcheck_run_executables(rt_, map, "ffprobe"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "healthcheck-executable-not-found ffprobe");
  }
  auto empty = run(ext_healthcheck_run_executables(rt_, ExecutableSpecs{}, std::nullopt));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(HealthcheckRecords, WriteSnakeCaseWithAbsentMembersOmitted) {
  ExtensionExecutablesHealthcheckDto report{
      "video",
      {{"a", "/a", {"-v"}, HealthcheckUnresolvedVariable{"$variable:unresolved:v:a"}},
       {"b", "/b", {}, HealthcheckSuccess{0, "ok\n"}},
       {"c", "/c", {}, HealthcheckNonExecutable{"Not executable"}},
       {"d", "/d", {}, HealthcheckError{std::nullopt, "", "Execution failed: x"}},
       {"e", "/e", {}, HealthcheckError{-1, "o\n", "Wrong exit code -1, expected 0"}}},
      std::nullopt};
  EXPECT_EQ(
      wire::write_json(ExtensionExecutablesHealthcheckResponse{report}),
      R"({"item":{"extension_name":"video","items":[)"
      R"({"executable_id":"a","executable":"/a","args":["-v"],"result":{"type":"unresolved_variable","reference":"$variable:unresolved:v:a"}},)"
      R"({"executable_id":"b","executable":"/b","args":[],"result":{"type":"success","exit_code":0,"output":"ok\n"}},)"
      R"({"executable_id":"c","executable":"/c","args":[],"result":{"type":"non_executable","details":"Not executable"}},)"
      R"({"executable_id":"d","executable":"/d","args":[],"result":{"type":"error","output":"","details":"Execution failed: x"}},)"
      R"({"executable_id":"e","executable":"/e","args":[],"result":{"type":"error","exit_code":-1,"output":"o\n","details":"Wrong exit code -1, expected 0"}}]}})");
  EXPECT_EQ(wire::write_json(ExtensionsExecutablesHealthcheckResponse{
                {ExtensionExecutablesHealthcheckDto{"x", {}, "prepare-executables-error"}}}),
            R"({"items":[{"extension_name":"x","items":[],"error":"prepare-executables-error"}]})");
}

TEST(HealthcheckRunName, HashesTheNameLikeAStringKey) {
  // The reference vector of SipHash-2-4 (key 00..0f, the 15 bytes 00..0e) pins the shared code.
  std::string message;
  for (int i = 0; i < 15; ++i)
    message.push_back(static_cast<char>(i));
  EXPECT_EQ(assets::siphash_64(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, ""),
            0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(assets::siphash_64(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message),
            0xa129ca6149be45e5ULL);
  // SipHash-1-3 with zero keys over the name's bytes and 0xFF.
  EXPECT_EQ(healthcheck_run_name_prefix("video"), "healthcheck_extension_12270333867393273016");
  EXPECT_EQ(healthcheck_run_name_prefix("@acme/my-ext"),
            "healthcheck_extension_16178338071075260341");
  EXPECT_EQ(healthcheck_run_name_prefix(""), "healthcheck_extension_3476900567878811119");
}

// Records the run name and can be told which step fails.
class FakeHost final : public HealthcheckHost {
 public:
  explicit FakeHost(tw::runtime::Runtime& rt) : rt_(rt) {}
  std::optional<std::string> failing;  // "get", "dir", "new", "context", "prepare"
  ExecutableSpecs specs;
  std::vector<std::string> run_names;
  int prepared = 0;

  boost::asio::awaitable<Result<Extension>> get_extension(std::string name) override {
    if (failing == "get") co_return fail("cli-extensions-store-extension-not-found");
    co_return Extension{.name = name, .code_js = "export default {}"};
  }
  boost::asio::awaitable<Result<std::string>> create_temp_dir(std::string run_name) override {
    run_names.push_back(run_name);
    if (failing == "dir") co_return fail("fs-create-dir-error");
    co_return "/tmp/temporary-jsext/" + run_name;
  }
  boost::asio::awaitable<Result<zodovud::js::JsExtensionSettings>> new_instance(
      const Extension&) override {
    if (failing == "new") co_return fail("get-platform-tools extension=video");
    co_return zodovud::js::JsExtensionSettings{};
  }
  boost::asio::awaitable<Result<ExtensionInstancePtr>> build_context(
      zodovud::js::JsExtensionSettings, std::string, const Extension&) override {
    if (failing == "context") co_return fail("exhaustive-variable-spec-match");
    co_return std::make_shared<zodovud::js::ExtensionInstance>();
  }
  boost::asio::awaitable<Result<ExecutableSpecs>> prepare_executables(
      ExtensionInstancePtr) override {
    ++prepared;
    if (failing == "prepare") co_return fail("js-extension-call prepareExecutables");
    co_return specs;
  }
  tw::runtime::Runtime& runtime() override { return rt_; }

 private:
  tw::runtime::Runtime& rt_;
};

TEST_F(Healthcheck, TheReportOfAnExtension) {
  FakeHost host(rt_);
  host.specs = {{"ffprobe", spec(tool_, {"out:p"})}, {"ffmpeg", spec(tool_, {"out:m"})}};
  auto report = run(ext_healthcheck_extension_executables(host, "video", std::nullopt));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->extension_name, "video");
  EXPECT_EQ(report->error, std::nullopt);
  ASSERT_EQ(report->items.size(), 2u);
  EXPECT_EQ(report->items[0].executable_id, "ffmpeg");
  ASSERT_EQ(host.run_names.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      host.run_names[0], std::regex("healthcheck_extension_12270333867393273016_[A-Za-z0-9]{4}")))
      << host.run_names[0];

  host.specs.clear();
  auto empty = run(ext_healthcheck_extension_executables(host, "video", std::nullopt));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->error, std::nullopt);
}

TEST_F(Healthcheck, EveryStopBecomesTheReportsErrorAndOnlyTheStoreFailsTheCall) {
  struct Row {
    std::optional<std::string> failing;
    std::optional<std::string> id;
    std::string expected;
  };
  for (const Row& row : std::vector<Row>{
           {"dir", std::nullopt, "prepare-tmp-dir\n\nCaused by:\n    fs-create-dir-error"},
           {"new", std::nullopt,
            "healthcheck-extension name=video\n\nCaused by:\n    get-platform-tools "
            "extension=video"},
           {"context", std::nullopt,
            "new-js-extension-error\n\nCaused by:\n    exhaustive-variable-spec-match"},
           {"prepare", std::nullopt,
            "prepare-executables-error\n\nCaused by:\n    js-extension-call prepareExecutables"},
           {std::nullopt, "nope", "healthcheck-executable-not-found nope"},
       }) {
    FakeHost host(rt_);
    host.failing = row.failing;
    host.specs = {{"ffmpeg", spec(tool_, {})}};
    auto report = run(ext_healthcheck_extension_executables(host, "video", row.id));
    ASSERT_TRUE(report) << row.expected;
    EXPECT_EQ(report->error, row.expected);
    EXPECT_TRUE(report->items.empty());
  }
  FakeHost missing(rt_);
  missing.failing = "get";
  auto failed = run(ext_healthcheck_extension_executables(missing, "video", std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cli-extensions-store-extension-not-found");
  EXPECT_TRUE(missing.run_names.empty());
}

// The engine's host over a real script: the extension's own declarations are checked.
class EngineHost : public testing::InstanceFixture {
 protected:
  Result<ExtensionExecutablesHealthcheckDto> check(const std::string& hooks) {
    platform::shell::PathResolverRoots roots;
    roots.identifier = "com.tarnwhistle";
    roots.data_home = dir_.path();
    const Extension extension{.name = "video",
                              .code_js = zodovud::js::testing::with_metadata(hooks)};
    EngineContext checked = context();
    checked.resolver = platform::shell::PathResolver(roots);
    auto stored = await(storage::ext_store_upsert_extension(checked.extensions, extension));
    if (!stored) return fail(std::move(stored).error());
    EngineHealthcheckHost host(checked);
    return await(ext_healthcheck_extension_executables(host, "video", std::nullopt));
  }
};

TEST_F(EngineHost, ChecksWhatTheScriptDeclares) {
  const std::string tool = tw::testing::test_tool_path();
  auto report = check(R"(
  prepareExecutables() {
    return {
      ffprobe: { absolutePath: ")" +
                      tool + R"(", healthcheck: { args: ["exit:1"], exitCode: 0 } },
      ffmpeg: { absolutePath: ")" +
                      tool + R"(",
                healthcheck: { args: ["out:ffmpeg version 6"], exitCode: 0,
                               combinedOutputRegex: "^ffmpeg version \\d" } },
    };
  },)");
  ASSERT_TRUE(report) << report.error().debug_text();
  EXPECT_EQ(
      wire::write_json(*report),
      R"({"extension_name":"video","items":[)"
      R"({"executable_id":"ffmpeg","executable":")" +
          tool +
          R"(","args":["out:ffmpeg version 6"],"result":{"type":"success","exit_code":0,"output":"ffmpeg version 6\n"}},)"
          R"({"executable_id":"ffprobe","executable":")" +
          tool +
          R"(","args":["exit:1"],"result":{"type":"error","exit_code":1,"output":"\n","details":"Wrong exit code 1, expected 0"}}]})");
  // Its temporary directory lies under the cache's "temporary-jsext".
  bool found = false;
  for (const auto& entry :
       std::filesystem::directory_iterator(dir_.path() / "com.tarnwhistle" / "temporary-jsext"))
    found = found || entry.path().filename().string().starts_with(
                         "healthcheck_extension_12270333867393273016_");
  EXPECT_TRUE(found);
}

TEST_F(EngineHost, AThrowingOrUnreadableDeclarationStopsTheCheck) {
  for (const auto& [hooks, cause] : {
           std::pair<std::string, std::string>{
               R"(prepareExecutables() { throw new Error("boom"); },)", "boom"},
           std::pair<std::string, std::string>{
               R"(prepareExecutables() { return { ffmpeg: { absolutePath: "/x" } }; },)",
               "healthcheck"},
       }) {
    auto report = check(hooks);
    ASSERT_TRUE(report) << report.error().debug_text();
    ASSERT_TRUE(report->error) << hooks;
    EXPECT_TRUE(report->error->starts_with("prepare-executables-error\n\nCaused by:\n"))
        << *report->error;
    EXPECT_NE(report->error->find(cause), std::string::npos) << *report->error;
    EXPECT_TRUE(report->items.empty());
  }
  EngineContext unresolvable = context();
  unresolvable.resolver = platform::shell::PathResolver(platform::shell::PathResolverRoots{});
  EngineHealthcheckHost none(unresolvable);
  // An extension the store does not hold fails the check itself, before any other step.
  auto missing = await(ext_healthcheck_extension_executables(none, "not-stored", std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "cli-extensions-store-extension-not-found not-stored");
}

}  // namespace
}  // namespace tw::features::ext::engine
