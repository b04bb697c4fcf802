// What this process knows its key-value tables hold, so that a read does not cross to the
// database and wait behind the one connection every feature shares.
//
// A table is loaded whole by its first read and then kept in step by every write of this process:
// a load and a write each take `writes()` around their statement and their change of the copy, so
// that the copy always follows the statements in their order. A write that fails forgets the copy
// (its statement may have been applied or not); a table larger than `kMirroredBytes` is read from
// the database every time instead. Only this process opens the file, and every write goes through
// the table functions, which is what makes the copy true: a caller that takes the pool for
// statements of its own ends the copy for the rest of the run.
#pragma once

#include "service/kv_store/kv_database.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tw::service::kv_store {

class KvMirror {
 public:
  using Rows = std::map<std::string, std::string, std::less<>>;
  static constexpr std::size_t kMirroredBytes = 1 << 20;

  // The table's rows as they stand; none before its load, after a failed write, after the close
  // and for a table too large to keep.
  std::shared_ptr<const Rows> rows(const std::string& table) const {
    std::lock_guard lock(mutex_);
    auto it = tables_.find(table);
    return it == tables_.end() ? nullptr : it->second;
  }
  bool kept_out(const std::string& table) const {
    std::lock_guard lock(mutex_);
    return closed_ || too_large_.contains(table);
  }

  // Held around every load and every write, with their statement.
  std::mutex& writes() { return writes_; }

  // A table as its load read it; none when it is not to be kept.
  std::shared_ptr<const Rows> install(const std::string& table, Rows rows, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    if (bytes > kMirroredBytes) {
      too_large_.insert(table);
      return nullptr;
    }
    auto kept = std::make_shared<const Rows>(std::move(rows));
    tables_.insert_or_assign(table, kept);
    return kept;
  }
  void set(const std::string& table, const std::string& key, const std::string& text) {
    change(table, [&](Rows& rows) { rows.insert_or_assign(key, text); });
  }
  void erase(const std::string& table, const std::string& key) {
    change(table, [&](Rows& rows) { rows.erase(key); });
  }
  void forget(const std::string& table) {
    std::lock_guard lock(mutex_);
    tables_.erase(table);
  }
  // Every later read crosses to the database: after the close, which fails it, and once the pool
  // was handed out for statements of a caller's own, which may change the file behind the copy.
  void stop() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    tables_.clear();
  }

 private:
  // Readers hold the rows they took: a change makes a new copy (the tables are small).
  template <class Change>
  void change(const std::string& table, Change&& apply) {
    std::lock_guard lock(mutex_);
    auto it = tables_.find(table);
    if (it == tables_.end()) return;
    auto changed = std::make_shared<Rows>(*it->second);
    apply(*changed);
    it->second = std::move(changed);
  }

  mutable std::mutex mutex_;
  std::mutex writes_;
  std::map<std::string, std::shared_ptr<const Rows>> tables_;
  std::set<std::string> too_large_;
  bool closed_ = false;
};

KvMirror& kv_mirror_of(const KvDatabase& db);
// The shared pool as the table functions use it: taking it this way keeps the copy.
boost::asio::awaitable<Result<std::shared_ptr<sql::Pool>>> kv_store_table_pool(KvDatabase db);

}  // namespace tw::service::kv_store
