#include "service/kv_store/kv_table.h"

#include <fmt/format.h>

namespace tw::service::kv_store {

namespace asio = boost::asio;
using sql::Query;

namespace {

bool is_valid_table_name(std::string_view name) {
  if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// `count` copies of `mark`, comma-separated: the bound values of an IN list.
std::string marks_of(std::size_t count, std::string_view mark) {
  std::string marks;
  for (std::size_t i = 0; i < count; ++i)
    marks += fmt::format("{}{}", i == 0 ? "" : ", ", mark);
  return marks;
}

// A key asked for twice gets its text twice.
void place_text(const std::vector<std::string>& keys, const std::string& key,
                const std::string& text, std::vector<std::optional<std::string>>& texts) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) texts[i] = text;
  }
}

}  // namespace

Result<KvTable> kv_store_table_new(const KvDatabase& database, std::string name) {
  if (!is_valid_table_name(name)) return fail(fmt::format("kv-store-invalid-table-name {}", name));
  return KvTable(std::move(name), database);
}

asio::awaitable<Result<void>> kv_store_create_table(KvTable table) {
  Query query(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)",
      table.quoted()));
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_pool_init(table.database()));
  TW_CO_RETURN_IF_ERROR(co_await pool->execute(std::move(query)),
                        fmt::format("kv-store-create-table name={}", table.name()));
  co_return Result<void>();
}

asio::awaitable<Result<std::optional<std::string>>> kv_store_get_text(KvTable table,
                                                                      std::string key) {
  Query query(fmt::format("SELECT value FROM {} WHERE key = ?", table.quoted()));
  query.bind(key);
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_pool_init(table.database()));
  TW_CO_ASSIGN_OR_RETURN(auto row, co_await pool->fetch_optional(std::move(query)),
                         "kv-store-get " + key);
  if (!row.has_value()) co_return std::optional<std::string>();
  TW_CO_ASSIGN_OR_RETURN(auto text, row->text(0), "kv-store-get " + key);
  co_return std::optional<std::string>(std::move(text));
}

asio::awaitable<Result<std::vector<std::optional<std::string>>>> kv_store_get_texts(
    KvTable table, std::vector<std::string> keys) {
  std::vector<std::optional<std::string>> texts(keys.size());
  if (keys.empty()) co_return texts;
  Query query(fmt::format("SELECT key, value FROM {} WHERE key IN ({})", table.quoted(),
                          marks_of(keys.size(), "?")));
  for (const std::string& key : keys)
    query.bind(key);
  const std::string context = "kv-store-get " + keys.front();
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_pool_init(table.database()));
  TW_CO_ASSIGN_OR_RETURN(auto rows, co_await pool->fetch_all(std::move(query)), context);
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
  // Nested CASEs, since SQLite does not promise to skip the rest of an AND: a stored text that
  // is no JSON names nothing rather than failing the statement.
  std::string statement = fmt::format(
      "WITH kv_named_by(name) AS (SELECT CASE WHEN json_valid(value) THEN CASE WHEN "
      "json_type(value) = 'text' THEN json_extract(value, '$') END END FROM {0} WHERE key = ?) "
      "SELECT 0, NULL, name FROM kv_named_by",
      table.quoted());
  if (!keys.empty()) {
    statement += fmt::format(" UNION ALL SELECT 1, key, value FROM {} WHERE key IN ({})",
                             table.quoted(), marks_of(keys.size(), "?"));
  }
  if (!suffixes.empty()) {
    statement += fmt::format(
        " UNION ALL SELECT 2, {0}.key, {0}.value FROM {0}, kv_named_by WHERE {0}.key IN ({1})",
        table.quoted(), marks_of(suffixes.size(), "? || kv_named_by.name || ?"));
  }
  Query query(std::move(statement));
  query.bind(named_by);
  for (const std::string& key : keys)
    query.bind(key);
  for (const std::string& suffix : suffixes)
    query.bind(prefix).bind(suffix);
  const std::string context = "kv-store-get " + (keys.empty() ? named_by : keys.front());
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_pool_init(table.database()));
  TW_CO_ASSIGN_OR_RETURN(auto rows, co_await pool->fetch_all(std::move(query)), context);
  KvNamedTexts out{std::vector<std::optional<std::string>>(keys.size()), std::nullopt,
                   std::vector<std::optional<std::string>>(suffixes.size())};
  for (const auto& row : rows) {
    TW_CO_ASSIGN_OR_RETURN(const auto part, row.integer(0), context);
    if (part == 0) {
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
    if (!out.name) continue;
    for (std::size_t i = 0; i < suffixes.size(); ++i) {
      if (prefix + *out.name + suffixes[i] == key) out.named[i] = text;
    }
  }
  co_return out;
}

asio::awaitable<Result<void>> kv_store_set_text(KvTable table, std::string key, std::string text) {
  Query query(fmt::format(
      "INSERT INTO {} (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value",
      table.quoted()));
  query.bind(std::move(key)).bind(std::move(text));
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_pool_init(table.database()));
  TW_CO_RETURN_IF_ERROR(co_await pool->execute(std::move(query)), "kv-store-set");
  co_return Result<void>();
}

asio::awaitable<Result<bool>> kv_store_has(KvTable table, std::string key) {
  Query query(fmt::format("SELECT EXISTS(SELECT 1 FROM {} WHERE key = ?)", table.quoted()));
  query.bind(std::move(key));
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_pool_init(table.database()));
  TW_CO_ASSIGN_OR_RETURN(auto row, co_await pool->fetch_one(std::move(query)), "kv-store-has");
  TW_CO_ASSIGN_OR_RETURN(bool found, row.boolean(0), "kv-store-has");
  co_return found;
}

asio::awaitable<Result<void>> kv_store_delete(KvTable table, std::string key) {
  Query query(fmt::format("DELETE FROM {} WHERE key = ?", table.quoted()));
  query.bind(std::move(key));
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_pool_init(table.database()));
  TW_CO_RETURN_IF_ERROR(co_await pool->execute(std::move(query)), "kv-store-delete");
  co_return Result<void>();
}

asio::awaitable<Result<std::vector<nlohmann::json>>> kv_store_values(KvTable table) {
  Query query(fmt::format("SELECT value FROM {}", table.quoted()));
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_pool_init(table.database()));
  TW_CO_ASSIGN_OR_RETURN(auto rows, co_await pool->fetch_all(std::move(query)), "kv-store-values");
  std::vector<nlohmann::json> values;
  values.reserve(rows.size());
  for (const auto& row : rows) {
    TW_CO_ASSIGN_OR_RETURN(auto text, row.text(0), "kv-store-values");
    TW_CO_ASSIGN_OR_RETURN(auto value, wire::read_json<nlohmann::json>(text),
                           "kv-store-values-deserialize");
    values.push_back(std::move(value));
  }
  co_return values;
}

asio::awaitable<Result<std::vector<std::pair<std::string, nlohmann::json>>>> kv_store_entries(
    KvTable table) {
  Query query(fmt::format("SELECT key, value FROM {}", table.quoted()));
  TW_CO_ASSIGN_OR_RETURN(auto pool, co_await kv_store_pool_init(table.database()));
  TW_CO_ASSIGN_OR_RETURN(auto rows, co_await pool->fetch_all(std::move(query)), "kv-store-entries");
  std::vector<std::pair<std::string, nlohmann::json>> entries;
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
