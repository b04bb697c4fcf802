// The engine's REPL job table: the live extension instance of every running job iteration, by
// job id, so that the REPL, the memory settings and the memory figures reach the runtime while
// the job runs. Every change of the set of ids is announced to the front end as
// "ext-repl-extension-job-ids" {"items":[ids sorted]}.
//
// One mutex guards the map and is held for a single map operation only; the announcement takes
// it again on its own, so it tells the ids present at that moment. A removed entry is released
// after the lock: the instance's runtime is destroyed on its own engine thread (the JavaScript
// facade posts every operation there, destruction included), so releasing a copy from any
// thread is safe.
//
//   auto table = std::make_shared<EngineReplTable>(app);
//   engine_repl_insert_job(*table, "job-1", ReplEntry{instance, "/in.mp4", "video"});
//   auto ids = table->engine_repl_list_job_ids();   // {"job-1"}
//   engine_repl_remove_job(*table, "job-1");        // announces {"items":[]}
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "features/ext/engine/repl_table.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::platform::shell {
class App;
}

namespace tw::features::ext::engine {

inline constexpr std::string_view kReplExtensionJobIdsEvent = "ext-repl-extension-job-ids";

// The payload of "ext-repl-extension-job-ids", and the answer of the command that lists the ids.
struct ReplExtensionJobIdsChangedEvent {
  std::vector<std::string> items;
  bool operator==(const ReplExtensionJobIdsChangedEvent&) const = default;
};
struct ReplExtensionJobIdsResponse {
  std::vector<std::string> items;
  bool operator==(const ReplExtensionJobIdsResponse&) const = default;
};
constexpr auto wire_description(wire::For<ReplExtensionJobIdsChangedEvent>) {
  using namespace wire;
  return record("ReplExtensionJobIdsChangedEvent",
                field("items", &ReplExtensionJobIdsChangedEvent::items));
}
constexpr auto wire_description(wire::For<ReplExtensionJobIdsResponse>) {
  using namespace wire;
  return record("ReplExtensionJobIdsResponse", field("items", &ReplExtensionJobIdsResponse::items));
}

class EngineReplTable final : public ReplTable {
 public:
  // `app` receives the announcements while it lives; none: nothing is announced (tests of the map
  // alone). Held weakly: the table lives in the application's own state.
  explicit EngineReplTable(std::weak_ptr<platform::shell::App> app = {}) : app_(std::move(app)) {}

  // Sorted by the bytes of the ids (a prefix first).
  Result<std::vector<std::string>> engine_repl_list_job_ids() const override;
  Result<std::optional<ReplEntry>> engine_repl_get_job_entry(
      const std::string& job_id) const override;

 private:
  friend void engine_repl_insert_job(EngineReplTable& table, std::string job_id, ReplEntry entry);
  friend void engine_repl_remove_job(EngineReplTable& table, const std::string& job_id);

  std::weak_ptr<platform::shell::App> app_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ReplEntry> entries_;
};

// Registers (or replaces) the job's entry, then announces; an announcement failure is dropped.
void engine_repl_insert_job(EngineReplTable& table, std::string job_id, ReplEntry entry);
// Removes the job's entry if any, then announces, also when there was none.
void engine_repl_remove_job(EngineReplTable& table, const std::string& job_id);
// Emits the current sorted list to every window; fails with the emission's error.
Result<void> engine_repl_announce_job_ids(const std::shared_ptr<platform::shell::App>& app,
                                          const ReplTable& table);

}  // namespace tw::features::ext::engine
