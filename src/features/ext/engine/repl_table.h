// The engine's REPL table as the JavaScript host sees it: the live extension instance of every
// running job, by job id. The extension engine owns the real table; `FakeReplTable` is the
// in-memory stand-in for tests.
//
//   FakeReplTable table;
//   table.insert("job-1", ReplEntry{instance, "/in.mp4", "video"});
//   auto ids = table.engine_repl_list_job_ids();   // {"job-1"}
#pragma once

#include "utils/error.h"
#include "zodovud/js/instance_registry.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::features::ext::engine {

struct ReplEntry {
  std::shared_ptr<zodovud::js::ExtensionInstance> instance;
  std::string input_file_path;
  std::string extension_name;
};

// The host's instance registry, keyed by job id.
class ReplTable : public zodovud::js::InstanceRegistry {
 public:
  virtual ~ReplTable() = default;
  // The ids of every job whose instance is in the table, in no particular order.
  virtual Result<std::vector<std::string>> engine_repl_list_job_ids() const = 0;
  // A copy of the job's entry; nullopt when the table holds none.
  virtual Result<std::optional<ReplEntry>> engine_repl_get_job_entry(
      const std::string& job_id) const = 0;

  Result<std::vector<std::string>> live_instance_keys() const final {
    return engine_repl_list_job_ids();
  }
  Result<std::shared_ptr<zodovud::js::ExtensionInstance>> live_instance(
      const std::string& job_id) const final {
    auto entry = engine_repl_get_job_entry(job_id);
    if (!entry) return std::unexpected(std::move(entry).error());
    if (!*entry) return nullptr;
    return (*entry)->instance;
  }
};

// Keeps entries in a map; can be told to fail its listing or its lookups, and to drop a job
// right after it was listed (a job that ends between listing and lookup).
class FakeReplTable final : public ReplTable {
 public:
  void insert(std::string job_id, ReplEntry entry) {
    std::lock_guard lock(mutex_);
    entries_[std::move(job_id)] = std::move(entry);
  }
  void remove(const std::string& job_id) {
    std::lock_guard lock(mutex_);
    entries_.erase(job_id);
  }
  void fail_listing(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    listing_failure_ = std::move(text);
  }
  void fail_lookups(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    lookup_failure_ = std::move(text);
  }
  void drop_after_listing(std::optional<std::string> job_id) {
    std::lock_guard lock(mutex_);
    drop_after_listing_ = std::move(job_id);
  }

  Result<std::vector<std::string>> engine_repl_list_job_ids() const override {
    std::lock_guard lock(mutex_);
    if (listing_failure_) return fail(*listing_failure_);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : entries_)
      ids.push_back(id);
    if (drop_after_listing_) entries_.erase(*drop_after_listing_);
    return ids;
  }

  Result<std::optional<ReplEntry>> engine_repl_get_job_entry(
      const std::string& job_id) const override {
    std::lock_guard lock(mutex_);
    if (lookup_failure_) return fail(*lookup_failure_);
    auto it = entries_.find(job_id);
    if (it == entries_.end()) return std::optional<ReplEntry>();
    return std::optional<ReplEntry>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, ReplEntry> entries_;
  std::optional<std::string> listing_failure_;
  std::optional<std::string> lookup_failure_;
  std::optional<std::string> drop_after_listing_;
};

}  // namespace tw::features::ext::engine
