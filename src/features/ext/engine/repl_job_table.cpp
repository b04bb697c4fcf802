#include "features/ext/engine/repl_job_table.h"

#include <algorithm>

#include "platform/shell/shell.h"

namespace tw::features::ext::engine {

Result<std::vector<std::string>> EngineReplTable::engine_repl_list_job_ids() const {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    ids.reserve(entries_.size());
    for (const auto& [id, entry] : entries_)
      ids.push_back(id);
  }
  // std::string compares by char, which is signed here; the order must be by unsigned bytes.
  std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  return ids;
}

Result<std::optional<ReplEntry>> EngineReplTable::engine_repl_get_job_entry(
    const std::string& job_id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(job_id);
  if (it == entries_.end()) return std::optional<ReplEntry>();
  return std::optional<ReplEntry>(it->second);
}

void engine_repl_insert_job(EngineReplTable& table, std::string job_id, ReplEntry entry) {
  std::optional<ReplEntry> replaced;
  {
    std::lock_guard lock(table.mutex_);
    auto [it, inserted] = table.entries_.try_emplace(std::move(job_id));
    if (!inserted) replaced = std::move(it->second);
    it->second = std::move(entry);
  }
  replaced.reset();
  (void)engine_repl_announce_job_ids(table.app_.lock(), table);
}

void engine_repl_remove_job(EngineReplTable& table, const std::string& job_id) {
  std::optional<ReplEntry> removed;
  {
    std::lock_guard lock(table.mutex_);
    auto it = table.entries_.find(job_id);
    if (it != table.entries_.end()) {
      removed = std::move(it->second);
      table.entries_.erase(it);
    }
  }
  removed.reset();
  (void)engine_repl_announce_job_ids(table.app_.lock(), table);
}

Result<void> engine_repl_announce_job_ids(const std::shared_ptr<platform::shell::App>& app,
                                          const ReplTable& table) {
  auto ids = table.engine_repl_list_job_ids();
  if (!ids) return fail(std::move(ids).error());
  if (!app) return {};
  const ReplExtensionJobIdsChangedEvent event{std::move(*ids)};
  auto payload = nlohmann::json::parse(wire::write_json(event), nullptr, false);
  if (payload.is_discarded()) return fail("ext-repl-extension-job-ids-serialize");
  // In-process listeners run on this thread; none of them may fail the job that announces.
  try {
    return app->emit(kReplExtensionJobIdsEvent, std::move(payload));
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("ext-repl-extension-job-ids-emit");
  }
}

}  // namespace tw::features::ext::engine
