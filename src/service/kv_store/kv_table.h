// One feature's table in the key-value database: text keys, JSON text values.
//
// A `KvTable` is made from a checked table name (a lower-case letter, then lower-case letters,
// digits or "_"); the name reaches SQL only as a double-quoted identifier and keys and values only
// as bound parameters. Every operation first awaits the shared pool (as `kv_store_open` opens it)
// and returns its error unchanged. A write runs one statement; a read of keys and a listing are
// answered from the table's rows kept in memory, loaded by the table's first read (kv_mirror.h),
// or by one statement when the table is not kept. `kv_store_get` and `kv_store_set` read
// and write a value of the caller's type through the strict wire kit; `kv_store_values` and
// `kv_store_entries` return the parsed JSON values for callers to convert.
//
//   TW_CO_ASSIGN_OR_RETURN(auto table, kv_store_table_new(db, "user_settings"));
//   TW_CO_RETURN_IF_ERROR(co_await kv_store_create_table(table));
//   TW_CO_RETURN_IF_ERROR(co_await kv_store_set<std::uint64_t>(table, "output_file_counter", 3));
//   auto n = co_await kv_store_get<std::uint64_t>(table, "output_file_counter");  // 3

#pragma once

#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_mirror.h"
#include "utils/wire/wire.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::service::kv_store {

class KvTable {
 public:
  const std::string& name() const { return name_; }
  // The name in double quotes: the only form in which it enters a statement.
  const std::string& quoted() const { return quoted_; }
  const KvDatabase& database() const { return database_; }

 private:
  KvTable(std::string name, KvDatabase database)
      : name_(std::move(name)), quoted_("\"" + name_ + "\""), database_(std::move(database)) {}
  friend Result<KvTable> kv_store_table_new(const KvDatabase& database, std::string name);

  std::string name_;
  std::string quoted_;
  KvDatabase database_;
};

// Checks the name; touches nothing on disk.
Result<KvTable> kv_store_table_new(const KvDatabase& database, std::string name);

boost::asio::awaitable<Result<void>> kv_store_create_table(KvTable table);
boost::asio::awaitable<Result<bool>> kv_store_has(KvTable table, std::string key);
boost::asio::awaitable<Result<void>> kv_store_delete(KvTable table, std::string key);

// The stored text of a key, absent when no row holds it ("kv-store-get {key}" on failure).
boost::asio::awaitable<Result<std::optional<std::string>>> kv_store_get_text(KvTable table,
                                                                             std::string key);
// The stored texts of several keys in one statement, in the keys' order, each absent when no
// row holds it ("kv-store-get {first key}" on failure): readers of a few rows together cross to
// the database once instead of once a row.
boost::asio::awaitable<Result<std::vector<std::optional<std::string>>>> kv_store_get_texts(
    KvTable table, std::vector<std::string> keys);
// The texts of `keys` and, in the same statement, of the keys named by the JSON string stored
// under `named_by`: `prefix + name + suffix` for each suffix, in their order ("kv-store-get
// {first key}" on failure). `name` is the string as the database read it, none when the stored
// text is absent or no JSON string: a caller that reads the text itself and finds another name
// must not take `named` for its keys. A reader whose keys depend on a stored id crosses to the
// database once instead of twice.
struct KvNamedTexts {
  std::vector<std::optional<std::string>> texts;
  std::optional<std::string> name;
  std::vector<std::optional<std::string>> named;
};
boost::asio::awaitable<Result<KvNamedTexts>> kv_store_get_texts_and_named(
    KvTable table, std::vector<std::string> keys, std::string named_by, std::string prefix,
    std::vector<std::string> suffixes);
// Upserts the text as it is ("kv-store-set" on failure).
boost::asio::awaitable<Result<void>> kv_store_set_text(KvTable table, std::string key,
                                                       std::string text);

// Every value parsed as a free JSON value, in the table's row order (a new key's row comes last,
// a key that is set again keeps its place); the first text that is not JSON fails the whole call
// ("kv-store-values-deserialize").
boost::asio::awaitable<Result<std::vector<nlohmann::json>>> kv_store_values(KvTable table);
// The same with each row's key ("kv-store-entries", "kv-store-entries-deserialize").
boost::asio::awaitable<Result<std::vector<std::pair<std::string, nlohmann::json>>>>
kv_store_entries(KvTable table);

// The rows this process keeps of the table (kv_mirror.h): a copy that no write changes, each
// write of this process making the next one. A reader that keeps what it made of a copy may use it
// for as long as the table's copy is the same one, whichever writer changes the rows. None when
// the table is not kept, and its readers then read the database.
using KvKeptRows = std::shared_ptr<const KvMirror::Table>;
boost::asio::awaitable<Result<KvKeptRows>> kv_store_kept_rows(KvTable table);
// The kept rows' entries as `kv_store_entries` gives them.
Result<std::vector<std::pair<std::string, nlohmann::json>>> kv_store_kept_entries(
    const KvMirror::Table& kept);

// A stored text read as `kv_store_get` reads it: none stays none; one that does not read as T is
// "kv-store-get-deserialize key={key}".
template <class T>
Result<std::optional<T>> kv_store_read_text(const std::optional<std::string>& stored,
                                            std::string_view key) {
  if (!stored.has_value()) return std::optional<T>();
  auto value = wire::read_json<T>(*stored);
  if (!value) {
    return std::unexpected(
        std::move(value).error().context("kv-store-get-deserialize key=" + std::string(key)));
  }
  return std::optional<T>(std::move(*value));
}

namespace kv_internal {

template <class T>
boost::asio::awaitable<Result<std::optional<T>>> finish_get(
    boost::asio::awaitable<Result<std::optional<std::string>>> stored_text, std::string key) {
  TW_CO_ASSIGN_OR_RETURN(auto stored, co_await std::move(stored_text));
  co_return kv_store_read_text<T>(stored, key);
}

}  // namespace kv_internal

// Absent when no row holds the key; a stored text that does not read as T is
// "kv-store-get-deserialize key={key}". Never substitutes a default.
template <class T>
boost::asio::awaitable<Result<std::optional<T>>> kv_store_get(KvTable table, std::string key) {
  auto text = kv_store_get_text(std::move(table), key);
  return kv_internal::finish_get<T>(std::move(text), std::move(key));
}

// Writes the value's compact JSON text and upserts it. The kit's writers cannot fail (invalid
// UTF-8 is replaced), so there is no serialisation error to report.
template <class T>
boost::asio::awaitable<Result<void>> kv_store_set(KvTable table, std::string key, const T& value) {
  std::string text;
  text.reserve(128);
  wire::write_json(text, value);
  return kv_store_set_text(std::move(table), std::move(key), std::move(text));
}

}  // namespace tw::service::kv_store
