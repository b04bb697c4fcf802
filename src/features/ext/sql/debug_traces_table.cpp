/*
 * Binds, runs and reads back the statements on `debug_traces`. Writes pull rows from a callback
 * inside one transaction; the vector overload only feeds its batch to that callback. Reads fetch
 * the rows, convert each through a row reader and stop at the first that fails. Filter lists are
 * trimmed and handed to SQL as JSON arrays, so the statement text is the same for one filter or
 * twenty.
 */
#include "features/ext/sql/debug_traces_table.h"

#include "features/ext/sql/row_readers.h"

#include <cstdint>

namespace tw::features::ext::sql {
namespace {

using service::sql::Connection;
using service::sql::Query;
using service::sql::Row;

// Converts the rows in order; the first one `read` rejects ends the loop with its error, so a
// caller gets all rows or none.
template <class T>
Result<std::vector<T>> records_of(const std::vector<Row>& rows, Result<T> (*read)(const Row&)) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const Row& row : rows)
    out.push_back(TW_TRY(read(row)));
  return out;
}

// Unicode White_Space, the set that trimming "white space" means for the filters.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 character at `s[i]`; 0 length for a byte that starts none.
std::size_t decode_at(std::string_view s, std::size_t i, std::uint32_t& c) {
  // The lead byte's high bits give the length. For U+3000 (E3 80 80), 0xE3 >> 4 is 0xE, so three
  // bytes: c goes 0x3, 0xC0, 0x3000.
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xE  ? 3
                  : (b >> 3) == 0x1E ? 4
                                     : 0;
  // Tested before the loop so that a character cut off by the end of the view is not read past it.
  if (n == 0 || i + n > s.size()) return 0;
  c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  return n;
}

// Trims by whole characters; the result points into the caller's string. A malformed sequence
// counts as text and stops the trim at that end.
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
    // Continuation bytes have the form 10xxxxxx. At most three are stepped over, since a UTF-8
    // character has at most four bytes.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           s.size() - start < 4)
      --start;
    const std::size_t n = decode_at(s, start, c);
    // The character must end exactly where the view does. With a space and then a stray
    // continuation byte, the step back lands on the space, whose length 1 falls short of 2, and
    // nothing is cut.
    if (n == 0 || start + n != s.size() || !is_white_space(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace

std::vector<std::string> debug_trace_filters_normalize(
    const std::optional<std::vector<std::string>>& filters) {
  std::vector<std::string> out;
  // An absent list and one that trims down to nothing give the same empty result, which the
  // statements take as no filter of that kind.
  if (!filters) return out;
  for (const std::string& f : *filters) {
    const std::string_view t = trim_white_space(f);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

Result<void> debug_traces_upsert_in_transaction(Connection& db,
                                                const std::function<const DebugTrace*()>& next) {
  if (auto begun = db.execute_batch("BEGIN"); !begun) {
    return fail(std::move(begun).error().context("debug-trace-insert-pool-tx-begin"));
  }
  // The lambda gives TW_TRY a scope to return from: a failed row ends up in `rows` and the
  // rollback below still runs.
  auto rows = [&]() -> Result<void> {
    while (const DebugTrace* row = next()) {
      const DebugTrace& t = *row;
      Query upsert{std::string(kDebugTraceUpsert)};
      // The placeholders are positional, so these binds and the column list of kDebugTraceUpsert
      // must change together.
      upsert.bind(t.id)
          .bind(t.timestamp)
          .bind(t.job_id)
          .bind(t.input_file_path)
          .bind(t.extension_name)
          .bind(t.event);
      TW_TRY(db.execute(upsert));
    }
    return {};
  }();
  if (!rows) {
    db.execute_batch("ROLLBACK");
    return fail(std::move(rows).error().context("debug-trace-insert-inside-tx"));
  }
  if (auto committed = db.execute_batch("COMMIT"); !committed) {
    // A failed COMMIT can leave the transaction open; never hand the connection back inside it.
    if (db.in_transaction()) db.execute_batch("ROLLBACK");
    return fail(std::move(committed).error().context("debug-trace-insert-pool-tx-commit"));
  }
  return {};
}

Result<void> debug_traces_upsert_in_transaction(Connection& db,
                                                const std::vector<DebugTrace>& batch) {
  // `at` outlives the lambda's calls, as `next` is used only before the other overload returns. An
  // empty batch gives null at once and still runs BEGIN and COMMIT.
  std::size_t at = 0;
  return debug_traces_upsert_in_transaction(
      db, [&]() -> const DebugTrace* { return at < batch.size() ? &batch[at++] : nullptr; });
}

Result<std::vector<JobInfo>> debug_traces_select_job_ids(Connection& db) {
  auto rows = [&]() -> Result<std::vector<JobInfo>> {
    const auto found = TW_TRY(db.fetch_all(Query(std::string(kDebugTracesJobIds))));
    return records_of(found, &job_info_from_row);
  }();
  return context(std::move(rows), "debug-trace-get-job-ids");
}

Result<std::vector<DebugTrace>> debug_traces_select_for_job(Connection& db,
                                                            const DebugTracesForJobQuery& query,
                                                            std::string_view statement) {
  Query select{std::string(statement)};
  // Follows the order of the statement's `input` columns; another text passed as `statement` must
  // take the same five parameters.
  select.bind(query.job_id)
      .bind(wire::write_json(debug_trace_filters_normalize(query.type_filters)))
      .bind(wire::write_json(debug_trace_filters_normalize(query.level_filters)))
      .bind(query.after_timestamp)
      .bind(query.after_id);
  auto rows = [&]() -> Result<std::vector<DebugTrace>> {
    // `dt.*` follows the table's declaration, which a later migration may change: the reader
    // goes by column name.
    const auto found = TW_TRY(db.fetch_all(select));
    return records_of(found, &debug_trace_from_row);
  }();
  return context(std::move(rows), "debug-trace-get-for-job");
}

}  // namespace tw::features::ext::sql
