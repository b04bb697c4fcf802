/*
 * Opens a SQLite database, with an encryption key if one is given, and runs parameterised
 * statements on it. A query passes through prepare_bound, which finds or compiles the statement
 * and binds its values, and then step_rows, which steps it, hands rows to a callback and resets
 * it. Rows own copies of their columns and so outlive the statement. The methods share one handle
 * and its statement cache without a lock, and the handle is opened with SQLITE_OPEN_NOMUTEX, so a
 * connection must not be used by two threads at once. SQLite keeps its last error on the handle,
 * so errors are built before another call can replace them.
 */
#include "service/sql/connection.h"

#include "service/sql/file_key.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

namespace tw::service::sql {
namespace {

// The low byte of an extended result code is its primary code. SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xFF is 5, SQLITE_BUSY, so it is reported as kDatabaseBusy without a case of its own.
const ErrorKind& kind_for(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return kDatabaseCorrupt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kDatabaseBusy;
    case SQLITE_CANTOPEN:
      return kDatabaseCantOpen;
    default:
      return kDatabaseError;
  }
}

// The numbers are positions in the Value variant: null, integer, real, text, blob. Reordering or
// adding alternatives means changing this switch and the one in storage_class_name.
const char* type_name(const Value& v) {
  switch (v.index()) {
    case 0:
      return "null";
    case 1:
      return "integer";
    case 2:
      return "real";
    case 3:
      return "text";
    default:
      return "blob";
  }
}

// A null `found` means that the index lies past the end of the row, so there is no value whose
// type could be named.
Error column_error(std::size_t index, const char* wanted, const Value* found) {
  if (!found) return Error(fmt::format("sql-column-out-of-range index={}", index));
  return Error(fmt::format("sql-column-type index={} expected={} found={}", index, wanted,
                           type_name(*found)));
}

// Text and blobs are copied out because SQLite's column pointers are valid only until the
// statement is stepped, reset or finalised.
Value read_column(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      // The text is requested before its size: sqlite3_column_text may convert the value to UTF-8,
      // and sqlite3_column_bytes then measures the converted form. Taking the length from SQLite
      // also keeps any NUL inside the text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      // For an empty blob SQLite returns a null pointer and a size of 0, which gives an empty
      // vector.
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      return std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(stmt, i));
    }
    default:
      return Null{};
  }
}

std::shared_ptr<const std::vector<std::string>> column_names(sqlite3_stmt* stmt) {
  const int n = sqlite3_column_count(stmt);
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // SQLite returns null when it cannot allocate the name. An empty string fills the place so
    // that names and columns keep the same positions.
    const char* name = sqlite3_column_name(stmt, i);
    names->emplace_back(name ? name : "");
  }
  return names;
}

// The names are read once per result, at its first row: a statement re-prepared after a schema
// change may name other columns than it did before.
Row read_row(sqlite3_stmt* stmt, std::shared_ptr<const std::vector<std::string>>& names) {
  if (!names) names = column_names(stmt);
  const int n = sqlite3_column_count(stmt);
  std::vector<Value> columns;
  columns.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    columns.push_back(read_column(stmt, i));
  // Rows of one result share a single list of names; the shared pointer keeps it alive as long as
  // any of them exists.
  return Row(std::move(columns), names);
}

// Uses SQLite's own storage class names, for the errors of the lookups by column name; lookups by
// index use the lower-case words of type_name.
const char* storage_class_name(const Value& v) {
  switch (v.index()) {
    case 0:
      return "NULL";
    case 1:
      return "INTEGER";
    case 2:
      return "REAL";
    case 3:
      return "TEXT";
    default:
      return "BLOB";
  }
}

std::unexpected<Error> decode_error(std::string_view name, const char* expected,
                                    const Value& stored) {
  return fail(fmt::format("sql-column-decode column={} expected={} stored={}", name, expected,
                          storage_class_name(stored)));
}

// Callers declare these columns NOT NULL; a NULL there is refused like a wrong type.
std::unexpected<Error> null_error(std::string_view name) {
  return fail(fmt::format("sql-column-decode column={} unexpected NULL", name));
}

// The path is later passed on as a C string, where an embedded NUL would end it early and open a
// different file.
bool is_absolute_plain_path(const std::string& path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

}  // namespace

// Call this right after the failing call, while the handle still describes that failure. Without a
// handle only `rc` is left to go by, so the message is the generic text for that code.
Error sqlite_error(sqlite3* db, int rc) {
  const int code = db ? sqlite3_extended_errcode(db) : rc;
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(fmt::format("{} (sqlite error {})", message, code), kind_for(code));
}

// Strict by type: an integer is not turned into text, and NULL is an error too, reported with
// found=null.
Result<std::string> Row::text(std::size_t index) const {
  if (index >= columns_.size()) return fail(column_error(index, "text", nullptr));
  if (const auto* s = std::get_if<std::string>(&columns_[index])) return *s;
  return fail(column_error(index, "text", &columns_[index]));
}

Result<std::int64_t> Row::integer(std::size_t index) const {
  if (index >= columns_.size()) return fail(column_error(index, "integer", nullptr));
  if (const auto* n = std::get_if<std::int64_t>(&columns_[index])) return *n;
  return fail(column_error(index, "integer", &columns_[index]));
}

// Any non-zero integer is true, so 1, 2 and -1 all read as true.
Result<bool> Row::boolean(std::size_t index) const {
  const auto n = TW_TRY(integer(index));
  return n != 0;
}

// The pointer refers into this row and is valid only while the row exists unchanged. Names are
// compared exactly, including case, and when two columns share a name the leftmost one wins.
Result<const Value*> Row::named(std::string_view name) const {
  if (names_) {
    for (std::size_t i = 0; i < names_->size() && i < columns_.size(); ++i) {
      if ((*names_)[i] == name) return &columns_[i];
    }
  }
  return fail(fmt::format("sql-column-not-found column={}", name));
}

// NULL is a successful empty result here, while an unknown column or another stored type is an
// error. The non-optional overload builds on this one and refuses the NULL.
Result<std::optional<std::string>> Row::optional_text(std::string_view name) const {
  const Value* v = TW_TRY(named(name));
  if (std::holds_alternative<Null>(*v)) return std::optional<std::string>();
  if (const auto* s = std::get_if<std::string>(v)) return std::optional<std::string>(*s);
  return decode_error(name, "TEXT", *v);
}

Result<std::string> Row::text(std::string_view name) const {
  auto v = TW_TRY(optional_text(name));
  if (!v) return null_error(name);
  return std::move(*v);
}

Result<std::optional<std::int64_t>> Row::optional_integer(std::string_view name) const {
  const Value* v = TW_TRY(named(name));
  if (std::holds_alternative<Null>(*v)) return std::optional<std::int64_t>();
  // No conversion from REAL: a stored 3.0 is refused, not rounded or cut to 3.
  if (const auto* n = std::get_if<std::int64_t>(v)) return std::optional<std::int64_t>(*n);
  return decode_error(name, "INTEGER", *v);
}

Result<std::int64_t> Row::integer(std::string_view name) const {
  auto v = TW_TRY(optional_integer(name));
  if (!v) return null_error(name);
  return *v;
}

Connection::Connection(sqlite3* db, const ConnectOptions& options)
    : db_(db),
      log_statements_(options.log_statements),
      slow_threshold_(options.slow_statement_threshold),
      cache_capacity_(options.statement_cache_capacity) {}

// Statements are finalised first because sqlite3_close_v2 would otherwise keep the handle alive
// until the last of them is gone. When opening failed without producing a handle, `db_` is null
// and closing it does nothing.
Connection::~Connection() {
  for (auto& [sql, stmt] : cache_)
    sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Result<std::unique_ptr<Connection>> Connection::open(const ConnectOptions& options) {
  if (!is_absolute_plain_path(options.path)) {
    return fail(fmt::format("sql-invalid-database-path path={}", options.path));
  }
  if (options.key && options.key->empty()) return fail("sql-empty-key");
  // The build turns URI file names on, but SQLite reads a name as a URI only when it starts with
  // "file:". An absolute path starts with "/", so "?", "#" and "%" in it stay plain characters.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  // Without this flag a missing file is not created; opening fails with SQLITE_CANTOPEN, which
  // becomes kDatabaseCantOpen.
  if (options.create_if_missing) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(options.path.c_str(), &db, flags, nullptr);
  // From here the connection owns the handle, whatever happens.
  std::unique_ptr<Connection> connection(new Connection(db, options));
  // SQLite usually supplies a handle even when opening fails, and the message is read from it. The
  // error is built before `connection` goes out of scope and closes that handle.
  if (rc != SQLITE_OK) return fail(sqlite_error(db, rc));
  sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
  if (options.key) {
    SecretText key = options.file_key ? TW_TRY(options.file_key->connection_key(db, *options.key))
                                      : SecretText(*options.key);
    const int key_rc =
        sqlite3_key_v2(db, "main", key.text().data(), static_cast<int>(key.text().size()));
    // Success here does not prove that the key is right, because no page has been read yet. A
    // wrong key typically shows up in the next statement as SQLITE_NOTADB, which kind_for maps to
    // kDatabaseCorrupt.
    if (key_rc != SQLITE_OK) return fail(sqlite_error(db, key_rc));
  }
  // Reading the schema is the first page read: with the wrong key it fails here.
  TW_TRY(connection->execute_batch("SELECT count(*) FROM sqlite_master"));

  std::string batch;
  if (options.journal_mode)
    batch += fmt::format("PRAGMA journal_mode = {}; ", *options.journal_mode);
  if (options.foreign_keys) {
    batch += fmt::format("PRAGMA foreign_keys = {}; ", *options.foreign_keys ? "ON" : "OFF");
  }
  if (options.synchronous) batch += fmt::format("PRAGMA synchronous = {}; ", *options.synchronous);
  for (const auto& pragma : options.pragmas) {
    batch += fmt::format("PRAGMA {} = {}; ", pragma.name, pragma.value);
  }
  if (!batch.empty()) TW_TRY(connection->execute_batch(batch));
  return connection;
}

void Connection::log_statement(const std::string& sql,
                               std::chrono::steady_clock::duration elapsed) const {
  if (!log_statements_) return;
  // Counting in microseconds and dividing by 1000.0 keeps the fraction: 1234 microseconds are
  // logged as 1.234 ms.
  const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000.0;
  // A statement that takes exactly the threshold is not slow yet.
  if (elapsed > slow_threshold_) {
    spdlog::warn("slow statement: {} ({:.3f} ms)", sql, ms);
  } else {
    spdlog::debug("statement: {} ({:.3f} ms)", sql, ms);
  }
}

Result<void> Connection::execute_batch(std::string_view sql) {
  const auto start = std::chrono::steady_clock::now();
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
  const std::string text(sql);
  // Runs the statements in order and stops at the first failure; earlier ones keep their effect
  // unless the text itself opened a transaction. No callback is passed, so result rows are
  // dropped.
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  log_statement(text, std::chrono::steady_clock::now() - start);
  if (rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
  return {};
}

// Not logged: it is the pool's own check, not a statement of the program.
Result<void> Connection::ping() {
  const int rc = sqlite3_exec(db_, "SELECT 1", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
  return {};
}

bool Connection::in_transaction() const {
  // SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, including a
  // rollback it makes by itself after some errors. Asking the handle therefore stays right where a
  // flag kept here could not.
  return sqlite3_get_autocommit(db_) == 0;
}

Result<Connection::Prepared> Connection::prepare(const std::string& sql) {
  // The key is the exact SQL text, so two spellings of one statement take two entries.
  if (auto it = cache_.find(sql); it != cache_.end()) return Prepared{it->second, true};
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
  // Compiling succeeds without a statement when the text holds only white space or comments.
  if (!stmt) return fail("sql-empty-statement");
  // A full cache is emptied as a whole: with capacity 2, a third distinct text finalises the two
  // old statements and is then stored alone. The new statement is compiled first, so a syntax
  // error costs no cached entry. Between queries no cached statement is in mid-run, because
  // step_rows resets it before returning.
  if (cache_.size() >= cache_capacity_) {
    for (auto& [old_sql, old] : cache_)
      sqlite3_finalize(old);
    cache_.clear();
  }
  if (cache_capacity_ == 0) return Prepared{stmt, false};
  cache_.emplace(sql, stmt);
  return Prepared{stmt, true};
}

Result<Connection::Prepared> Connection::prepare_bound(const Query& query) {
  const Prepared prepared = TW_TRY(prepare(query.sql()));
  sqlite3_stmt* stmt = prepared.stmt;
  // Restores order when binding fails. A cached statement stays in the cache without the values
  // bound so far; an uncached one has no other owner and is finalised. The error passed in was
  // built beforehand, so these calls cannot change its message.
  const auto give_up = [&](Error error) {
    if (prepared.cached) {
      sqlite3_clear_bindings(stmt);
    } else {
      sqlite3_finalize(stmt);
    }
    return fail(std::move(error));
  };
  const auto& params = query.params();
  // SQLite treats an unbound parameter as NULL and runs anyway, so a missing value would go
  // unnoticed without this check.
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt)) {
    return give_up(Error(fmt::format("sql-parameter-count expected={} given={}",
                                     sqlite3_bind_parameter_count(stmt), params.size())));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, the vector from 0.
    const int at = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    const Value& v = params[i];
    if (const auto* s = std::get_if<std::string>(&v)) {
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on how
      // long the query's string lives.
      rc = sqlite3_bind_text64(stmt, at, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, at, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, at, *d);
    } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&v)) {
      rc = sqlite3_bind_blob64(stmt, at, b->data(), b->size(), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt, at);
    }
    if (rc != SQLITE_OK) return give_up(sqlite_error(db_, rc));
  }
  return prepared;
}

// Steps a bound statement until it is done, fails, or `on_row` returns false; stopping early
// counts as success. It also ends the use of the statement, so `prepared` must not be used by the
// caller afterwards.
template <class OnRow>
Result<void> Connection::step_rows(const Query& query, Prepared prepared, OnRow on_row) {
  sqlite3_stmt* stmt = prepared.stmt;
  const auto start = std::chrono::steady_clock::now();
  Result<void> result;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      if (!on_row(stmt)) break;
      continue;
    }
    // The error is captured before the reset below, while the handle still describes the failed
    // step.
    if (rc != SQLITE_DONE) result = fail(sqlite_error(db_, rc));
    break;
  }
  // Needed after an early stop as well: a statement left on a row keeps its read transaction open.
  // Clearing the bindings then releases the copied values, since a reset alone keeps them.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // A statement outside the cache (capacity 0) is finalised at once.
  if (!prepared.cached) sqlite3_finalize(stmt);
  log_statement(query.sql(), std::chrono::steady_clock::now() - start);
  return result;
}

Result<std::uint64_t> Connection::execute(const Query& query) {
  const Prepared prepared = TW_TRY(prepare_bound(query));
  // Rows the statement may return are skipped, but stepping goes on until it is done so that it
  // takes full effect.
  TW_TRY(step_rows(query, prepared, [](sqlite3_stmt*) { return true; }));
  // SQLite counts the rows changed by the latest INSERT, UPDATE or DELETE. Other statements leave
  // the count as it was, so the result has meaning only for those three.
  return static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

Result<std::vector<Row>> Connection::fetch_all(const Query& query) {
  const Prepared prepared = TW_TRY(prepare_bound(query));
  std::vector<Row> rows;
  std::shared_ptr<const std::vector<std::string>> names;
  // `names` starts out null and is filled by read_row at the first row. If a later step fails, the
  // rows gathered so far are discarded and only the error is returned.
  TW_TRY(step_rows(query, prepared, [&](sqlite3_stmt* s) {
    rows.push_back(read_row(s, names));
    return true;
  }));
  return rows;
}

Result<std::optional<Row>> Connection::fetch_optional(const Query& query) {
  const Prepared prepared = TW_TRY(prepare_bound(query));
  std::optional<Row> row;
  std::shared_ptr<const std::vector<std::string>> names;
  TW_TRY(step_rows(query, prepared, [&](sqlite3_stmt* s) {
    row.emplace(read_row(s, names));
    // Returning false ends the stepping after the first row, so further rows are never read and do
    // not count as an error.
    return false;
  }));
  return row;
}

Result<Row> Connection::fetch_one(const Query& query) {
  auto row = TW_TRY(fetch_optional(query));
  // Only the absence of a row is an error here; a query that matches several yields its first.
  if (!row) return fail("sql-no-rows");
  return std::move(*row);
}

}  // namespace tw::service::sql
