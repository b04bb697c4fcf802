// The encrypted key-value database: its file, its one pooled connection and its recovery.
//
// `KvDatabase` is a shared handle built without touching the disk; the pool opens on first use
// (`kv_store_pool_init`), once per run, with concurrent first callers waiting for one
// initialisation. Opening runs the pragma batch and an integrity check. When the first attempt
// finds the file damaged (not a database, corrupt, or an integrity text other than "ok"), the
// failure is reported as "kv-store-sqlite-recreate-before-retry", the file and its companions are
// moved aside with a ".corrupt-<unix-ms>" suffix, and a fresh database is created in their place.
// That happens at most once per run; a locked file, a time-out, a missing folder or a missing
// key never recreates anything. The file's key is derived once per run (`sql::FileKey`), not by
// every connection the pool opens over the run.
//
//   KvDatabase db(path, key_holder, log_statements_for_level(config.logging.level), blocking);
//   Result<std::shared_ptr<sql::Pool>> pool = co_await kv_store_pool_init(db);
#pragma once

#include "service/sql/database_encryption_key.h"
#include "service/sql/file_key.h"
#include "service/sql/pool.h"
#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace tw::service::kv_store {

// Settings that tests change; the defaults are the store's own.
struct KvDatabaseSettings {
  sql::PoolOptions pool = kv_pool_options();
  std::string integrity_query = "PRAGMA integrity_check";
  std::chrono::milliseconds busy_timeout{5'000};

  // One connection for the whole process, 30 s of waiting for it, idle close after 10 minutes,
  // retirement after 30, a test before each hand-out.
  static sql::PoolOptions kv_pool_options();
};

class KvDatabase {
 public:
  KvDatabase(std::string path, sql::DatabaseEncryptionKey key, bool log_statements,
             boost::asio::any_io_executor blocking, KvDatabaseSettings settings = {});

  const std::string& path() const;
  // The derived key every connection of this database is keyed with.
  const sql::FileKey& file_key() const;
  struct Inner;
  const std::shared_ptr<Inner>& inner() const { return inner_; }

 private:
  std::shared_ptr<Inner> inner_;
};

// Statement logging is on only for the level spelled exactly "trace".
bool log_statements_for_level(std::string_view level);

// The shared pool, opened (and once per run recreated) on first use, for statements of the
// caller's own. The table functions keep the rows they read in memory while only they write;
// taking the pool this way ends that for the rest of the run, since the caller may change the
// file behind them.
boost::asio::awaitable<Result<std::shared_ptr<sql::Pool>>> kv_store_pool_init(KvDatabase db);
// Opens the shared pool as the first table function would, with the same failures.
boost::asio::awaitable<Result<void>> kv_store_open(KvDatabase db);
// Closes the shared pool, if it was opened, and waits until every connection is closed: the last
// one checkpoints the "-wal" file into the database. Every query through the pool fails after.
boost::asio::awaitable<void> kv_store_close(KvDatabase db);
// A new pool that passed the integrity check; a failed check closes it before returning.
boost::asio::awaitable<Result<std::shared_ptr<sql::Pool>>> kv_store_connect(KvDatabase db);
// Takes the database file and its "-wal", "-shm" and "-journal" companions out of the way by
// renaming each, when present, with one shared ".corrupt-<unix-ms>" suffix. Absent files are
// skipped; the first other failure stops the routine.
boost::asio::awaitable<Result<void>> remove_database_files(std::string path,
                                                           boost::asio::any_io_executor blocking);
// "ok" in any ASCII letter case passes; any other text is
// "kv-store-sqlite-integrity-check-failed {text}".
Result<void> check_integrity_text(std::string_view text);

}  // namespace tw::service::kv_store
