// The localisation's table of the key-value database (named by the configuration's
// `l10n_table_name`), where the translation documents fetched from the content server are kept:
// the back-end and the front-end document, each a JSON object from a locale code to that
// locale's whole FTL text, with the detached signature and the ETag it came with. A `L10nStorage`
// is a handle: copies share the database.
//
//   auto storage = TW_TRY(l10n_storage_new(db, config.store.l10n_table_name));
//   TW_CO_RETURN_IF_ERROR(co_await l10n_storage_init_table(storage), "l10n-store-init-table");
//   auto document = co_await l10n_storage_get_translations(storage, kBackendTranslationsKeys);
//   document->locales.at("de");   // the German FTL text
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::l10n {

inline constexpr char kStoreInitKey[] = "l10n-store-init";
inline constexpr char kTranslationsMissingKey[] = "l10n-store-get-translations-missing";

// The rows of one stored document. `config_name` names the document in the reports of a refresh
// that falls back to the stored copy.
struct TranslationsDocumentKeys {
  std::string_view key;
  std::string_view signature_key;
  std::string_view signature_etag_key;
  std::string_view config_name;
};

inline constexpr TranslationsDocumentKeys kBackendTranslationsKeys{
    "translations_combined_rust", "translations_combined_rust_signature",
    "translations_combined_rust_signature_etag", "translations_combined_rust"};
inline constexpr TranslationsDocumentKeys kFrontendTranslationsKeys{
    "translations_combined_react", "translations_combined_react_signature",
    "translations_combined_react_signature_etag", "translations_combined_react"};

// Locale code (as the document writes it) to that locale's FTL text. Read as a JSON object of
// strings only: a member named twice keeps its last value and any other value refuses the whole
// document. Written compact with the members in byte order, so equal documents store equal text.
struct CombinedTranslations {
  std::unordered_map<std::string, std::string> locales;
  friend bool operator==(const CombinedTranslations&, const CombinedTranslations&) = default;
};

class L10nStorage {
 public:
  explicit L10nStorage(service::kv_store::KvTable table) : table_(std::move(table)) {}
  const service::kv_store::KvTable& table() const { return table_; }

 private:
  service::kv_store::KvTable table_;
};

// Checks the table name; a name the key-value store refuses fails with "l10n-store-init" over its
// error. Touches nothing on disk.
Result<L10nStorage> l10n_storage_new(const service::kv_store::KvDatabase& database,
                                     std::string table_name);

// Creates the table when it does not exist; the store's failure unchanged.
boost::asio::awaitable<Result<void>> l10n_storage_init_table(L10nStorage storage);

// Whether the document's row exists ("kv-store-has" over the store's failure).
boost::asio::awaitable<Result<bool>> l10n_storage_has_translations(L10nStorage storage,
                                                                   TranslationsDocumentKeys keys);
// The stored document: "kv-store-get {key}" when the statement fails, "kv-store-get-deserialize
// key={key}" when the row is not a document, and "l10n-store-get-translations-missing" when there
// is no row.
boost::asio::awaitable<Result<CombinedTranslations>> l10n_storage_get_translations(
    L10nStorage storage, TranslationsDocumentKeys keys);

}  // namespace tw::features::l10n

template <>
struct tw::wire::Codec<tw::features::l10n::CombinedTranslations> {
  static bool read(Node n, Context& c, tw::features::l10n::CombinedTranslations& out);
  static void write(Writer& w, const tw::features::l10n::CombinedTranslations& v);
};
