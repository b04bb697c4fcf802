// The REPL listing and the script memory commands, called through the program's command table
// from a window of the headless shell, over the engine's REPL table holding real script
// instances (and the table's fake where a job must leave between the listing and its lookup).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "features/analytics/report.h"
#include "features/ext/commands/command_app_test_support.h"
#include "features/ext/engine/repl_job_table.h"
#include "features/ext/jsbridge/repl.h"
#include "lib/runtime/runtime.h"
#include "zodovud/js/js_test_support.h"

namespace tw::features::ext::commands {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Hands the commands the table a test has chosen. `repl_table` returns a bare reference, so the
// shared pointer held here is what keeps the table alive.
struct TableAccess : jsbridge::JobReplAccess {
  explicit TableAccess(std::shared_ptr<engine::ReplTable> t) : table(std::move(t)) {}
  const engine::ReplTable& repl_table() const override { return *table; }
  engine::TraceDatabase trace_database() const override { return {}; }
  std::shared_ptr<engine::ReplTable> table;
};

class InstanceCommandsTest : public ::testing::Test {
 protected:
  // Registers the access under the interface type, because that is the type the commands take, not
  // `TableAccess`. Each test calls this before its first command.
  void use(std::shared_ptr<engine::ReplTable> table) {
    c_.app->manage(
        std::shared_ptr<jsbridge::JobReplAccess>(std::make_shared<TableAccess>(std::move(table))));
  }
  // A live instance whose runtime has the given limits.
  std::shared_ptr<zodovud::js::ExtensionInstance> instance(zodovud::js::RuntimeConfig limits = {}) {
    auto made = zodovud::js::testing::must_instance(
        zodovud::js::testing::with_metadata("probe() { return 1; }"), limits);
    // An expectation rather than an assertion: the fatal macros need a function returning void,
    // and this one returns the instance.
    EXPECT_TRUE(made);
    return made;
  }
  void start_job(const std::string& id) {
    // Every job gets an instance of its own with the starting limits, so the sums below count one
    // runtime per job.
    engine::engine_repl_insert_job(*table_, id, engine::ReplEntry{instance(), "/in/" + id, "ext"});
  }

  Result<Json> call(const std::string& command, Json args = Json::object()) {
    return c_.call(command, std::move(args));
  }
  // The argument object of the apply command; the order is memory, stack, collection threshold, as
  // in the array form of the params.
  static Json limits(std::uint64_t memory, std::uint64_t stack, std::uint64_t gc) {
    return {
        {"params", {{"memory_limit", memory}, {"max_stack_size", stack}, {"gc_threshold", gc}}}};
  }

  // Declared first and so destroyed last: the recorder is still there while the command table and
  // the run time shut down. `c_` is built from `rt_` and has to follow it.
  analytics::ScopedRecordingReports reports_;
  runtime::Runtime rt_{{.worker_threads = 4}};
  testing::CommandTableApp c_{rt_};
  std::shared_ptr<engine::EngineReplTable> table_ = std::make_shared<engine::EngineReplTable>();
};

TEST_F(InstanceCommandsTest, TheListingHasTheRunningJobsInByteOrder) {
  use(table_);
  EXPECT_EQ(call("feature_ext_get_repl_extension_job_ids")->dump(), R"({"items":[]})");
  start_job("job-b");
  start_job("Job-c");
  start_job("job-a");
  // Inserted as b, c, a, so the order comes from the sort. Capitals precede small letters in byte
  // order, which puts "Job-c" ahead of "job-a".
  EXPECT_EQ(call("feature_ext_get_repl_extension_job_ids")->dump(),
            R"({"items":["Job-c","job-a","job-b"]})");
  engine::engine_repl_remove_job(*table_, "job-a");
  EXPECT_EQ(call("feature_ext_get_repl_extension_job_ids")->dump(),
            R"({"items":["Job-c","job-b"]})");
  EXPECT_THAT(reports_.keys(), IsEmpty());
}

TEST_F(InstanceCommandsTest, UsageAndApplySumOverTheRunningRuntimes) {
  use(table_);
  for (auto* command : {"feature_ext_get_memory_usage", "feature_ext_apply_memory_settings"}) {
    // The table is still empty, so both sums are zero. These are the smallest limits the check
    // accepts; one less in any of them is refused in the next test. The usage command is given the
    // same arguments and succeeds all the same.
    auto r = call(command, limits(384000, 256000, 512000));
    ASSERT_TRUE(r) << command << ": " << r.error().message();
    EXPECT_EQ(r->dump(), R"({"current":0,"limit":0})") << command;
  }
  start_job("job-1");
  start_job("job-2");
  auto usage = call("feature_ext_get_memory_usage");
  ASSERT_TRUE(usage) << usage.error().message();
  // Two runtimes with the starting limit of 33554432 each.
  EXPECT_EQ((*usage)["limit"], 67108864);
  EXPECT_GT((*usage)["current"].get<std::int64_t>(), 0);

  // No stack limit above 16 MiB; the usage answered by the apply is measured after it.
  auto applied = call("feature_ext_apply_memory_settings", limits(16777216, 20000000, 1048576));
  ASSERT_TRUE(applied) << applied.error().message();
  // The answer is the sum over both jobs, 33554432, down from the 67108864 before the apply.
  EXPECT_EQ((*applied)["limit"], 2 * 16777216);
  // Asks again through the other command, to show that the limits stayed on the runtimes and were
  // not just echoed in the answer.
  usage = call("feature_ext_get_memory_usage");
  ASSERT_TRUE(usage) << usage.error().message();
  EXPECT_EQ((*usage)["limit"], 2 * 16777216);
  EXPECT_THAT(reports_.keys(), IsEmpty());
}

TEST_F(InstanceCommandsTest, LimitsBelowAMinimumAreRefusedBeforeAnyRuntimeIsTouched) {
  use(table_);
  start_job("job-1");
  // Each limit is tried at one below its minimum with the other two at theirs. The case of three
  // ones breaks every minimum and gets the memory message, so memory is checked first.
  struct Case {
    Json args;
    const char* error;
  } cases[] = {
      {limits(383999, 256000, 512000), "store-set-js-settings-memory-limit-too-small"},
      {limits(1, 1, 1), "store-set-js-settings-memory-limit-too-small"},
      {limits(384000, 255999, 512000), "store-set-js-settings-max-stack-size-too-small"},
      {limits(384000, 256000, 511999), "store-set-js-settings-gc-threshold-too-small"},
  };
  for (const auto& c : cases) {
    // Empties the recorder, so that the exact match below sees the key of this case alone.
    reports_.sink().clear();
    auto r = call("feature_ext_apply_memory_settings", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_THAT(reports_.keys(), ElementsAre("ext-apply-memory-settings-validation-error"));
  }
  auto usage = call("feature_ext_get_memory_usage");
  ASSERT_TRUE(usage);
  // The starting limit of the single job, unchanged after four refusals.
  EXPECT_EQ((*usage)["limit"], 33554432);
}

TEST_F(InstanceCommandsTest, MalformedParamsAreAnArgumentErrorBeforeTheBody) {
  use(table_);
  const Json good = {
      {"memory_limit", 384000}, {"max_stack_size", 256000}, {"gc_threshold", 512000}};
  // Copies the valid params and replaces or adds one member, so each case differs from a valid
  // call in one place.
  const auto with = [&](const char* member, Json value) {
    Json p = good;
    p[member] = std::move(value);
    return p;
  };
  Json without_gc = good;
  without_gc.erase("gc_threshold");
  // A missing member, a negative number, a fraction, a number as text, arrays one too short and
  // one too long, null and a bare string.
  const Json refused[] = {
      without_gc,
      with("memory_limit", -1),
      with("max_stack_size", 1.5),
      with("gc_threshold", "1"),
      Json::array({1, 2}),
      Json::array({1, 2, 3, 4}),
      nullptr,
      "384000",
  };
  for (const auto& params : refused) {
    auto r = call("feature_ext_apply_memory_settings", {{"params", params}});
    ASSERT_FALSE(r) << params.dump();
    EXPECT_THAT(r.error().message(),
                StartsWith("invalid args `params` for command `feature_ext_apply_memory_settings`"))
        << params.dump();
  }
  // An unknown member is ignored, and an array of exactly three values is accepted in place of the
  // object.
  auto accepted = call("feature_ext_apply_memory_settings", {{"params", with("extra", "ignored")}});
  EXPECT_TRUE(accepted) << accepted.error().message();
  accepted = call("feature_ext_apply_memory_settings",
                  {{"params", Json::array({384000, 256000, 512000})}});
  EXPECT_TRUE(accepted) << accepted.error().message();
  // The refusals happen while the arguments are read, before the command could report; the two
  // accepted calls have nothing to report.
  EXPECT_THAT(reports_.keys(), IsEmpty());
}

TEST_F(InstanceCommandsTest, AJobLeavingBetweenListingAndLookupFailsTheWholeCall) {
  auto fake = std::make_shared<engine::FakeReplTable>();
  use(fake);
  struct Case {
    const char* command;
    const char* error;
    const char* key;
  } cases[] = {
      {"feature_ext_apply_memory_settings", "ext-apply-memsettings-missing-by-id job-2",
       "ext-apply-memory-settings-error"},
      {"feature_ext_get_memory_usage", "ext-memusage-missing-by-id job-2",
       "ext-get-memory-usage-error"},
  };
  // One instance serves as job-1 in both rounds, so the limit set in the first round can still be
  // read at the end.
  const auto kept = instance();
  for (const auto& c : cases) {
    reports_.sink().clear();
    // "job-1" sorts before "job-2", so the apply has already changed the first runtime when it
    // finds the second job missing. Both are inserted again each round, because the round before
    // ended without job-2.
    fake->insert("job-1", engine::ReplEntry{kept, "/in/1", "ext"});
    fake->insert("job-2", engine::ReplEntry{instance(), "/in/2", "ext"});
    fake->drop_after_listing("job-2");
    auto r = call(c.command, limits(16777216, 256000, 512000));
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_THAT(reports_.keys(), ElementsAre(c.key));
  }
  // The apply stopped at the missing job: the runtime before it keeps the new limit.
  fake->drop_after_listing(std::nullopt);
  auto usage = call("feature_ext_get_memory_usage");
  ASSERT_TRUE(usage) << usage.error().message();
  // The limit of job-1 alone; a job-2 still listed with its starting limit would have added
  // 33554432.
  EXPECT_EQ((*usage)["limit"], 16777216);
}

}  // namespace
}  // namespace tw::features::ext::commands
