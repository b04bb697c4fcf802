// The operating system's credential store, as the program uses it: named secrets of the user.
//
// An item is a UTF-8 text under a short name ("database-encryption-key"). Reading an item that
// was never written gives std::nullopt, not an error; writing replaces an item of the same name.
// Both calls are asynchronous: a real store may block, so implementations run their work off the
// run-time workers. Secrets never appear in an error text or a log line.
//
//   std::shared_ptr<CredentialStore> store = make_file_credential_store(dir, blocking_executor);
//   auto secret = co_await store->secure_store_read("database-encryption-key");
//   if (secret && !*secret) co_await store->secure_store_write("database-encryption-key", key);
#pragma once

#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform::credentials {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The item's text; std::nullopt when the item does not exist. A secret that is not valid UTF-8
  // is an error.
  virtual boost::asio::awaitable<Result<std::optional<std::string>>> secure_store_read(
      std::string name) = 0;
  // Creates or replaces the item.
  virtual boost::asio::awaitable<Result<void>> secure_store_write(std::string name,
                                                                  std::string secret) = 0;
  // Removes the item; an item that does not exist counts as removed.
  virtual boost::asio::awaitable<Result<void>> secure_store_delete(std::string name) = 0;
};

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace tw::platform::credentials
