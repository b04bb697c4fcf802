// Shared fixtures of the engine's job tests: a fresh extensions database holding the
// debug_traces table, the engine over it with a notifier whose notices the test reads, and the
// traces each job got, read back as their events.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "features/analytics/report.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/extensions_db_test_support.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/engine/notifier.h"
#include "features/ext/sql/debug_traces_table.h"
#include "features/ext/sql/temporary_files_table.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_support.h"

namespace tw::features::ext::engine::testing {

class EngineFixture : public ExtensionsDbFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        open_pool({sql::kCreateDebugTracesTable, sql::kCreateTemporaryFilesTable}));
    TraceDatabase database;
    database.get_pool = [pool = pool_]() -> Result<std::shared_ptr<service::sql::Pool>> {
      return pool;
    };
    auto channel = engine_notifier_channel();
    notices_ = std::move(channel.receiver);
    engine_ = engine_new(std::move(channel.notifier), std::move(database));
  }

  // The job's traces in written order (by row id: rows written within one millisecond would
  // sort by their random ids in the window's own order).
  std::vector<DebugTrace> traces(const std::string& job_id) {
    static constexpr std::string_view kInWrittenOrder = R"(WITH
  input(job_id, type_filters, level_filters, after_timestamp, after_id) AS (VALUES (?, ?, ?, ?, ?))
SELECT dt.* FROM input AS i CROSS JOIN debug_traces AS dt WHERE dt.job_id = i.job_id
ORDER BY dt.rowid)";
    sql::DebugTracesForJobQuery query;
    query.job_id = job_id;
    auto rows = await(pool_->run<std::vector<DebugTrace>>([&query](service::sql::Connection& c) {
      return sql::debug_traces_select_for_job(c, query, kInWrittenOrder);
    }));
    EXPECT_TRUE(rows) << rows.error().debug_text();
    return rows ? *rows : std::vector<DebugTrace>{};
  }
  // The events of those traces.
  std::vector<InnerEvent> events(const std::string& job_id) {
    std::vector<InnerEvent> out;
    for (const DebugTrace& t : traces(job_id)) {
      auto e = deserialize_inner_event(t.event);
      EXPECT_TRUE(e) << t.event;
      if (e) out.push_back(std::move(*e));
    }
    return out;
  }
  // Every notice queued so far.
  std::vector<ExecutorEvent> notices() {
    std::vector<ExecutorEvent> out;
    for (auto t = notices_.try_receive(); t.status == ReceiveStatus::kValue;
         t = notices_.try_receive())
      out.push_back(*t.value);
    return out;
  }

  platform::shell::testing::TempXdg xdg_;
  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 2}};
  Engine engine_;

  ExecutorEventReceiver notices_;
  analytics::ScopedRecordingReports reports_;
};

template <class E>
const E* as(const InnerEvent& e) {
  return std::get_if<E>(&static_cast<const InnerEvent::variant&>(e));
}

}  // namespace tw::features::ext::engine::testing
