/*
 * Serves a table's reads from a copy of its rows in memory where there is one, and from SQL
 * otherwise. A read awaits the pool, asks `mirrored_table` for the copy, which loads it on first
 * use, and falls back to a statement when it gets null; both paths have to give the same answer.
 * Sets and deletes go through `mirrored_write`, which runs the statement and then changes the
 * copy. Loading and writing hold the same lock, `mirror.writes()`, so the copy cannot miss a write
 * made through here or take two in the wrong order.
 */
#include "service/kv_store/kv_table.h"

#include "service/kv_store/kv_mirror.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tw::service::kv_store {

namespace asio = boost::asio;
using sql::Query;

namespace {

// Names cannot be bound as parameters, so this check is what lets one be put into SQL text.
// "user_2" passes; "", "2x", "_x", "User" and anything with a quote or space fail. The empty test
// must come before `front()`, and plain character ranges keep the result independent of the
// locale.
bool is_valid_table_name(std::string_view name) {
  if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// `count` copies of `mark`, comma-separated: the bound values of an IN list.
std::string marks_of(std::size_t count, std::string_view mark) {
  // A count of 3 with "?" gives "?, ?, ?", and 0 gives an empty string. The mark may hold several
  // placeholders, so the number of values to bind is the count times the placeholders in one mark.
  std::string marks;
  for (std::size_t i = 0; i < count; ++i)
    marks += fmt::format("{}{}", i == 0 ? "" : ", ", mark);
  return marks;
}

// A key asked for twice gets its text twice.
void place_text(const std::vector<std::string>& keys, const std::string& key,
                const std::string& text, std::vector<std::optional<std::string>>& texts) {
  // An IN list returns a matching row once, however often its key is listed. For keys a, b, a the
  // row of a fills places 0 and 2, and b stays absent if it has no row.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) texts[i] = text;
  }
}

// The table from this process's copy, loaded by the first read; none when the table is too large
// to keep, and the reader then asks the database itself. `context` is the reader's.
asio::awaitable<Result<std::shared_ptr<const KvMirror::Table>>> mirrored_table(
    const KvTable& table, const std::shared_ptr<sql::Pool>& pool, const std::string& context) {
  KvMirror& mirror = kv_mirror_of(table.database());
  // The usual path: with a copy at hand the read needs no trip to the database.
  if (auto kept = mirror.table(table.name())) co_return kept;
  // Null here is a success that means "ask the database", not an error or an empty table. Callers
  // must test for it before using the copy.
  if (mirror.kept_out(table.name())) co_return nullptr;
  // In rowid order, the order a scan of the table lists its rows in.
  const Query query(fmt::format("SELECT key, value FROM {} ORDER BY rowid", table.quoted()));
  // The job below borrows `name`, `query` and `mirror` from this suspended coroutine, and `table`
  // from the caller's, so callers have to await this call while their table is alive.
  const std::string& name = table.name();
  TW_CO_ASSIGN_OR_RETURN(
      auto kept,
      co_await pool->run<std::shared_ptr<const KvMirror::Table>>(
          [&](sql::Connection& c) -> Result<std::shared_ptr<const KvMirror::Table>> {
            // Held from the SELECT to the install. Without it a write could commit between the
            // two, and the installed copy would lack it. It is taken inside the job, after the
            // connection as in `mirrored_write`, and so is never held across a suspension.
            std::lock_guard writes(mirror.writes());
            // Several first readers can get past the check above together. The first to get the
            // lock loads the rows, and the others find them here instead of reading the table
            // again.
            if (auto loaded = mirror.table(name)) return loaded;
            auto read = TW_TRY(c.fetch_all(query));
            std::vector<std::pair<std::string, std::string>> rows;
            rows.reserve(read.size());
            for (const auto& row : read) {
              auto key = TW_TRY(row.text(0));
              auto text = TW_TRY(row.text(1));
              rows.emplace_back(std::move(key), std::move(text));
            }
            // Reached only when every row was read, so a failed read installs nothing and a later
            // reader tries again.
            return mirror.install(name, std::move(rows));
          }),
      context);
  co_return kept;
}

// The kept rows with their values parsed, in the table's order; the first text that is not JSON
// fails the whole listing under `context`.
Result<std::vector<std::pair<std::string, nlohmann::json>>> kept_entries(
    const KvMirror::Table& kept, const char* context) {
  std::vector<std::pair<std::string, nlohmann::json>> entries;
  entries.reserve(kept.order.size());
  for (const auto& [place, key] : kept.order) {
    // The lookup is dereferenced unchecked: every key in `order` must also be in `rows`, and
    // whatever changes a copy has to keep the two in step.
    auto value = wire::read_json<nlohmann::json>(kept.rows.find(key)->second.text);
    if (!value) return std::unexpected(std::move(value).error().context(context));
    entries.emplace_back(key, std::move(*value));
  }
  return entries;
}

// A write's statement, with the copy changed to match once it succeeded and forgotten when it
// failed (it may have been applied or not).
template <class Change>
asio::awaitable<Result<void>> mirrored_write(const KvTable& table,
                                             const std::shared_ptr<sql::Pool>& pool,
                                             const Query& query, Change change) {
  KvMirror& mirror = kv_mirror_of(table.database());
  const std::string& name = table.name();
  co_return co_await pool->run<void>([&](sql::Connection& c) -> Result<void> {
    // One lock spans the statement and the change of the copy. If two sets of a key wrote 1 and
    // then 2 but changed the copy in the other order, readers would go on seeing 1 while the
    // database held 2.
    std::lock_guard writes(mirror.writes());
    auto done = c.execute(query);
    if (!done) {
      // Dropping the copy makes a later read load the rows afresh, so it shows what the database
      // really holds.
      mirror.forget(name);
      return std::unexpected(std::move(done).error());
    }
    // Runs with the lock still held, so a `change` must not start another write or load. It may
    // borrow from the caller's frame, which is suspended until the job ends.
    change(mirror, name);
    return {};
  });
}

// The JSON string a stored text holds, as the database's JSON functions read it; none for any
// other text.
std::optional<std::string> json_string_of(const std::string& text) {
  // Parsing without exceptions turns bad text into a discarded value. The stored text "abc" with
  // its quotes yields abc; 12, {} and a bare abc yield none. This has to agree with the nested
  // CASE in `kv_store_get_texts_and_named`, which decides the same thing in SQL.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

Result<KvTable> kv_store_table_new(const KvDatabase& database, std::string name) {
  // The constructor adds the double quotes without escaping anything, so the check must come
  // before it. The constructor is private, which leaves this function as the way to make a table
  // from a name.
  if (!is_valid_table_name(name)) return fail(fmt::format("kv-store-invalid-table-name {}", name));
  return KvTable(std::move(name), database);
}

asio::awaitable<Result<void>> kv_store_create_table(KvTable table) {
  // Calling this again leaves an existing table and its rows alone, so the copy in memory needs no
  // change. A text primary key keeps SQLite's hidden rowid, which the loading of the copy sorts
  // by.
  Query query(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)",
      table.quoted()));
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_table_pool(table.database()));
  TW_CO_RETURN_IF_ERROR(co_await pool->execute(std::move(query)),
                        fmt::format("kv-store-create-table name={}", table.name()));
  co_return Result<void>();
}

asio::awaitable<Result<std::optional<std::string>>> kv_store_get_text(KvTable table,
                                                                      std::string key) {
  const std::string context = "kv-store-get " + key;
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_table_pool(table.database()));
  TW_CO_ASSIGN_OR_RETURN(auto kept, co_await mirrored_table(table, pool, context));
  // `kept` shares ownership of the copy, so the rows stay alive here even if a write replaces the
  // table's current copy meanwhile.
  if (kept) {
    auto it = kept->rows.find(key);
    co_return it == kept->rows.end() ? std::optional<std::string>()
                                     : std::optional(it->second.text);
  }
  Query query(fmt::format("SELECT value FROM {} WHERE key = ?", table.quoted()));
  query.bind(key);
  TW_CO_ASSIGN_OR_RETURN(auto row, co_await pool->fetch_optional(std::move(query)), context);
  // No row is a success with an absent value; a stored empty text comes back as a present, empty
  // string.
  if (!row.has_value()) co_return std::optional<std::string>();
  TW_CO_ASSIGN_OR_RETURN(auto text, row->text(0), context);
  co_return std::optional<std::string>(std::move(text));
}

asio::awaitable<Result<std::vector<std::optional<std::string>>>> kv_store_get_texts(
    KvTable table, std::vector<std::string> keys) {
  std::vector<std::optional<std::string>> texts(keys.size());
  // Returns before `keys.front()`, which would be undefined on an empty list, and without opening
  // the pool.
  if (keys.empty()) co_return texts;
  const std::string context = "kv-store-get " + keys.front();
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_table_pool(table.database()));
  TW_CO_ASSIGN_OR_RETURN(auto kept, co_await mirrored_table(table, pool, context));
  if (kept) {
    // Each place is looked up on its own, so repeated keys and the order of the keys need no
    // special care on this path.
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (auto it = kept->rows.find(keys[i]); it != kept->rows.end()) texts[i] = it->second.text;
    co_return texts;
  }
  Query query(fmt::format("SELECT key, value FROM {} WHERE key IN ({})", table.quoted(),
                          marks_of(keys.size(), "?")));
  for (const std::string& key : keys)
    query.bind(key);
  TW_CO_ASSIGN_OR_RETURN(auto rows, co_await pool->fetch_all(std::move(query)), context);
  // Rows arrive in no promised order and missing keys have none, so the key is selected too and
  // decides where each text goes.
  for (const auto& row : rows) {
    TW_CO_ASSIGN_OR_RETURN(auto key, row.text(0), context);
    TW_CO_ASSIGN_OR_RETURN(auto text, row.text(1), context);
    place_text(keys, key, text, texts);
  }
  co_return texts;
}

asio::awaitable<Result<KvNamedTexts>> kv_store_get_texts_and_named(
    KvTable table, std::vector<std::string> keys, std::string named_by, std::string prefix,
    std::vector<std::string> suffixes) {
  // The list of keys may be empty here, in which case the naming key labels the error.
  const std::string context = "kv-store-get " + (keys.empty() ? named_by : keys.front());
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_table_pool(table.database()));
  TW_CO_ASSIGN_OR_RETURN(auto kept, co_await mirrored_table(table, pool, context));
  if (kept) {
    KvNamedTexts out{std::vector<std::optional<std::string>>(keys.size()), std::nullopt,
                     std::vector<std::optional<std::string>>(suffixes.size())};
    const auto text_of = [&](const std::string& key) -> std::optional<std::string> {
      auto it = kept->rows.find(key);
      return it == kept->rows.end() ? std::nullopt : std::optional(it->second.text);
    };
    for (std::size_t i = 0; i < keys.size(); ++i)
      out.texts[i] = text_of(keys[i]);
    // If `named_by` holds the JSON string "7", the prefix is "item_" and a suffix is "_meta", the
    // text of item_7_meta is looked up. Without a name every place in `named` stays absent, though
    // `texts` is still filled.
    if (auto naming = text_of(named_by)) out.name = json_string_of(*naming);
    if (out.name) {
      for (std::size_t i = 0; i < suffixes.size(); ++i)
        out.named[i] = text_of(prefix + *out.name + suffixes[i]);
    }
    co_return out;
  }
  // Nested CASEs, since SQLite does not promise to skip the rest of an AND: a stored text that
  // is no JSON names nothing rather than failing the statement.
  std::string statement = fmt::format(
      "WITH kv_named_by(name) AS (SELECT CASE WHEN json_valid(value) THEN CASE WHEN "
      "json_type(value) = 'text' THEN json_extract(value, '$') END END FROM {0} WHERE key = ?) "
      "SELECT 0, NULL, name FROM kv_named_by",
      table.quoted());
  // The first column tells the parts apart: 0 is the name, 1 a requested key, 2 a named key. A
  // part with nothing to look up is left out of the statement.
  if (!keys.empty()) {
    statement += fmt::format(" UNION ALL SELECT 1, key, value FROM {} WHERE key IN ({})",
                             table.quoted(), marks_of(keys.size(), "?"));
  }
  // No lookup is needed to guard a missing name. Without a naming row the join has nothing to pair
  // with, and a NULL name makes each concatenation NULL, which matches no key.
  if (!suffixes.empty()) {
    statement += fmt::format(
        " UNION ALL SELECT 2, {0}.key, {0}.value FROM {0}, kv_named_by WHERE {0}.key IN ({1})",
        table.quoted(), marks_of(suffixes.size(), "? || kv_named_by.name || ?"));
  }
  Query query(std::move(statement));
  // Values are bound in the order their marks stand in the statement: the naming key, the keys,
  // then a prefix and a suffix for each suffix. Two keys and three suffixes make 1 + 2 + 6 = 9
  // values.
  query.bind(named_by);
  for (const std::string& key : keys)
    query.bind(key);
  for (const std::string& suffix : suffixes)
    query.bind(prefix).bind(suffix);
  TW_CO_ASSIGN_OR_RETURN(auto rows, co_await pool->fetch_all(std::move(query)), context);
  KvNamedTexts out{std::vector<std::optional<std::string>>(keys.size()), std::nullopt,
                   std::vector<std::optional<std::string>>(suffixes.size())};
  for (const auto& row : rows) {
    TW_CO_ASSIGN_OR_RETURN(const auto part, row.integer(0), context);
    if (part == 0) {
      // A NULL name means the stored text is no JSON string, and `out.name` then stays none.
      if (!std::holds_alternative<sql::Null>(row.at(2))) {
        TW_CO_ASSIGN_OR_RETURN(out.name, row.text(2), context);
      }
      continue;
    }
    TW_CO_ASSIGN_OR_RETURN(auto key, row.text(1), context);
    TW_CO_ASSIGN_OR_RETURN(auto text, row.text(2), context);
    if (part == 1) {
      place_text(keys, key, text, out.texts);
      continue;
    }
    // Named rows are matched by rebuilding their keys from `out.name`, so the name's row has to be
    // read before them; its SELECT stands first for that. Do not reorder the parts.
    if (!out.name) continue;
    for (std::size_t i = 0; i < suffixes.size(); ++i) {
      // No early exit, so a suffix given twice gets its text in both places.
      if (prefix + *out.name + suffixes[i] == key) out.named[i] = text;
    }
  }
  co_return out;
}

asio::awaitable<Result<void>> kv_store_set_text(KvTable table, std::string key, std::string text) {
  // The upsert updates the row in place and keeps its rowid, and with it its place in listings.
  // INSERT OR REPLACE would delete the row and add a new one at the end.
  Query query(fmt::format(
      "INSERT INTO {} (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value",
      table.quoted()));
  // Neither string is moved away, because the change to the copy below needs both once the
  // statement has succeeded.
  query.bind(key).bind(text);
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_table_pool(table.database()));
  TW_CO_RETURN_IF_ERROR(co_await mirrored_write(table, pool, query,
                                                [&](KvMirror& mirror, const std::string& name) {
                                                  mirror.set(name, key, text);
                                                }),
                        "kv-store-set");
  co_return Result<void>();
}

asio::awaitable<Result<bool>> kv_store_has(KvTable table, std::string key) {
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_table_pool(table.database()));
  TW_CO_ASSIGN_OR_RETURN(auto kept, co_await mirrored_table(table, pool, "kv-store-has"));
  if (kept) co_return kept->rows.contains(key);
  // EXISTS yields one row whether or not the key is there, which is why `fetch_one` fits and a
  // missing key is no error.
  Query query(fmt::format("SELECT EXISTS(SELECT 1 FROM {} WHERE key = ?)", table.quoted()));
  query.bind(std::move(key));
  TW_CO_ASSIGN_OR_RETURN(auto row, co_await pool->fetch_one(std::move(query)), "kv-store-has");
  TW_CO_ASSIGN_OR_RETURN(bool found, row.boolean(0), "kv-store-has");
  co_return found;
}

asio::awaitable<Result<void>> kv_store_delete(KvTable table, std::string key) {
  Query query(fmt::format("DELETE FROM {} WHERE key = ?", table.quoted()));
  // The key is needed again for the erase, so it is not moved. Deleting a key that has no row
  // matches nothing and still succeeds.
  query.bind(key);
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_table_pool(table.database()));
  TW_CO_RETURN_IF_ERROR(co_await mirrored_write(table, pool, query,
                                                [&](KvMirror& mirror, const std::string& name) {
                                                  mirror.erase(name, key);
                                                }),
                        "kv-store-delete");
  co_return Result<void>();
}

asio::awaitable<Result<std::vector<nlohmann::json>>> kv_store_values(KvTable table) {
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_table_pool(table.database()));
  TW_CO_ASSIGN_OR_RETURN(auto kept, co_await mirrored_table(table, pool, "kv-store-values"));
  std::vector<nlohmann::json> values;
  if (kept) {
    // The keys are parsed out along with the values and then dropped, so both listings share one
    // order and one way to fail.
    TW_CO_ASSIGN_OR_RETURN(auto entries, kept_entries(*kept, "kv-store-values-deserialize"));
    values.reserve(entries.size());
    for (auto& entry : entries)
      values.push_back(std::move(entry.second));
    co_return values;
  }
  Query query(fmt::format("SELECT value FROM {}", table.quoted()));
  TW_CO_ASSIGN_OR_RETURN(auto rows, co_await pool->fetch_all(std::move(query)), "kv-store-values");
  values.reserve(rows.size());
  for (const auto& row : rows) {
    TW_CO_ASSIGN_OR_RETURN(auto text, row.text(0), "kv-store-values");
    // A separate context tells a stored text that is not JSON from a row that could not be read.
    TW_CO_ASSIGN_OR_RETURN(auto value, wire::read_json<nlohmann::json>(text),
                           "kv-store-values-deserialize");
    values.push_back(std::move(value));
  }
  co_return values;
}

asio::awaitable<Result<KvKeptRows>> kv_store_kept_rows(KvTable table) {
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_table_pool(table.database()));
  // Failures carry the same context as `kv_store_entries`. A null result is passed on as a
  // success, and the caller must check it before handing the rows to `kv_store_kept_entries`.
  co_return co_await mirrored_table(table, pool, "kv-store-entries");
}

Result<std::vector<std::pair<std::string, nlohmann::json>>> kv_store_kept_entries(
    const KvMirror::Table& kept) {
  // Works on rows already in hand, with no pool and no suspension. Every call parses all the texts
  // again, so a caller that lists often gains by keeping the result with its copy.
  return kept_entries(kept, "kv-store-entries-deserialize");
}

asio::awaitable<Result<std::vector<std::pair<std::string, nlohmann::json>>>> kv_store_entries(
    KvTable table) {
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_table_pool(table.database()));
  TW_CO_ASSIGN_OR_RETURN(auto kept, co_await mirrored_table(table, pool, "kv-store-entries"));
  // Only the copy's path returns here; an empty table that is kept gives an empty list and does
  // not fall through to the query.
  if (kept) co_return kv_store_kept_entries(*kept);
  std::vector<std::pair<std::string, nlohmann::json>> entries;
  Query query(fmt::format("SELECT key, value FROM {}", table.quoted()));
  TW_CO_ASSIGN_OR_RETURN(auto rows, co_await pool->fetch_all(std::move(query)), "kv-store-entries");
  entries.reserve(rows.size());
  for (const auto& row : rows) {
    TW_CO_ASSIGN_OR_RETURN(auto key, row.text(0), "kv-store-entries");
    TW_CO_ASSIGN_OR_RETURN(auto text, row.text(1), "kv-store-entries");
    TW_CO_ASSIGN_OR_RETURN(auto value, wire::read_json<nlohmann::json>(text),
                           "kv-store-entries-deserialize");
    entries.emplace_back(std::move(key), std::move(value));
  }
  co_return entries;
}

}  // namespace tw::service::kv_store
