/*
 * Opens, checks, migrates and recovers the encrypted extensions database and hands out its
 * connection pool. All copies of a `Database` share one `Inner`, whose slot holds the current
 * pool. `init_with_key` builds a pool privately and installs it after the integrity check and the
 * migrations have passed; until then `ext_sql_get_pool` gives the earlier pool or an error.
 * `database_init_with_recreate` wraps that open with a single replacement of a damaged file. The
 * trace queue is kept beside the pool under its own mutex, and waiting on either object happens
 * outside the locks.
 */
#include "features/ext/sql/database.h"

#include "features/analytics/report.h"
#include "features/ext/sql/debug_traces_table.h"
#include "features/ext/sql/jobs_history_migration.h"
#include "features/ext/sql/temporary_files_table.h"
#include "lib/runtime/runtime.h"
#include "service/kv_store/kv_database.h"
#include "service/sql/integrity_check.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace tw::features::ext::sql {

namespace asio = boost::asio;
using service::sql::Migration;
using service::sql::Pool;

// The constructor fills the plain fields and the functions here then just read them, without a
// lock. What changes later is `slot` and `trace_queue`, each under its mutex, and the atomic
// `recreate_used`.
struct Database::Inner {
  explicit Inner(service::sql::DatabaseEncryptionKey k) : key(std::move(k)) {}
  std::string name;
  std::string path;
  std::vector<Migration> migrations;
  service::sql::DatabaseEncryptionKey key;
  bool log_statements;
  asio::any_io_executor blocking;
  std::weak_ptr<platform::shell::App> app;
  DatabaseSettings settings;

  // Shared with the options of every pool and with the task of `prepare_key`, so a key derived
  // ahead of the open is there for the connections.
  std::shared_ptr<service::sql::FileKey> file_key;

  // Held just long enough to copy or swap the pointer, and not across a `co_await`: a coroutine
  // may resume on another thread, and a `std::mutex` must be unlocked by the thread that locked
  // it.
  std::mutex slot_mutex;
  std::shared_ptr<Pool> slot;

  std::mutex trace_queue_mutex;
  std::shared_ptr<TraceQueue> trace_queue;
  // Set by the first recreate of this run; a second damaged file is left as it is.
  std::atomic<bool> recreate_used{false};
};

// Changing the SQL of a version that files already contain changes its checksum.
// `is_damaged_database_error` counts that mismatch as damage, so start-up would set the user's
// file aside and begin an empty one. A schema change therefore needs a new version.
std::vector<Migration> extensions_database_migrations() {
  return {
      Migration::apply(1, std::string(kCreateJobsHistoryTableDescription),
                       std::string(kCreateJobsHistoryTable)),
      Migration::revert(1, std::string(kCreateJobsHistoryTableRevertDescription),
                        std::string(kCreateJobsHistoryTableRevert)),
      Migration::apply(2, std::string(kCreateDebugTracesTableDescription),
                       std::string(kCreateDebugTracesTable)),
      Migration::revert(2, std::string(kCreateDebugTracesTableRevertDescription),
                        std::string(kCreateDebugTracesTableRevert)),
      Migration::apply(3, std::string(kCreateTemporaryFilesTableDescription),
                       std::string(kCreateTemporaryFilesTable)),
      Migration::revert(3, std::string(kCreateTemporaryFilesTableRevertDescription),
                        std::string(kCreateTemporaryFilesTableRevert)),
  };
}

Database::Database(std::string name, std::string path, std::vector<Migration> migrations,
                   service::sql::DatabaseEncryptionKey key, bool log_statements,
                   asio::any_io_executor blocking, std::weak_ptr<platform::shell::App> app,
                   DatabaseSettings settings)
    : inner_(std::make_shared<Inner>(std::move(key))) {
  inner_->name = std::move(name);
  inner_->path = std::move(path);
  // Reads `inner_->path`, not the parameter, which the line above has moved from; the two lines
  // must keep this order.
  inner_->file_key = std::make_shared<service::sql::FileKey>(inner_->path);
  inner_->migrations = std::move(migrations);
  inner_->log_statements = log_statements;
  inner_->blocking = std::move(blocking);
  inner_->app = std::move(app);
  inner_->settings = std::move(settings);
}

const std::string& Database::name() const {
  return inner_->name;
}
const std::string& Database::path() const {
  return inner_->path;
}
const std::vector<Migration>& Database::migrations() const {
  return inner_->migrations;
}
const service::sql::DatabaseEncryptionKey& Database::key() const {
  return inner_->key;
}
bool Database::log_statements() const {
  return inner_->log_statements;
}
const service::sql::FileKey& Database::file_key() const {
  return *inner_->file_key;
}
// Null once the application is gone, so callers have to test the result. The weak pointer keeps
// the database from prolonging the application's life.
std::shared_ptr<platform::shell::App> Database::app() const {
  return inner_->app.lock();
}
const asio::any_io_executor& Database::blocking() const {
  return inner_->blocking;
}

namespace {

service::sql::ConnectOptions connect_options(const Database::Inner& db, std::string key) {
  service::sql::ConnectOptions o;
  o.path = db.path;
  // Needed on the first run and again after a recreate, when the old file has been moved away.
  o.create_if_missing = true;
  o.key = std::move(key);
  o.file_key = db.file_key;
  o.journal_mode = "WAL";
  o.synchronous = kDatabaseSynchronous;
  // Per connection: every pooled connection that commits may run the checkpoint.
  o.pragmas.push_back({"wal_autocheckpoint", kDatabaseWalAutocheckpoint});
  // SQLite leaves foreign keys unenforced unless each connection turns them on.
  o.foreign_keys = true;
  o.log_statements = db.log_statements;
  o.busy_timeout = db.settings.busy_timeout;
  return o;
}

// Separates a check that could not run from one that found damage. A failed query keeps its own
// error, while a text such as "row 3 missing from index" becomes an error with `kDatabaseCorrupt`,
// the code that allows a recreate.
Result<void> integrity_of(Result<service::sql::Row> row, const std::string& name) {
  const std::string key = "sql-database-init-check-integrity-failed " + name;
  if (!row) return fail(std::move(row).error().context(key));
  auto text = row->text(0);
  if (!text) return fail(std::move(text).error().context(key));
  if (service::sql::integrity_text_is_ok(*text)) return {};
  return fail(Error("sqlite-integrity-check-failed: " + *text, service::sql::kDatabaseCorrupt)
                  .context(key));
}

// The check reads every page and looks each index's rows up in its table, so with the default
// page cache of about 2 MB it reads and decrypts most pages many times over: a 112 MB file of
// traces took 8.3 s, and 3.0 s with this cache. It holds for the check alone and is given back
// after it.
constexpr char kCheckCachePragma[] = "PRAGMA cache_size = -16384;";  // in KiB

// The cache size belongs to a connection, so reading it, raising it, checking and restoring must
// all use `c`. The negative value counts KiB, here 16 MiB; a positive one would count pages. If
// the size cannot be read or raised, the check still runs with the old cache.
Result<service::sql::Row> check_integrity(service::sql::Connection& c, const std::string& query) {
  auto before = c.fetch_one(service::sql::Query("PRAGMA cache_size;"));
  const bool raised = before && c.execute_batch(kCheckCachePragma);
  auto row = c.fetch_one(service::sql::Query(query));
  if (raised) {
    // Puts back the value read before, for instance -2000, and then frees the memory no longer
    // needed. A failure here costs memory alone, so it does not replace the check's result.
    if (auto size = before->integer(0))
      (void)c.execute_batch(fmt::format("PRAGMA cache_size = {}; PRAGMA shrink_memory;", *size));
  }
  return row;
}

}  // namespace

asio::awaitable<Result<void>> init_with_key(Database db, std::string key) {
  // Holds the shared state for the whole coroutine; the lambda below refers to a string inside it.
  auto inner = db.inner();
  auto options = connect_options(*inner, std::move(key));
  auto opened = co_await Pool::connect(options, inner->settings.pool, inner->blocking);
  if (!opened) {
    co_return fail(std::move(opened)
                       .error()
                       .context("sql-sqlite-connect")
                       .context("sql-database-init-open-pool"));
  }
  std::shared_ptr<Pool> pool = std::move(*opened);

  const std::string& query = inner->settings.integrity_query;
  // The check comes before the migrations, so that they do not write to a file already known to be
  // damaged.
  auto row = co_await pool->run<service::sql::Row>(
      [&query](service::sql::Connection& c) { return check_integrity(c, query); });
  auto checked = integrity_of(std::move(row), inner->name);
  if (!checked) {
    // Waits for the connections to close before reporting, because the caller may move the file
    // aside next. The slot has not been touched, so a pool installed earlier stays in use.
    co_await pool->close();
    co_return checked;
  }

  const std::vector<Migration> migrations = inner->migrations;
  auto migrated = co_await pool->run<std::vector<std::int64_t>>(
      [&migrations](service::sql::Connection& c) { return run_migrations(c, migrations); });
  if (!migrated) {
    co_await pool->close();
    co_return fail(std::move(migrated)
                       .error()
                       .context("db-init-apply-migrations-new-migrator-run")
                       .context("sql-database-init-apply-migrations-failed " + inner->name));
  }

  std::shared_ptr<Pool> previous;
  {
    std::lock_guard lock(inner->slot_mutex);
    // From here new callers get the new pool. The old one is closed after the lock is released, so
    // that they do not wait for its connections to end.
    previous = std::exchange(inner->slot, pool);
  }
  if (previous) co_await previous->close();
  co_return Result<void>();
}

asio::awaitable<Result<void>> close_pool(Database db) {
  std::shared_ptr<Pool> taken;
  {
    std::lock_guard lock(db.inner()->slot_mutex);
    // Emptied before the close, so nobody can fetch the pool while it is shutting down.
    taken = std::exchange(db.inner()->slot, nullptr);
  }
  if (taken) co_await taken->close();
  co_return Result<void>();
}

Result<std::shared_ptr<Pool>> ext_sql_get_pool(const Database& db) {
  std::lock_guard lock(db.inner()->slot_mutex);
  if (!db.inner()->slot) return fail("sql-database-pool-not-initialized " + db.name());
  return db.inner()->slot;
}

// The returned function owns a copy of the database and keeps it alive. Storing it in something
// the database itself holds would make a cycle; `ext_sql_pool_accessor_weak` is for that.
std::function<Result<std::shared_ptr<Pool>>()> ext_sql_pool_accessor(Database db) {
  return [db = std::move(db)] { return ext_sql_get_pool(db); };
}

// `make` runs under the lock, so simultaneous first callers get one queue between them. It must
// not call back into the trace queue functions of the same database, as the mutex is not
// recursive. If it returns null, the next call tries again.
std::shared_ptr<TraceQueue> ext_sql_trace_queue(
    const Database& db, const std::function<std::shared_ptr<TraceQueue>()>& make) {
  std::lock_guard lock(db.inner()->trace_queue_mutex);
  if (!db.inner()->trace_queue) db.inner()->trace_queue = make();
  return db.inner()->trace_queue;
}

bool ext_sql_drain_traces(const Database& db, std::chrono::milliseconds timeout) {
  std::shared_ptr<TraceQueue> queue;
  {
    std::lock_guard lock(db.inner()->trace_queue_mutex);
    queue = db.inner()->trace_queue;
  }
  // Without a queue nothing is waiting to be written, which counts as drained. The lock is already
  // released, so others can reach the queue during the wait.
  return !queue || queue->drain_for(timeout);
}

boost::asio::awaitable<void> ext_sql_flush_traces(Database db) {
  std::shared_ptr<TraceQueue> queue;
  {
    std::lock_guard lock(db.inner()->trace_queue_mutex);
    queue = db.inner()->trace_queue;
  }
  if (queue) co_await queue->flush();
}

std::function<Result<std::shared_ptr<Pool>>()> ext_sql_pool_accessor_weak(const Database& db) {
  // The name is copied because the error still needs it after the database is gone.
  return [inner = std::weak_ptr<Database::Inner>(db.inner()),
          name = db.name()]() -> Result<std::shared_ptr<Pool>> {
    // Must be declared before the lock: it is then destroyed after it, so the mutex still exists
    // when it is unlocked.
    const auto held = inner.lock();
    if (!held) return fail("sql-database-pool-not-initialized " + name);
    std::lock_guard lock(held->slot_mutex);
    if (!held->slot) return fail("sql-database-pool-not-initialized " + name);
    return held->slot;
  };
}

asio::awaitable<Result<void>> prepare_key(Database db) {
  auto inner = db.inner();
  TW_CO_ASSIGN_OR_RETURN(auto key, co_await service::sql::database_encryption_key(inner->key),
                         "sql-database-init-encryption-key");
  service::sql::SecretText text(std::move(key));
  // `text` is captured by reference and stays valid because the coroutine awaits the task before
  // its frame ends.
  auto derive = [file_key = inner->file_key, &text] { return file_key->prepare(text.text()); };
  co_return co_await runtime::run_blocking(inner->blocking, std::move(derive),
                                           "sql-blocking-task-failed");
}

// Each code listed here lets start-up replace the user's file with an empty one, so a condition
// that may pass, such as a lock, does not belong in it.
bool is_damaged_database_error(const Error& error) {
  return error.is(service::sql::kDatabaseCorrupt) ||
         error.is(service::sql::kMigrationChecksumMismatch) ||
         error.is(service::sql::kMigrationDirty);
}

asio::awaitable<Result<void>> database_init_with_recreate(Database db) {
  auto inner = db.inner();
  TW_CO_ASSIGN_OR_RETURN(const auto key, co_await service::sql::database_encryption_key(inner->key),
                         "sql-database-init-encryption-key");

  // Passes a copy of the key, since the retry below needs it again.
  auto first = co_await init_with_key(db, key);
  if (first) co_return first;
  // Only a damaged file is worth a new one, and only once per run: a locked file or a file of a
  // newer program keeps its data.
  if (!is_damaged_database_error(first.error()) || inner->recreate_used.exchange(true)) {
    // `exchange` returns the former flag: false for the first damaged file, which goes on to the
    // recreate, and true for a later one, which ends here. It is evaluated for damage alone, so a
    // locked file does not use up the one recreate.
    co_return first;
  }
  analytics::report_non_fatal_error("sql-database-init-recreate-before-retry", first.error());

  // The failed open has closed its own pool, but an earlier successful one may still sit in the
  // slot with connections to the same file. Those must end before the files are moved.
  TW_CO_RETURN_IF_ERROR(co_await close_pool(db),
                        "sql-database-init-close-pool-before-recreate " + inner->name);
  TW_CO_RETURN_IF_ERROR(
      co_await service::kv_store::remove_database_files(inner->path, inner->blocking),
      "sql-database-init-remove-files-before-retry " + inner->name);
  // Creates the file anew and runs all migrations on it. If this fails too, the error goes to the
  // caller and the flag stays set, so no second recreate follows.
  TW_CO_RETURN_IF_ERROR(co_await init_with_key(db, key),
                        "sql-database-init-retry-failed " + inner->name);
  co_return Result<void>();
}

}  // namespace tw::features::ext::sql
