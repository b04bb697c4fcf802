/*
 * Keeps the downloaded translation documents in a key-value table and defines their JSON form. The
 * asynchronous functions take the storage handle and the keys by value, so a suspended call does
 * not depend on the caller's variables. Reading a row goes through the codec at the end, which
 * also fixes the text that is written.
 */
#include "features/l10n/storage.h"

#include <algorithm>
#include <vector>

namespace tw::features::l10n {

namespace kv = service::kv_store;
namespace asio = boost::asio;

Result<L10nStorage> l10n_storage_new(const kv::KvDatabase& database, std::string table_name) {
  auto table = context(kv::kv_store_table_new(database, std::move(table_name)), kStoreInitKey);
  if (!table) return fail(std::move(table).error());
  return L10nStorage(std::move(*table));
}

asio::awaitable<Result<void>> l10n_storage_init_table(L10nStorage storage) {
  co_return co_await kv::kv_store_create_table(storage.table());
}

asio::awaitable<Result<bool>> l10n_storage_has_translations(L10nStorage storage,
                                                            TranslationsDocumentKeys keys) {
  co_return co_await kv::kv_store_has(storage.table(), std::string(keys.key));
}

asio::awaitable<Result<CombinedTranslations>> l10n_storage_get_translations(
    L10nStorage storage, TranslationsDocumentKeys keys) {
  TW_CO_ASSIGN_OR_RETURN(auto stored, co_await kv::kv_store_get<CombinedTranslations>(
                                          storage.table(), std::string(keys.key)));
  // An absent row is an error here; has_translations answers the same question with false.
  if (!stored) co_return fail(kTranslationsMissingKey);
  co_return std::move(*stored);
}

}  // namespace tw::features::l10n

namespace tw::wire {

bool Codec<features::l10n::CombinedTranslations>::read(Node n, Context& c,
                                                       features::l10n::CombinedTranslations& out) {
  if (n.kind() != Kind::object) return fail_invalid_type(c, n, "a map");
  // Drops what out held before. After a failed read it may hold the members read so far, so use it
  // only on success.
  out.locales.clear();
  return n.for_each_member([&](std::string_view key, Node value) {
    std::string text;
    if (!Codec<std::string>::read(value, c, text)) return note_member(c, value, key);
    // Overwrites, so that of two members with the same name the last one counts.
    out.locales.insert_or_assign(std::string(key), std::move(text));
    return true;
  });
}

void Codec<features::l10n::CombinedTranslations>::write(
    Writer& w, const features::l10n::CombinedTranslations& v) {
  // Sorts pointers rather than copies of the long texts; they stay valid because v is not changed.
  std::vector<const std::pair<const std::string, std::string>*> members;
  members.reserve(v.locales.size());
  for (const auto& member : v.locales)
    members.push_back(&member);
  // The map's own order is unspecified. Sorted, de comes before pl however the two were inserted.
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
  w.begin_object();
  for (const auto* member : members) {
    w.key(member->first);
    w.string(member->second);
  }
  w.end_object();
}

}  // namespace tw::wire
