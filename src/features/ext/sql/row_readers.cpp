#include "features/ext/sql/row_readers.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace tw::features::ext::sql {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  Result<std::optional<std::string>> optional_text(std::string_view name) const {
    const int i = TW_TRY(index(name));
    const int type = sqlite3_column_type(stmt_, i);
    if (type == SQLITE_NULL) return std::optional<std::string>();
    if (type != SQLITE_TEXT) return mismatch(name, "TEXT", type);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return std::optional<std::string>(
        std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))));
  }
  Result<std::string> text(std::string_view name) const {
    auto v = TW_TRY(optional_text(name));
    if (!v) return null_in(name);
    return std::move(*v);
  }
  Result<std::optional<std::int64_t>> optional_integer(std::string_view name) const {
    const int i = TW_TRY(index(name));
    const int type = sqlite3_column_type(stmt_, i);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>();
    if (type != SQLITE_INTEGER) return mismatch(name, "INTEGER", type);
    return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, i));
  }
  Result<std::optional<std::uint64_t>> optional_size(std::string_view name) const {
    auto v = TW_TRY(optional_integer(name));
    if (!v) return std::optional<std::uint64_t>();
    if (*v < 0) return fail(fmt::format("sql-column-decode column={} out of range: {}", name, *v));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*v));
  }
  Result<std::uint64_t> size(std::string_view name) const {
    auto v = TW_TRY(optional_size(name));
    if (!v) return null_in(name);
    return *v;
  }

 private:
  Result<int> index(std::string_view name) const {
    const int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
      const char* column = sqlite3_column_name(stmt_, i);
      if (column && name == column) return i;
    }
    return fail(fmt::format("sql-column-not-found column={}", name));
  }
  static std::unexpected<Error> mismatch(std::string_view name, std::string_view expected,
                                         int stored) {
    return fail(fmt::format("sql-column-decode column={} expected={} stored={}", name, expected,
                            storage_class_name(stored)));
  }
  // The tables declare these columns NOT NULL; a NULL there is refused like a wrong type.
  static std::unexpected<Error> null_in(std::string_view name) {
    return fail(fmt::format("sql-column-decode column={} unexpected NULL", name));
  }

  sqlite3_stmt* stmt_;
};

}  // namespace

Result<JobEntity> job_entity_from_row(sqlite3_stmt* stmt) {
  const Row row(stmt);
  JobEntity e;
  e.id = TW_TRY(row.text("id"));
  e.time_started = TW_TRY(row.text("time_started"));
  e.time_finished = TW_TRY(row.text("time_finished"));
  e.status = TW_TRY(row.text("status"));
  e.error_details = TW_TRY(row.optional_text("error_details"));
  e.extension_name = TW_TRY(row.text("extension_name"));
  e.media_type = TW_TRY(row.text("media_type"));
  e.input_file_path = TW_TRY(row.text("input_file_path"));
  e.input_file_size_bytes = TW_TRY(row.size("input_file_size_bytes"));
  e.output_file_path = TW_TRY(row.optional_text("output_file_path"));
  e.output_file_size_bytes = TW_TRY(row.optional_size("output_file_size_bytes"));
  e.media_presets_global = TW_TRY(row.text("media_presets_global"));
  e.media_presets_override = TW_TRY(row.optional_text("media_presets_override"));
  return e;
}

Result<DebugTrace> debug_trace_from_row(sqlite3_stmt* stmt) {
  const Row row(stmt);
  DebugTrace t;
  t.id = TW_TRY(row.text("id"));
  t.timestamp = TW_TRY(row.text("timestamp"));
  t.job_id = TW_TRY(row.text("job_id"));
  t.input_file_path = TW_TRY(row.text("input_file_path"));
  t.extension_name = TW_TRY(row.optional_text("extension_name"));
  t.event = TW_TRY(row.text("event"));
  return t;
}

Result<JobInfo> job_info_from_row(sqlite3_stmt* stmt) {
  const Row row(stmt);
  JobInfo info;
  info.job_id = TW_TRY(row.text("job_id"));
  info.input_file_path = TW_TRY(row.text("input_file_path"));
  info.min_timestamp = TW_TRY(row.text("min_timestamp"));
  return info;
}

}  // namespace tw::features::ext::sql
