/*
 * Serves credential calls from a map, with a separate failure switch for reads, writes and
 * deletes. Each coroutine first posts itself to its executor and only then locks the one mutex
 * that guards items, counters and switches. A switch therefore takes effect if it is set before
 * the call gets the lock, even when the call was started earlier.
 */
#include "platform/credentials/memory_credential_store.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tw::platform::credentials {

namespace asio = boost::asio;

asio::awaitable<Result<std::optional<std::string>>> MemoryCredentialStore::secure_store_read(
    std::string name) {
  // The lock comes after this suspension on purpose: a coroutine may resume on another thread, and
  // a std::mutex must be unlocked by the thread that locked it.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so refused reads are included; writes do the same, and
  // deletes are not counted.
  ++reads_;
  if (read_failure_) co_return fail(*read_failure_);
  const auto it = items_.find(name);
  if (it == items_.end()) co_return std::optional<std::string>();
  // Checked on reading, because put and secure_store_write store the bytes as given.
  if (!is_valid_utf8(it->second)) co_return fail("credential-store-invalid-utf8 name=" + name);
  co_return std::optional<std::string>(it->second);
}

asio::awaitable<Result<void>> MemoryCredentialStore::secure_store_write(std::string name,
                                                                        std::string secret) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  std::lock_guard lock(mutex_);
  ++writes_;
  if (write_failure_) co_return fail(*write_failure_);
  items_[name] = std::move(secret);
  co_return Result<void>();
}

asio::awaitable<Result<void>> MemoryCredentialStore::secure_store_delete(std::string name) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  std::lock_guard lock(mutex_);
  if (delete_failure_) co_return fail(*delete_failure_);
  items_.erase(name);
  co_return Result<void>();
}

void MemoryCredentialStore::fail_deletes(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  delete_failure_ = std::move(message);
}

void MemoryCredentialStore::fail_reads(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(message);
}

void MemoryCredentialStore::fail_writes(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(message);
}

// Goes past the write counter and the write failure, so items can be planted while writes are set
// to fail.
void MemoryCredentialStore::put(const std::string& name, std::string secret) {
  std::lock_guard lock(mutex_);
  items_[name] = std::move(secret);
}

std::optional<std::string> MemoryCredentialStore::get(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = items_.find(name);
  if (it == items_.end()) return std::nullopt;
  // Returns a copy, since a reference into the map would be used after the lock is gone.
  return it->second;
}

std::size_t MemoryCredentialStore::read_count() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::size_t MemoryCredentialStore::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace tw::platform::credentials
