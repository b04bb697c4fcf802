/*
 * Opens an encrypted SQLite pool for a handle on first use, checks the file and, at most once for
 * that handle, replaces a damaged file by a fresh one. The path runs through kv_store_table_pool:
 * under the pool cell's lock it resolves the key, connects and, on a corruption error, reports it,
 * moves the files aside and connects again. Copies of a handle share one Inner, so the cell, the
 * derived file key, the recreate flag and the mirror are common to them. kv_store_pool_init takes
 * the same path after stopping the mirror, and kv_store_close takes the same lock.
 */
#include "service/kv_store/kv_database.h"

#include "service/kv_store/kv_mirror.h"

#include "features/analytics/report.h"
#include "lib/runtime/runtime.h"
#include "service/sql/async_once_cell.h"
#include "service/sql/integrity_check.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace tw::service::kv_store {

namespace asio = boost::asio;

struct KvDatabase::Inner {
  Inner(std::string p, sql::DatabaseEncryptionKey k, bool log, asio::any_io_executor b,
        KvDatabaseSettings s)
      : path(std::move(p)),
        key(std::move(k)),
        log_statements(log),
        blocking(std::move(b)),
        settings(std::move(s)),
        file_key(std::make_shared<sql::FileKey>(path)) {}

  std::string path;
  sql::DatabaseEncryptionKey key;
  bool log_statements;
  asio::any_io_executor blocking;
  KvDatabaseSettings settings;
  // Built from the member `path`, because the argument `p` has already been moved from; `path`
  // must stay declared before this field.
  std::shared_ptr<sql::FileKey> file_key;
  // Filled only after a connect that passed its check, so a failed open leaves it empty and the
  // next caller tries again.
  sql::AsyncOnceCell<std::shared_ptr<sql::Pool>> pool;
  // Read and written only while holding the pool cell's lock.
  bool recreate_used = false;
  KvMirror mirror;
};

KvMirror& kv_mirror_of(const KvDatabase& db) {
  return db.inner()->mirror;
}

sql::PoolOptions KvDatabaseSettings::kv_pool_options() {
  sql::PoolOptions o;
  o.max_connections = 1;
  o.acquire_timeout = std::chrono::seconds(30);
  o.idle_timeout = std::chrono::minutes(10);
  o.max_lifetime = std::chrono::minutes(30);
  o.test_before_acquire = true;
  o.acquire_slow_threshold = std::chrono::seconds(2);
  return o;
}

KvDatabase::KvDatabase(std::string path, sql::DatabaseEncryptionKey key, bool log_statements,
                       asio::any_io_executor blocking, KvDatabaseSettings settings)
    : inner_(std::make_shared<Inner>(std::move(path), std::move(key), log_statements,
                                     std::move(blocking), std::move(settings))) {}

const std::string& KvDatabase::path() const {
  return inner_->path;
}

const sql::FileKey& KvDatabase::file_key() const {
  return *inner_->file_key;
}

bool log_statements_for_level(std::string_view level) {
  return level == "trace";
}

Result<void> check_integrity_text(std::string_view text) {
  if (sql::integrity_text_is_ok(text)) return {};
  // Marked as corruption so that recovery treats it like a damaged file.
  return fail(
      Error(fmt::format("kv-store-sqlite-integrity-check-failed {}", text), sql::kDatabaseCorrupt));
}

namespace {

sql::ConnectOptions connect_options(const KvDatabase::Inner& db, std::string key) {
  sql::ConnectOptions o;
  o.path = db.path;
  o.create_if_missing = true;
  o.key = std::move(key);
  o.file_key = db.file_key;
  o.journal_mode = "WAL";
  o.foreign_keys = true;
  // In WAL mode this level keeps the file consistent through a power loss, though the latest
  // commits may be lost.
  o.synchronous = "NORMAL";
  // A negative cache_size counts KiB, so -8192 is 8 MiB; mmap_size counts bytes, and 8388608 is
  // also 8 MiB.
  o.pragmas = {{"temp_store", "MEMORY"}, {"cache_size", "-8192"}, {"mmap_size", "8388608"}};
  o.log_statements = db.log_statements;
  o.busy_timeout = db.settings.busy_timeout;
  return o;
}

asio::awaitable<Result<std::string>> key_for(const KvDatabase::Inner& db) {
  TW_CO_ASSIGN_OR_RETURN(auto key, co_await sql::database_encryption_key(db.key),
                         "kv-store-sqlite-encryption-key");
  co_return key;
}

// The time is taken once, before the loop, so files moved together share a suffix: at
// 1700000000000 ms, "kv.db-wal" becomes "kv.db-wal.corrupt-1700000000000". The main file goes
// first; when it cannot be moved, its companions stay where they are.
Result<void> move_aside_blocking(const std::string& path) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string suffix = fmt::format(
      ".corrupt-{}", std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  for (const std::string& file : {path, path + "-wal", path + "-shm", path + "-journal"}) {
    const std::string target = file + suffix;
    // NOREPLACE: an older copy kept aside is never overwritten.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      continue;
    }
    // Only an absent source is skipped. A target that already exists gives EEXIST and ends the
    // routine as a failure.
    if (errno == ENOENT) continue;
    return fail(Error::last_os().context(fmt::format("database-remove-file-error path={}", file)));
  }
  return {};
}

// When the query itself fails, its error is the result.
Result<void> integrity_of(Result<sql::Row> row) {
  if (!row) return std::unexpected(std::move(row).error());
  auto text = row->text(0);
  if (!text) return std::unexpected(std::move(text).error());
  return check_integrity_text(*text);
}

}  // namespace

asio::awaitable<Result<void>> remove_database_files(std::string path,
                                                    asio::any_io_executor blocking) {
  return runtime::run_blocking(
      blocking, [path = std::move(path)] { return move_aside_blocking(path); },
      "sql-blocking-task-failed");
}

asio::awaitable<Result<std::shared_ptr<sql::Pool>>> kv_store_connect(KvDatabase db) {
  // A reference is enough, since `db` is a by-value parameter that owns this state for as long as
  // the coroutine runs.
  const auto& inner = *db.inner();
  TW_CO_ASSIGN_OR_RETURN(auto key, co_await sql::database_encryption_key(inner.key),
                         "kv-store-sqlite-encryption-key");
  auto options = connect_options(inner, std::move(key));
  TW_CO_ASSIGN_OR_RETURN(auto pool,
                         co_await sql::Pool::connect(options, inner.settings.pool, inner.blocking),
                         "kv-store-sqlite-connect");

  auto checked = integrity_of(co_await pool->fetch_one(sql::Query(inner.settings.integrity_query)));
  if (!checked) {
    // Nothing of this process may hold the file while recovery moves it.
    co_await pool->close();
    co_return std::unexpected(std::move(checked).error());
  }
  co_return pool;
}

asio::awaitable<Result<std::shared_ptr<sql::Pool>>> kv_store_pool_init(KvDatabase db) {
  // Stopped before the pool is asked for, so that later lookups find no copy; it stays stopped
  // even when the open fails.
  kv_mirror_of(db).stop();
  co_return co_await kv_store_table_pool(std::move(db));
}

asio::awaitable<Result<void>> kv_store_open(KvDatabase db) {
  TW_CO_RETURN_IF_ERROR(co_await kv_store_table_pool(std::move(db)));
  co_return Result<void>();
}

asio::awaitable<Result<std::shared_ptr<sql::Pool>>> kv_store_table_pool(KvDatabase db) {
  auto inner = db.inner();
  if (const auto* pool = inner->pool.get()) co_return *pool;
  // Held until this coroutine ends, across its suspensions, so the connect, the move and the retry
  // run for one caller at a time.
  auto turn = co_await inner->pool.lock();
  // Looked up again because another caller may have filled the cell while this one waited for the
  // lock.
  if (const auto* pool = inner->pool.get()) co_return *pool;

  // Without a key nothing is tried, reported or moved.
  TW_CO_RETURN_IF_ERROR(co_await key_for(*inner));

  auto first = co_await kv_store_connect(db);
  if (first) {
    inner->pool.set(*first);
    co_return first;
  }
  // Only a damaged file is worth a new one, and only once per run.
  if (!first.error().is(sql::kDatabaseCorrupt) || inner->recreate_used) co_return first;
  // Set before the files are touched, so a failed move or a failed retry spends the one recreate
  // too.
  inner->recreate_used = true;
  features::analytics::report_non_fatal_error("kv-store-sqlite-recreate-before-retry",
                                              first.error());

  TW_CO_RETURN_IF_ERROR(co_await remove_database_files(inner->path, inner->blocking),
                        "kv-store-sqlite-remove-files-before-retry");
  TW_CO_ASSIGN_OR_RETURN(auto second, co_await kv_store_connect(db),
                         "kv-store-sqlite-retry-after-recreate");
  inner->pool.set(second);
  co_return second;
}

asio::awaitable<void> kv_store_close(KvDatabase db) {
  auto inner = db.inner();
  // Under the cell's lock, so that a first open still on its way is closed too.
  auto turn = co_await inner->pool.lock();
  inner->mirror.stop();
  // The closed pool stays in the cell, so later callers get it back and their queries fail instead
  // of reopening the file.
  if (const auto* pool = inner->pool.get()) co_await (*pool)->close();
}

}  // namespace tw::service::kv_store
