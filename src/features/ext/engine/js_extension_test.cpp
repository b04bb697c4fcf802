/*
 * Runs real script instances against the fixture's database, settings and platform-tools manifest,
 * and checks what their forwarding tasks write and when those tasks end. The tests steer this
 * through ownership: an instance or sender dropped at the end of a scope closes its channels, and
 * one kept alive holds the tasks open. The forwarder count belongs to the whole process, so tests
 * that expect exact numbers first wait for it to reach zero. Failure tests store unreadable
 * settings or remove the manifest and look at the error chain, whose first entry is the context
 * text.
 */
#include "features/ext/engine/js_extension.h"

#include <gtest/gtest.h>

#include "features/ext/engine/execution_context.h"
#include "features/ext/engine/instance_test_support.h"
#include "features/ext/jsbridge/hooks.h"

namespace tw::features::ext::engine {
namespace {

using testing::as;

// Prints three times from one hook, with differing levels and a two-argument call, so the tests
// can check order, level and that arguments stay separate.
const std::string kPrintingExtension = zodovud::js::testing::with_metadata(R"(
  prepareExecutables() {
    platform.console.log("one");
    platform.console.warn("two", "2");
    platform.console.log("three");
    return {};
  },)");

class JsExtension : public testing::InstanceFixture {
 protected:
  Extension extension_{.name = "video", .code_js = kPrintingExtension};
  JobBinding job_{"j1", "/in/a.mp4"};
};

TEST_F(JsExtension, WithoutAJobThereAreNoChannelsAndNoTasks) {
  // The count covers the whole process, so it is compared with its value just before the call and
  // not with a fixed number.
  const auto before = js_extension_forwarders_running();
  auto settings = await(js_extension_new(std::nullopt, context(), extension_));
  ASSERT_TRUE(settings) << settings.error().debug_text();
  EXPECT_EQ(js_extension_forwarders_running(), before);
  EXPECT_FALSE(settings->console_sender.has_value());
  EXPECT_EQ(settings->trace_sink, nullptr);
  EXPECT_EQ(settings->platform_tools, zodovud::js::testing::test_platform_tools());
  EXPECT_EQ(settings->runtime_config, zodovud::js::RuntimeConfig{});

  // Printing through such an instance writes nothing and fails nothing.
  auto instance = await(engine_build_execution_context(std::move(*settings), std::nullopt,
                                                       context(), extension_, true, 0));
  ASSERT_TRUE(instance) << instance.error().debug_text();
  // The script does print here; with no console sender in the settings its entries must go nowhere
  // and the hook must still succeed.
  EXPECT_TRUE(await(jsbridge::jsbridge_prepare_executables(**instance)));
  EXPECT_TRUE(traces("j1").empty());
}

TEST_F(JsExtension, EachNewInstanceTakesThePlatformToolsStoredAtItsMaking) {
  auto before = await(js_extension_new(std::nullopt, context(), extension_));
  ASSERT_TRUE(before) << before.error().debug_text();
  auto tools = zodovud::js::testing::test_platform_tools();
  // Appending a line makes the stored tools differ from the default ones, so the two instances can
  // be told apart.
  tools.platform_tools_code += "export const refreshed = true;\n";
  store_manifest(tools);
  auto after = await(js_extension_new(std::nullopt, context(), extension_));
  ASSERT_TRUE(after) << after.error().debug_text();
  EXPECT_EQ(after->platform_tools, tools);
  // Settings made earlier hold their own copy, which a later change of the manifest must leave
  // alone.
  EXPECT_EQ(before->platform_tools, zodovud::js::testing::test_platform_tools());
}

TEST_F(JsExtension, AJobsInstanceForwardsItsConsoleInOrderAndItsHookCallsUntilItDrops) {
  // Tasks left over from an earlier test would spoil the exact count of two below.
  ASSERT_TRUE(forwarders_settle_at(0));
  auto settings = await(js_extension_new(job_, context(), extension_));
  ASSERT_TRUE(settings) << settings.error().debug_text();
  // No waiting is needed for this number: a forwarder is counted when it is started, not when it
  // first runs.
  EXPECT_EQ(js_extension_forwarders_running(), 2u);
  {
    // `settings` outlives this block, so its senders have to be moved into the instance; a sender
    // left behind would keep the forwarders running after the instance is dropped.
    auto instance = await(engine_build_execution_context(std::move(*settings), "/tmp/run",
                                                         context(), extension_, false, 0));
    ASSERT_TRUE(instance) << instance.error().debug_text();
    EXPECT_TRUE(await(jsbridge::jsbridge_prepare_executables(**instance)));
  }
  // Both forwarders end once the instance is gone, after writing what was still queued.
  ASSERT_TRUE(forwarders_settle_at(0));

  const auto rows = traces("j1");
  // Console entries and hook calls arrive through separate channels, so their rows may interleave
  // in either order. They are sorted by kind here, and order is checked among the console entries
  // alone.
  std::vector<zodovud::js::LogEntry> entries;
  std::size_t hook_calls = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(row.job_id, "j1");
    EXPECT_EQ(row.input_file_path, "/in/a.mp4");
    EXPECT_EQ(row.extension_name, "video");
    const auto e = deserialize_inner_event(row.event);
    ASSERT_TRUE(e) << row.event;
    if (const auto* log = as<event::ExtensionConsoleLog>(*e)) entries.push_back(log->entry);
    if (const auto* call = as<event::ExtensionJsMethodInvoked>(*e)) {
      EXPECT_EQ(call->method, "prepareExecutables");
      ++hook_calls;
    }
  }
  EXPECT_EQ(entries, (std::vector<zodovud::js::LogEntry>{
                         {"log", {"one"}}, {"warn", {"two", "2"}}, {"log", {"three"}}}));
  EXPECT_EQ(hook_calls, 1u);
}

TEST_F(JsExtension, AWatchedJobWaitsForItsForwardersAndGivesUpWhileAnInstanceIsHeld) {
  ASSERT_TRUE(forwarders_settle_at(0));
  // The watch has to come before the settings are made, because a forwarder takes its token at its
  // start.
  auto done = js_extension_watch_forwarders(context().engine, "j1");
  {
    auto settings = await(js_extension_new(job_, context(), extension_));
    ASSERT_TRUE(settings) << settings.error().debug_text();
    auto instance = await(engine_build_execution_context(std::move(*settings), "/tmp/run",
                                                         context(), extension_, false, 0));
    ASSERT_TRUE(instance) << instance.error().debug_text();
    EXPECT_TRUE(await(jsbridge::jsbridge_prepare_executables(**instance)));
  }
  // Released: the wait ends with everything handed over, three console entries and the call.
  EXPECT_TRUE(await(js_extension_wait_forwarders(context().engine, "j1", std::move(done),
                                                 std::chrono::seconds(10))));
  // There is no settling step before this read: a true result from the wait must already mean that
  // the job's records were handed over.
  EXPECT_EQ(traces("j1").size(), 4u);

  // The second half keeps `held` in scope during the wait, so its forwarders cannot end and the 50
  // millisecond limit has to decide.
  auto held_done = js_extension_watch_forwarders(context().engine, "j2");
  auto settings = await(js_extension_new(JobBinding{"j2", "/in/b.mp4"}, context(), extension_));
  ASSERT_TRUE(settings) << settings.error().debug_text();
  auto held = await(engine_build_execution_context(std::move(*settings), "/tmp/run", context(),
                                                   extension_, false, 0));
  ASSERT_TRUE(held) << held.error().debug_text();
  EXPECT_FALSE(await(js_extension_wait_forwarders(context().engine, "j2", std::move(held_done),
                                                  std::chrono::milliseconds(50))));
  // A wait that gave up leaves no token behind: later instances of the id are not watched.
  EXPECT_TRUE(context().engine.forwarders->with([](auto& table) { return table.empty(); }));
}

TEST_F(JsExtension, AFailingLimitsReadCarriesTheJobsContextTextAndLeavesNoTrace) {
  ASSERT_TRUE(forwarders_settle_at(0));
  // A word where a number is expected makes the limits unreadable, so the failure comes after the
  // forwarders were started.
  store_setting("js_settings", R"({"memory_limit":"lots"})");
  auto settings = await(js_extension_new(job_, context(), extension_));
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message(),
            "get-platform-tools extension=video job_id=j1 input_file_path=/in/a.mp4");
  // Entry 0 is the context text checked above; entry 1 is the cause it was added to.
  EXPECT_EQ(settings.error().chain()[1], "store-get-js-settings-deserialization");
  // The failed call dropped its senders, so both tasks must end without help from the test.
  ASSERT_TRUE(forwarders_settle_at(0));
  EXPECT_TRUE(traces("j1").empty());
}

TEST_F(JsExtension, WhenTheLimitsAndThePlatformToolsBothFailTheLimitsFailureIsReturned) {
  store_setting("js_settings", R"({"memory_limit":"lots"})");
  // With the manifest gone as well, either read would fail, and the second chain entry shows which
  // of them was reported.
  manifest_->set_text(std::nullopt);
  auto settings = await(js_extension_new(job_, context(), extension_));
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().chain()[1], "store-get-js-settings-deserialization");
  ASSERT_TRUE(forwarders_settle_at(0));
  EXPECT_TRUE(traces("j1").empty());
}

// Without a job the context text names just the extension, with no job id or input path.
TEST_F(JsExtension, AMissingManifestFailsWithTheContextTextWithoutAJob) {
  manifest_->set_text(std::nullopt);
  auto settings = await(js_extension_new(std::nullopt, context(), extension_));
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message(), "get-platform-tools extension=video");
  EXPECT_EQ(settings.error().chain()[1], "js-storage-get-platform-tools-config");
}

TEST_F(JsExtension, LimitsAreReadFreshForEveryInstance) {
  store_setting("js_settings", R"({"memory_limit":1,"max_stack_size":2,"gc_threshold":3})");
  auto first = await(js_extension_new(std::nullopt, context(), extension_));
  // The second store replaces the first between the two calls. Limits kept from the first call
  // would make the second result 1, 2, 3 instead of 4, 5, 6.
  store_setting("js_settings", R"({"memory_limit":4,"max_stack_size":5,"gc_threshold":6})");
  auto second = await(js_extension_new(std::nullopt, context(), extension_));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->runtime_config, (zodovud::js::RuntimeConfig{1, 2, 3}));
  EXPECT_EQ(second->runtime_config, (zodovud::js::RuntimeConfig{4, 5, 6}));
}

TEST_F(JsExtension, EveryEventOfAReceivedListIsWrittenAndAnEmptyListWritesNothing) {
  ASSERT_TRUE(forwarders_settle_at(0));
  auto senders = js_extension_start_forwarders(context(), "j1", "/in/a.mp4", "video");
  // A second sender on the same channel: the trace forwarder ends only when this copy and the one
  // inside `senders` are both gone, which is why both are dropped below.
  auto trace = senders.trace;
  std::vector<InnerEvent> two{event::JobError{"a"}, event::JobError{"b"}};
  std::vector<InnerEvent> none;
  EXPECT_TRUE(await(trace.async_send(std::move(two))));
  // The empty list follows the full one, so the two rows counted below show that it neither added
  // a row nor kept the first list from being written.
  EXPECT_TRUE(await(trace.async_send(std::move(none))));
  { auto gone = std::move(senders); }
  { auto gone = std::move(trace); }
  ASSERT_TRUE(forwarders_settle_at(0));
  const auto rows = traces("j1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].extension_name, "video");
  std::vector<std::string> messages;
  for (const auto& row : rows)
    messages.push_back(as<event::JobError>(*deserialize_inner_event(row.event))->error_message);
  // Both events came in one list, and their rows must keep the list's order.
  EXPECT_EQ(messages, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tw::features::ext::engine
