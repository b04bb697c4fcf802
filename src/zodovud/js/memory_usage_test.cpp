#include "zodovud/js/memory_usage.h"

#include "lib/runtime/block_on.h"
#include "zodovud/js/js_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tw::zodovud::js {
namespace {

using namespace testing;

// Keeps instances in a map; can be told to fail its listing or its lookups, and to drop an
// instance right after it was listed (a job that ends between listing and lookup).
class FakeInstanceRegistry final : public InstanceRegistry {
 public:
  void insert(std::string key, std::shared_ptr<ExtensionInstance> instance) {
    std::lock_guard lock(mutex_);
    instances_[std::move(key)] = std::move(instance);
  }
  void remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    instances_.erase(key);
  }
  void fail_listing(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    listing_failure_ = std::move(text);
  }
  void fail_lookups(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    lookup_failure_ = std::move(text);
  }
  void drop_after_listing(std::optional<std::string> key) {
    std::lock_guard lock(mutex_);
    drop_after_listing_ = std::move(key);
  }

  Result<std::vector<std::string>> live_instance_keys() const override {
    std::lock_guard lock(mutex_);
    if (listing_failure_) return fail(*listing_failure_);
    std::vector<std::string> keys;
    for (const auto& [key, instance] : instances_)
      keys.push_back(key);
    if (drop_after_listing_) instances_.erase(*drop_after_listing_);
    return keys;
  }
  Result<std::shared_ptr<ExtensionInstance>> live_instance(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    if (lookup_failure_) return fail(*lookup_failure_);
    auto it = instances_.find(key);
    if (it == instances_.end()) return nullptr;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::shared_ptr<ExtensionInstance>> instances_;
  std::optional<std::string> listing_failure_;
  std::optional<std::string> lookup_failure_;
  std::optional<std::string> drop_after_listing_;
};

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
    table.insert(job, instance);
  }
  Result<MemoryUsageResponse> query() { return runtime::block_on(js_memory_usage(table)); }

  FakeInstanceRegistry table;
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
