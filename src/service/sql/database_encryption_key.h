// The key of both encrypted databases, fetched from the credential store or created once per run.
//
// `DatabaseEncryptionKey` is a shared handle: copies see one once-per-run cell. The first call of
// `database_encryption_key` reads the item "database-encryption-key"; when it is absent, a new key
// of 64 random letters and digits is written there. Concurrent first callers wait for one
// initialisation; a failure leaves the cell empty so that the next call tries again. A stored
// value that is not 64 letters and digits is refused (an empty one would make SQLCipher open the
// file unencrypted), and the key never appears in an error text or a log.
//
//   DatabaseEncryptionKey holder(credential_store);
//   Result<std::string> key = co_await database_encryption_key(holder);
#pragma once

#include "platform/credentials/credential_store.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace tw::service::sql {

inline constexpr std::string_view kDatabaseEncryptionKeyItem = "database-encryption-key";
inline constexpr std::size_t kDatabaseEncryptionKeyLength = 64;

class DatabaseEncryptionKey {
 public:
  explicit DatabaseEncryptionKey(std::shared_ptr<platform::credentials::CredentialStore> store);

  struct Inner;
  const std::shared_ptr<Inner>& inner() const { return inner_; }

 private:
  std::shared_ptr<Inner> inner_;
};

// The key text, valid until the process ends.
boost::asio::awaitable<Result<std::string>> database_encryption_key(DatabaseEncryptionKey holder);

// Removes the key's item from the credential store (an absent item counts as removed); the key
// this process already read stays in use until it ends.
boost::asio::awaitable<Result<void>> database_encryption_key_delete(DatabaseEncryptionKey holder);

// A new key: 64 characters drawn uniformly from A-Z a-z 0-9 by the OS-seeded generator.
std::string generate_database_encryption_key();
// True for exactly 64 ASCII letters and digits.
bool is_valid_database_encryption_key(std::string_view key);

}  // namespace tw::service::sql
