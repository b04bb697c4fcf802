/*
 * Gives out one key per shared handle: the first call reads it from the credential store or
 * creates and writes it, and later calls answer from memory. Copies of a handle point to one
 * Inner, whose cell holds both the key and the lock that first callers queue on. The cell is
 * filled last, so an early error return leaves it empty.
 */
#include "service/sql/database_encryption_key.h"

#include "service/sql/async_once_cell.h"
#include "utils/random.h"

namespace tw::service::sql {

struct DatabaseEncryptionKey::Inner {
  std::shared_ptr<platform::credentials::CredentialStore> store;
  AsyncOnceCell<std::string> cell;
};

DatabaseEncryptionKey::DatabaseEncryptionKey(
    std::shared_ptr<platform::credentials::CredentialStore> store)
    : inner_(std::make_shared<Inner>()) {
  inner_->store = std::move(store);
}

boost::asio::awaitable<Result<void>> database_encryption_key_delete(DatabaseEncryptionKey holder) {
  co_return co_await holder.inner()->store->secure_store_delete(
      std::string(kDatabaseEncryptionKeyItem));
}

std::string generate_database_encryption_key() {
  return random_alphanumeric(kDatabaseEncryptionKeyLength);
}

bool is_valid_database_encryption_key(std::string_view key) {
  if (key.size() != kDatabaseEncryptionKeyLength) return false;
  for (char c : key) {
    // Ranges are spelled out because std::isalnum depends on the locale and is undefined for
    // negative char values.
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

boost::asio::awaitable<Result<std::string>> database_encryption_key(DatabaseEncryptionKey holder) {
  auto inner = holder.inner();
  if (const auto* key = inner->cell.get()) co_return *key;
  auto turn = co_await inner->cell.lock();
  // A caller that waited for its turn finds the key here; without this second look, each waiting
  // caller would read the store again.
  if (const auto* key = inner->cell.get()) co_return *key;

  const std::string item(kDatabaseEncryptionKeyItem);
  TW_CO_ASSIGN_OR_RETURN(auto stored, co_await inner->store->secure_store_read(item),
                         "database-encryption-key-get-secure-storage");
  std::string key;
  if (stored.has_value()) {
    // Refused rather than used: the error names the rule, never the stored text.
    if (!is_valid_database_encryption_key(*stored)) {
      co_return std::unexpected(Error("database-encryption-key-invalid-stored-value"));
    }
    key = std::move(*stored);
  } else {
    key = generate_database_encryption_key();
    TW_CO_RETURN_IF_ERROR(co_await inner->store->secure_store_write(item, key),
                          "database-encryption-key-set-secure-storage");
  }
  // Set only once the key is stored: databases encrypted with an unsaved key could not be opened
  // in the next run.
  inner->cell.set(key);
  co_return key;
}

}  // namespace tw::service::sql
