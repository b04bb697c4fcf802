#include "zodovud/js/memory_usage.h"

#include "lib/runtime/block_on.h"
#include "zodovud/js/js_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tw::zodovud::js {
namespace {

using features::ext::engine::FakeReplTable;
using features::ext::engine::ReplEntry;
using namespace testing;

TEST(JsMemoryUsage, SerializedForm) {
  EXPECT_EQ(memory_usage_response_serialize({}), "{\"current\":0,\"limit\":0}");
  EXPECT_EQ(memory_usage_response_serialize({1048576, 33554432}),
            "{\"current\":1048576,\"limit\":33554432}");
  EXPECT_EQ(memory_usage_response_serialize({-1, 2}), "{\"current\":-1,\"limit\":2}");
}

struct MemoryFixture : ::testing::Test {
  void add(const std::string& job) {
    auto instance = must_instance(
        with_metadata("async wait() { await platform.sleep(600000); return 'woke'; }"));
    ASSERT_TRUE(instance);
    instances.push_back(instance);
    table.insert(job, ReplEntry{instance, "/in/" + job, "ext"});
  }
  Result<MemoryUsageResponse> query() { return runtime::block_on(js_memory_usage(table)); }

  FakeReplTable table;
  std::vector<std::shared_ptr<ExtensionInstance>> instances;
};

TEST_F(MemoryFixture, SumsOverTheTable) {
  EXPECT_EQ(query(), (MemoryUsageResponse{0, 0}));
  add("job-1");
  add("job-2");
  auto usage = query();
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->limit, 67108864);
  EXPECT_GT(usage->current, 0);

  for (auto& instance : instances) {
    runtime::block_on(
        js_runtime_apply_limits(*instance->runtime, RuntimeConfig{16777216, 262144, 1048576}));
  }
  usage = query();
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->limit, 2 * 16777216);
}

TEST_F(MemoryFixture, RunsWhileAHookAwaitsASleep) {
  add("job-1");
  auto hook = instances[0]->runtime->call_default_export("ext", "wait", {});
  std::optional<StepResult<std::optional<std::string>>> result;
  std::atomic<bool> finished{false};
  std::thread caller([&] {
    result = std::move(hook).wait();
    finished = true;
  });
  auto usage = query();
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->limit, 33554432);
  EXPECT_FALSE(finished);
  table.remove("job-1");
  instances.clear();
  caller.join();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
}

TEST_F(MemoryFixture, FailuresEndTheQuery) {
  add("job-1");
  add("job-2");
  table.drop_after_listing("job-2");
  auto usage = query();
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().debug_text(), "ext-memusage-missing-by-id job-2");

  table.drop_after_listing(std::nullopt);
  table.fail_listing("table unavailable");
  usage = query();
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().chain(),
            (std::vector<std::string>{"ext-memusage-keys", "table unavailable"}));

  table.fail_listing(std::nullopt);
  table.fail_lookups("lookup failed");
  usage = query();
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().debug_text(), "lookup failed");
}

}  // namespace
}  // namespace tw::zodovud::js
