// The extensions database: the second encrypted file, holding `jobs_history` and `debug_traces`.
//
// `Database` is built by the setup hook without touching the disk: its name (the configured file
// name), its path, the six migration records, the key holder and an empty pool slot shared by
// every copy. `init_with_key` opens a pool of up to 10 connections, checks the file with
// "PRAGMA integrity_check;" ("ok" in any letter case passes), runs the migrations and puts the pool
// into the slot, closing the pool it replaces (queries through clones of the old pool fail from
// then on). `ext_sql_get_pool` hands out the pool in the slot. `database_init_with_recreate` is
// the start-up's open with one recovery: a damaged file (not a database, corrupt, integrity text
// other than "ok", a changed migration checksum or a half-applied version) is reported, moved
// aside with a ".corrupt-<unix-ms>" suffix and created afresh, once per run; anything else (a
// locked file, a version written by a newer program, a missing key) is returned as it is.
// The key reaches SQLCipher through sqlite3_key_v2, never as SQL text, and is derived once per run
// for the file (`FileKey`), not by each of the pool's connections.
//
//   Database db(name, path, extensions_database_migrations(), key_holder, false, blocking, app);
//   auto opened = co_await database_init_with_recreate(db);
//   auto pool = ext_sql_get_pool(db);   // "sql-database-pool-not-initialized {name}" before
#pragma once

#include "service/sql/database_encryption_key.h"
#include "service/sql/file_key.h"
#include "service/sql/migrate.h"
#include "service/sql/pool.h"
#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw::platform::shell {
class App;
}

namespace tw::features::ext::sql {

// Settings that tests change; the defaults are the database's own.
struct DatabaseSettings {
  // At most 10 connections, 30 s of waiting, idle close after 10 minutes, retirement after 30,
  // a test before each hand-out, a warning past 2 s.
  service::sql::PoolOptions pool;
  std::string integrity_query = "PRAGMA integrity_check;";
  std::chrono::milliseconds busy_timeout{5'000};
};

// The connections' sync mode. In WAL mode NORMAL cannot corrupt the file: a power cut loses at most
// the last commits. With a full sync every commit of the trace writer, which commits again as soon
// as its last commit ends, waited for the disk.
inline constexpr char kDatabaseSynchronous[] = "NORMAL";

// Pages the WAL may hold before a commit folds it back into the file (SQLite's default is 1,000).
// Every commit of the trace writer rewrites the same hot pages (the table's tail, the tail of each
// event-type range of the type index), and a checkpoint writes each page once however often the
// WAL holds it: with a tenth as many checkpoints a small job's traces wrote 14-23% less in all.
// The WAL grows to about 40 MB before its checkpoint.
inline constexpr char kDatabaseWalAutocheckpoint[] = "10000";

// The six migration records in their fixed order: version 1 (`jobs_history`), 2 (`debug_traces`)
// and 3 (`temporary_files`), each apply then revert.
std::vector<service::sql::Migration> extensions_database_migrations();

class Database {
 public:
  Database(std::string name, std::string path, std::vector<service::sql::Migration> migrations,
           service::sql::DatabaseEncryptionKey key, bool log_statements,
           boost::asio::any_io_executor blocking, std::weak_ptr<platform::shell::App> app = {},
           DatabaseSettings settings = {});

  const std::string& name() const;
  const std::string& path() const;
  const std::vector<service::sql::Migration>& migrations() const;
  const service::sql::DatabaseEncryptionKey& key() const;
  bool log_statements() const;
  // The derived key every connection of this database is keyed with.
  const service::sql::FileKey& file_key() const;
  // The application, while it runs; the trace store emits through it.
  std::shared_ptr<platform::shell::App> app() const;
  // The blocking pool that the database's connections run on.
  const boost::asio::any_io_executor& blocking() const;

  struct Inner;
  const std::shared_ptr<Inner>& inner() const { return inner_; }

 private:
  std::shared_ptr<Inner> inner_;
};

// Opens, checks, migrates and installs a new pool; see the file comment. Failure chains, outermost
// first: "sql-database-init-open-pool" over "sql-sqlite-connect" over the engine's error;
// "sql-database-init-check-integrity-failed {name}" over the query's error or
// "sqlite-integrity-check-failed: {text}"; "sql-database-init-apply-migrations-failed {name}" over
// "db-init-apply-migrations-new-migrator-run" over the migrator's error.
boost::asio::awaitable<Result<void>> init_with_key(Database db, std::string key);
// Empties the slot and waits until the pool it held has closed every connection.
boost::asio::awaitable<Result<void>> close_pool(Database db);
// A clone of the installed pool; "sql-database-pool-not-initialized {name}" while none is.
Result<std::shared_ptr<service::sql::Pool>> ext_sql_get_pool(const Database& db);
// `ext_sql_get_pool` bound to this database, in the form the trace store takes.
std::function<Result<std::shared_ptr<service::sql::Pool>>()> ext_sql_pool_accessor(Database db);

// The start-up's open with one recreate-and-retry. Reports
// "sql-database-init-recreate-before-retry" for a first failure that it recovers from; the final
// error carries "sql-database-init-remove-files-before-retry {name}" or
// "sql-database-init-retry-failed {name}" when the recovery itself fails, and
// "sql-database-init-encryption-key" when there is no key.
boost::asio::awaitable<Result<void>> database_init_with_recreate(Database db);

// What the database keeps of its trace writer, which the engine makes (this module does not link
// the engine): one per database, living as long as the database service.
class TraceQueue {
 public:
  virtual ~TraceQueue() = default;
  // Waits at most `timeout` until what was queued before the call is written; false on time-out.
  virtual bool drain_for(std::chrono::milliseconds timeout) = 0;
  // Returns once what was queued before the call is written (or its failure reported).
  virtual boost::asio::awaitable<void> flush() = 0;
};

// The database's trace queue, made by `make` on the first call.
std::shared_ptr<TraceQueue> ext_sql_trace_queue(
    const Database& db, const std::function<std::shared_ptr<TraceQueue>()>& make);
// Drains the trace queue, if the database has one, for at most `timeout`.
bool ext_sql_drain_traces(const Database& db, std::chrono::milliseconds timeout);
// The same for a coroutine, without a bound: the rows queued before the call are in the tables
// when it returns.
boost::asio::awaitable<void> ext_sql_flush_traces(Database db);
// `ext_sql_get_pool` for what the database itself holds: it does not keep the database alive,
// and fails as "not initialized" once the database is gone.
std::function<Result<std::shared_ptr<service::sql::Pool>>()> ext_sql_pool_accessor_weak(
    const Database& db);

// Derives the file's key on the blocking pool ahead of `init_with_key`, so that start-up can run
// it beside other work; a file without a salt yet is left to its first connection. A failure is
// harmless: the open meets it again and reports it.
boost::asio::awaitable<Result<void>> prepare_key(Database db);

// True for the first failures that mean the file is damaged and may be recreated.
bool is_damaged_database_error(const Error& error);

}  // namespace tw::features::ext::sql
