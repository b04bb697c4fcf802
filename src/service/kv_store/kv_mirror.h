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
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tw::service::kv_store {

class KvMirror {
 public:
  struct Row {
    std::string text;
    // Where the row stands in the table's own order (its rowid's), which the listings follow.
    std::uint64_t place = 0;
  };
  struct Table {
    std::map<std::string, Row, std::less<>> rows;
    // The keys by place.
    std::map<std::uint64_t, std::string> order;
    std::uint64_t next_place = 0;
    // The keys' and texts' bytes, held under `kMirroredBytes`.
    std::size_t bytes = 0;
  };
  static constexpr std::size_t kMirroredBytes = 1 << 20;

  // The table as it stands; none before its load, after a failed write, after the close and for a
  // table too large to keep.
  std::shared_ptr<const Table> table(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = tables_.find(name);
    return it == tables_.end() ? nullptr : it->second;
  }
  bool kept_out(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return closed_ || too_large_.contains(name);
  }

  // Held around every load and every write, with their statement.
  std::mutex& writes() { return writes_; }

  // A table as its load read it, its rows in the table's order; none when it is not to be kept.
  std::shared_ptr<const Table> install(const std::string& name,
                                       std::vector<std::pair<std::string, std::string>> rows) {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    auto kept = std::make_shared<Table>();
    for (auto& [key, text] : rows)
      put(*kept, std::move(key), std::move(text));
    if (kept->bytes > kMirroredBytes) {
      too_large_.insert(name);
      return nullptr;
    }
    tables_.insert_or_assign(name, kept);
    return kept;
  }
  // A new key takes the last place, as a new row takes the next rowid; a key that is there keeps
  // its place, as an update keeps its row.
  void set(const std::string& name, const std::string& key, const std::string& text) {
    change(name, [&](Table& t) { put(t, key, text); });
  }
  void erase(const std::string& name, const std::string& key) {
    change(name, [&](Table& t) {
      auto it = t.rows.find(key);
      if (it == t.rows.end()) return;
      t.bytes -= it->first.size() + it->second.text.size();
      t.order.erase(it->second.place);
      t.rows.erase(it);
    });
  }
  void forget(const std::string& name) {
    std::lock_guard lock(mutex_);
    tables_.erase(name);
  }
  // Every later read crosses to the database: after the close, which fails it, and once the pool
  // was handed out for statements of a caller's own, which may change the file behind the copy.
  void stop() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    tables_.clear();
  }

 private:
  static void put(Table& t, std::string key, std::string text) {
    auto it = t.rows.find(key);
    if (it != t.rows.end()) {
      t.bytes = t.bytes - it->second.text.size() + text.size();
      it->second.text = std::move(text);
      return;
    }
    t.bytes += key.size() + text.size();
    const std::uint64_t place = t.next_place++;
    t.order.emplace(place, key);
    t.rows.emplace(std::move(key), Row{std::move(text), place});
  }

  // Readers hold the table they took: a change makes a new copy, which the size bound keeps
  // small; a table that writes grow past it is no longer kept.
  template <class Change>
  void change(const std::string& name, Change&& apply) {
    std::lock_guard lock(mutex_);
    auto it = tables_.find(name);
    if (it == tables_.end()) return;
    auto changed = std::make_shared<Table>(*it->second);
    apply(*changed);
    if (changed->bytes > kMirroredBytes) {
      tables_.erase(it);
      too_large_.insert(name);
      return;
    }
    it->second = std::move(changed);
  }

  mutable std::mutex mutex_;
  std::mutex writes_;
  std::map<std::string, std::shared_ptr<const Table>> tables_;
  std::set<std::string> too_large_;
  bool closed_ = false;
};

KvMirror& kv_mirror_of(const KvDatabase& db);
// The shared pool as the table functions use it: taking it this way keeps the copy.
boost::asio::awaitable<Result<std::shared_ptr<sql::Pool>>> kv_store_table_pool(KvDatabase db);

}  // namespace tw::service::kv_store
