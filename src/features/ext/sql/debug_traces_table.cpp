#include "features/ext/sql/debug_traces_table.h"

#include "features/ext/sql/row_readers.h"
#include "service/sql/connection.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace tw::features::ext::sql {
namespace {

using service::sql::sqlite_error;

class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Result<void> prepare(sqlite3* db, std::string_view sql) {
    db_ = db;
    const int rc =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) return fail(sqlite_error(db, rc));
    return {};
  }
  // Text parameters in order, NULL for an empty optional. SQLITE_TRANSIENT: the values may not
  // outlive the call.
  Result<void> bind(std::initializer_list<const std::optional<std::string>*> params) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    int index = 1;
    for (const auto* p : params) {
      const int rc = *p ? sqlite3_bind_text(stmt_, index, (*p)->data(),
                                            static_cast<int>((*p)->size()), SQLITE_TRANSIENT)
                        : sqlite3_bind_null(stmt_, index);
      if (rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
      ++index;
    }
    return {};
  }
  // SQLITE_ROW -> true, SQLITE_DONE -> false.
  Result<bool> step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite_error(db_, rc));
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

Result<void> exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(db, rc));
  return {};
}

// Unicode White_Space, the set that trimming "white space" means for the filters.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 character at `s[i]`; 0 length for a byte that starts none.
std::size_t decode_at(std::string_view s, std::size_t i, std::uint32_t& c) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xE  ? 3
                  : (b >> 3) == 0x1E ? 4
                                     : 0;
  if (n == 0 || i + n > s.size()) return 0;
  c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  return n;
}

std::string_view trim_white_space(std::string_view s) {
  std::uint32_t c = 0;
  while (!s.empty()) {
    const std::size_t n = decode_at(s, 0, c);
    if (n == 0 || !is_white_space(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Step back to the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           s.size() - start < 4)
      --start;
    const std::size_t n = decode_at(s, start, c);
    if (n == 0 || start + n != s.size() || !is_white_space(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace

std::vector<std::string> debug_trace_filters_normalize(
    const std::optional<std::vector<std::string>>& filters) {
  std::vector<std::string> out;
  if (!filters) return out;
  for (const std::string& f : *filters) {
    const std::string_view t = trim_white_space(f);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

Result<void> debug_traces_upsert_in_transaction(sqlite3* db, const std::vector<DebugTrace>& batch) {
  if (auto begun = exec(db, "BEGIN"); !begun) {
    return fail(std::move(begun).error().context("debug-trace-insert-pool-tx-begin"));
  }
  auto rows = [&]() -> Result<void> {
    Statement stmt;
    TW_TRY(stmt.prepare(db, kDebugTraceUpsert));
    for (const DebugTrace& t : batch) {
      const std::optional<std::string> id = t.id, ts = t.timestamp, job = t.job_id,
                                       input = t.input_file_path, event = t.event;
      TW_TRY(stmt.bind({&id, &ts, &job, &input, &t.extension_name, &event}));
      TW_TRY(stmt.step());
    }
    return {};
  }();
  if (!rows) {
    exec(db, "ROLLBACK");
    return fail(std::move(rows).error().context("debug-trace-insert-inside-tx"));
  }
  if (auto committed = exec(db, "COMMIT"); !committed) {
    // A failed COMMIT can leave the transaction open; never hand the connection back inside it.
    if (!sqlite3_get_autocommit(db)) exec(db, "ROLLBACK");
    return fail(std::move(committed).error().context("debug-trace-insert-pool-tx-commit"));
  }
  return {};
}

Result<std::vector<JobInfo>> debug_traces_select_job_ids(sqlite3* db) {
  auto rows = [&]() -> Result<std::vector<JobInfo>> {
    Statement stmt;
    TW_TRY(stmt.prepare(db, kDebugTracesJobIds));
    std::vector<JobInfo> out;
    while (TW_TRY(stmt.step()))
      out.push_back(TW_TRY(job_info_from_row(stmt.get())));
    return out;
  }();
  return context(std::move(rows), "debug-trace-get-job-ids");
}

Result<std::vector<DebugTrace>> debug_traces_select_for_job(sqlite3* db,
                                                            const DebugTracesForJobQuery& query,
                                                            std::string_view statement) {
  const std::optional<std::string> type_filters =
      wire::write_json(debug_trace_filters_normalize(query.type_filters));
  const std::optional<std::string> level_filters =
      wire::write_json(debug_trace_filters_normalize(query.level_filters));
  const std::optional<std::string> job_id = query.job_id;
  auto rows = [&]() -> Result<std::vector<DebugTrace>> {
    Statement stmt;
    TW_TRY(stmt.prepare(db, statement));
    TW_TRY(stmt.bind(
        {&job_id, &type_filters, &level_filters, &query.after_timestamp, &query.after_id}));
    // `dt.*` follows the table's declaration, which a later migration may change: the reader
    // goes by column name.
    std::vector<DebugTrace> out;
    while (TW_TRY(stmt.step()))
      out.push_back(TW_TRY(debug_trace_from_row(stmt.get())));
    return out;
  }();
  return context(std::move(rows), "debug-trace-get-for-job");
}

}  // namespace tw::features::ext::sql
