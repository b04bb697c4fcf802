// The extension records as the store last listed them, kept with the copy of their rows the
// listing read (`kv_store_kept_rows`). Every write of a row makes a new copy, whoever writes it
// (an install, an update, a removal, a switch, an import, a test's fixture), so a kept listing is
// handed out only while no row has changed since it was read. Reading the records means parsing
// every record's module code: about 1 ms for the four predefined extensions, which each
// scheduling run that starts a job lists.
//
// One cell is shared by every copy of the extension store; it holds the copy of the rows only
// weakly, so that an outdated copy is not kept alive by it.
//
//   if (auto listed = cell.find(rows)) return *listed;
//   cell.keep(rows, std::make_shared<const Extensions>(read(*rows)));
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "features/ext/storage/extension.h"
#include "service/kv_store/kv_table.h"

namespace tw::features::ext::storage {

using Extensions = std::map<std::string, Extension>;

class ListedExtensions {
 public:
  // The listing read from `rows`, none when the kept one was read from another copy.
  std::shared_ptr<const Extensions> find(const service::kv_store::KvKeptRows& rows) const {
    std::lock_guard lock(mutex_);
    // An expired copy locks to none, and `rows` is never none here: a copy freed and another
    // made at its address is not taken for it.
    if (rows && rows_.lock() == rows) return listed_;
    return nullptr;
  }
  // Readers read between `find` and `keep` outside the lock: two that read at once both keep,
  // and the later one's listing stays, true of the copy it was read from.
  void keep(const service::kv_store::KvKeptRows& rows, std::shared_ptr<const Extensions> listed) {
    std::lock_guard lock(mutex_);
    rows_ = rows;
    listed_ = std::move(listed);
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<const service::kv_store::KvMirror::Table> rows_;
  std::shared_ptr<const Extensions> listed_;
};

}  // namespace tw::features::ext::storage
