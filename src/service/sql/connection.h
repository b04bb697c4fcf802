// One SQLCipher connection: opening with the key and the pragma batch, statements with bound
// parameters (NULL among them), and result rows read by column position or by column name.
//
// A Connection is used by one thread at a time (the pool hands it out) and every call blocks, so
// callers run it on the blocking pool. The key is given to SQLCipher with sqlite3_key_v2, never
// as SQL text (with a `FileKey`, as the key derived once per run for the file), and opening reads
// the schema once right after keying so that a wrong key or a file that is not a database fails
// here and not at some later statement. Statement logging writes the SQL text only, never a bound
// value.
//
//   ConnectOptions options{.path = "/abs/kv.db", .create_if_missing = true, .key = key};
//   auto db = TW_TRY(Connection::open(options));
//   auto row = TW_TRY(db->fetch_optional(Query("SELECT value FROM t WHERE key = ?").bind("a")));
#pragma once

#include "utils/error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tw::service::sql {

class FileKey;

// Kinds of engine failures that callers tell apart, whatever context is added on top.
inline constexpr ErrorKind kDatabaseCorrupt{"sql-database-corrupt"};  // not a database, corrupt
inline constexpr ErrorKind kDatabaseBusy{"sql-database-busy"};        // busy, locked
inline constexpr ErrorKind kDatabaseCantOpen{"sql-database-cant-open"};
inline constexpr ErrorKind kDatabaseError{"sql-database-error"};  // any other engine failure
inline constexpr ErrorKind kPoolTimedOut{"sql-pool-timed-out"};
inline constexpr ErrorKind kPoolClosed{"sql-pool-closed"};

struct Pragma {
  std::string name;
  std::string value;
};

struct ConnectOptions {
  // Absolute path of the database file. Taken as a plain name, never as a URI.
  std::string path;
  bool create_if_missing = false;
  // The SQLCipher key. An empty key is refused: SQLCipher would open the file unencrypted.
  std::optional<std::string> key;
  // The file's derived key, shared by every connection to it; without it SQLCipher derives the
  // key from `key` itself on each connection.
  std::shared_ptr<FileKey> file_key;
  // The fixed head of the pragma batch, each skipped when unset; then `pragmas` in order.
  std::optional<std::string> journal_mode = "WAL";
  std::optional<bool> foreign_keys = true;
  std::optional<std::string> synchronous;
  std::vector<Pragma> pragmas;
  // Statement logging (debug level) and slow-statement warnings, both off when false.
  bool log_statements = true;
  std::chrono::milliseconds slow_statement_threshold{1000};
  // How long a statement waits on a lock held by another connection or process.
  std::chrono::milliseconds busy_timeout{5000};
  std::size_t statement_cache_capacity = 100;
};

struct Null {
  friend bool operator==(Null, Null) { return true; }
};
using Value = std::variant<Null, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

// One result row. A column is read by its position, or by its name where the statement's column
// order may change (a "SELECT *" over a table that a later migration extends); by name, the first
// column of that name answers, NULL is taken only by the optional reads, and a failure names the
// column: "sql-column-not-found column=id", "sql-column-decode column=id expected=TEXT
// stored=REAL", "sql-column-decode column=id unexpected NULL".
class Row {
 public:
  Row() = default;
  // `names` is shared by every row of one result.
  explicit Row(std::vector<Value> columns,
               std::shared_ptr<const std::vector<std::string>> names = nullptr)
      : columns_(std::move(columns)), names_(std::move(names)) {}
  std::size_t size() const { return columns_.size(); }
  const Value& at(std::size_t index) const { return columns_.at(index); }
  // Typed reads; a column of another type or out of range is an error.
  Result<std::string> text(std::size_t index) const;
  Result<std::int64_t> integer(std::size_t index) const;
  Result<bool> boolean(std::size_t index) const;

  Result<std::string> text(std::string_view name) const;
  Result<std::optional<std::string>> optional_text(std::string_view name) const;
  Result<std::int64_t> integer(std::string_view name) const;
  Result<std::optional<std::int64_t>> optional_integer(std::string_view name) const;

 private:
  Result<const Value*> named(std::string_view name) const;

  std::vector<Value> columns_;
  std::shared_ptr<const std::vector<std::string>> names_;
};

// A statement text and its positional parameters ("?").
class Query {
 public:
  explicit Query(std::string sql) : sql_(std::move(sql)) {}
  Query& bind(std::string text) & {
    params_.emplace_back(std::move(text));
    return *this;
  }
  Query&& bind(std::string text) && { return std::move(bind(std::move(text))); }
  Query& bind(const char* text) & { return bind(std::string(text)); }
  Query&& bind(const char* text) && { return std::move(bind(std::string(text))); }
  Query& bind(std::int64_t number) & {
    params_.emplace_back(number);
    return *this;
  }
  Query&& bind(std::int64_t number) && { return std::move(bind(number)); }
  Query& bind(std::vector<std::uint8_t> blob) & {
    params_.emplace_back(std::move(blob));
    return *this;
  }
  Query&& bind(std::vector<std::uint8_t> blob) && { return std::move(bind(std::move(blob))); }
  // NULL; an empty optional binds NULL as well.
  Query& bind(Null) & {
    params_.emplace_back(Null{});
    return *this;
  }
  Query&& bind(Null) && { return std::move(bind(Null{})); }
  Query& bind(std::optional<std::string> text) & {
    if (!text) return bind(Null{});
    return bind(std::move(*text));
  }
  Query&& bind(std::optional<std::string> text) && { return std::move(bind(std::move(text))); }
  Query& bind(std::optional<std::int64_t> number) & {
    if (!number) return bind(Null{});
    return bind(*number);
  }
  Query&& bind(std::optional<std::int64_t> number) && { return std::move(bind(number)); }

  const std::string& sql() const { return sql_; }
  const std::vector<Value>& params() const { return params_; }

 private:
  std::string sql_;
  std::vector<Value> params_;
};

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const ConnectOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs the statement to its end; the number of rows changed.
  Result<std::uint64_t> execute(const Query& query);
  Result<std::vector<Row>> fetch_all(const Query& query);
  Result<std::optional<Row>> fetch_optional(const Query& query);
  // Exactly one row expected: none is the error "sql-no-rows".
  Result<Row> fetch_one(const Query& query);
  // Statements without parameters, separated by ";".
  Result<void> execute_batch(std::string_view sql);
  // A cheap statement proving the connection still answers.
  Result<void> ping();
  // True from a "BEGIN" until its transaction ends, also when a failed "COMMIT" left it open.
  bool in_transaction() const;

 private:
  // A prepared statement, and whether the cache keeps it (otherwise it is finalised after use).
  struct Prepared {
    sqlite3_stmt* stmt;
    bool cached;
  };

  Connection(sqlite3* db, const ConnectOptions& options);
  Result<Prepared> prepare(const std::string& sql);
  Result<Prepared> prepare_bound(const Query& query);
  // Steps the statement, handing each row to `on_row` until it returns false.
  template <class OnRow>
  Result<void> step_rows(const Query& query, Prepared prepared, OnRow on_row);
  void log_statement(const std::string& sql, std::chrono::steady_clock::duration elapsed) const;

  sqlite3* db_;
  bool log_statements_;
  std::chrono::milliseconds slow_threshold_;
  std::size_t cache_capacity_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// The engine's error for a failed call on `db`: "{message} (sqlite error {extended code})" with
// the kind of its primary code.
Error sqlite_error(sqlite3* db, int rc);

}  // namespace tw::service::sql
