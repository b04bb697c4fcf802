#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "features/ext/engine/repl_job_table.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_support.h"
#include "zodovud/js/runtime.h"

namespace tw::features::ext::engine {
namespace {

class ReplJobTable : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::shell::Builder builder;
    auto app = builder.build(platform::shell::testing::test_context());
    ASSERT_TRUE(app) << app.error().full_text();
    app_ = *app;
    table_ = std::make_shared<EngineReplTable>(app_);
  }
  // The "items" of every announcement so far, as compact JSON texts.
  std::vector<std::string> announced() {
    std::vector<std::string> out;
    for (const auto& e : app_->emitted()) {
      EXPECT_EQ(e.event, kReplExtensionJobIdsEvent);
      EXPECT_EQ(e.target, std::nullopt);  // every window
      out.push_back(e.payload.dump());
    }
    return out;
  }
  static ReplEntry entry(std::string input) {
    return ReplEntry{std::make_shared<zodovud::js::ExtensionInstance>(), std::move(input), "video"};
  }

  platform::shell::testing::TempXdg xdg_;
  std::shared_ptr<platform::shell::App> app_;
  std::shared_ptr<EngineReplTable> table_;
};

TEST_F(ReplJobTable, ListsSortedByBytesAndAnnouncesEveryChange) {
  EXPECT_EQ(table_->engine_repl_list_job_ids().value(), std::vector<std::string>{});
  ASSERT_TRUE(engine_repl_announce_job_ids(app_, *table_));
  engine_repl_insert_job(*table_, "b2", entry("/in/b.mp4"));
  engine_repl_insert_job(*table_, "a1", entry("/in/a.mp4"));
  engine_repl_insert_job(*table_, "a", entry("/in/x.mp4"));
  engine_repl_insert_job(*table_, "\xc3\xa9", entry("/in/e.mp4"));  // above every ASCII byte
  EXPECT_EQ(table_->engine_repl_list_job_ids().value(),
            (std::vector<std::string>{"a", "a1", "b2", "\xc3\xa9"}));
  engine_repl_remove_job(*table_, "a");
  engine_repl_remove_job(*table_, "missing");  // no entry: still announced, list unchanged
  EXPECT_EQ(announced(), (std::vector<std::string>{
                             R"({"items":[]})",
                             R"({"items":["b2"]})",
                             R"({"items":["a1","b2"]})",
                             R"({"items":["a","a1","b2"]})",
                             "{\"items\":[\"a\",\"a1\",\"b2\",\"\xc3\xa9\"]}",
                             "{\"items\":[\"a1\",\"b2\",\"\xc3\xa9\"]}",
                             "{\"items\":[\"a1\",\"b2\",\"\xc3\xa9\"]}",
                         }));
}

TEST_F(ReplJobTable, ARetriedJobIsReplacedNeverDoubledAndItsOldInstanceReleased) {
  ReplEntry first = entry("/in/a.mp4");
  std::weak_ptr<zodovud::js::ExtensionInstance> first_instance = first.instance;
  engine_repl_insert_job(*table_, "job", std::move(first));
  engine_repl_remove_job(*table_, "job");  // after the first iteration
  EXPECT_TRUE(first_instance.expired());

  ReplEntry second = entry("/in/a.mp4");
  auto second_instance = second.instance.get();
  engine_repl_insert_job(*table_, "job", std::move(second));
  ReplEntry third = entry("/in/a.mp4");
  engine_repl_insert_job(*table_, "job", std::move(third));  // a second registration replaces
  auto got = table_->engine_repl_get_job_entry("job").value();
  ASSERT_TRUE(got);
  EXPECT_NE(got->instance.get(), second_instance);
  EXPECT_EQ(got->input_file_path, "/in/a.mp4");
  EXPECT_EQ(got->extension_name, "video");
  EXPECT_EQ(announced(),
            (std::vector<std::string>{R"({"items":["job"]})", R"({"items":[]})",
                                      R"({"items":["job"]})", R"({"items":["job"]})"}));
}

TEST_F(ReplJobTable, ACopyTakenByACommandOutlivesTheRemoval) {
  engine_repl_insert_job(*table_, "job", entry("/in/a.mp4"));
  auto copy = table_->engine_repl_get_job_entry("job").value();
  ASSERT_TRUE(copy);
  std::weak_ptr<zodovud::js::ExtensionInstance> instance = copy->instance;
  engine_repl_remove_job(*table_, "job");
  EXPECT_FALSE(instance.expired());
  EXPECT_EQ(table_->engine_repl_get_job_entry("job").value(), std::nullopt);
  copy.reset();
  EXPECT_TRUE(instance.expired());
}

TEST(ReplJobTableWithoutApp, WorksWithoutAnnouncing) {
  EngineReplTable table;
  engine_repl_insert_job(table, "x", ReplEntry{nullptr, "/in", "video"});
  EXPECT_EQ(table.engine_repl_list_job_ids().value(), std::vector<std::string>{"x"});
  EXPECT_TRUE(engine_repl_announce_job_ids(nullptr, table));
  // The seam's listing for a failing table passes its error up unchanged.
  FakeReplTable failing;
  failing.fail_listing("ext-js-repl-state-poisoned");
  auto r = engine_repl_announce_job_ids(nullptr, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ext-js-repl-state-poisoned");
}

}  // namespace
}  // namespace tw::features::ext::engine
