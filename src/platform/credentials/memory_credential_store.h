// An in-memory credential store for tests, which can be told to fail.
//
// It keeps items in a map, counts reads and writes, and fails the next reads or writes on demand
// with a given error text. Each call first yields to its executor once, so concurrent callers
// really interleave as they would against a slow store.
//
//   auto store = std::make_shared<MemoryCredentialStore>();
//   store->fail_reads("keyring locked");
//   auto r = co_await store->secure_store_read("x");   // error "keyring locked"
#pragma once

#include "platform/credentials/credential_store.h"

#include <cstddef>
#include <map>
#include <mutex>

namespace tw::platform::credentials {

class MemoryCredentialStore final : public CredentialStore {
 public:
  boost::asio::awaitable<Result<std::optional<std::string>>> secure_store_read(
      std::string name) override;
  boost::asio::awaitable<Result<void>> secure_store_write(std::string name,
                                                          std::string secret) override;
  boost::asio::awaitable<Result<void>> secure_store_delete(std::string name) override;

  // Every later read (write, delete) fails with `message` until cleared with std::nullopt.
  void fail_reads(std::optional<std::string> message);
  void fail_writes(std::optional<std::string> message);
  void fail_deletes(std::optional<std::string> message);

  void put(const std::string& name, std::string secret);
  std::optional<std::string> get(const std::string& name) const;
  std::size_t read_count() const;
  std::size_t write_count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
  std::optional<std::string> delete_failure_;
  std::size_t reads_ = 0;
  std::size_t writes_ = 0;
};

}  // namespace tw::platform::credentials
