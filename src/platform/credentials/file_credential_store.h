// The default credential store on Linux: one file per item in a folder of the user's own.
//
// The folder is created with mode 0700 and each item is a file of mode 0600 holding the secret's
// bytes and nothing else. A write goes to a fresh temporary file beside the item, is flushed to
// disk and renamed over the item, so a reader sees the old secret or the new one, never a part.
// Item names must be plain file names (letters, digits, "-", "_", "." and not starting with "."):
// they are program constants, and the check keeps a bad one from reaching outside the folder.
// The file work runs on the blocking executor given at construction.
//
//   auto store = std::make_shared<FileCredentialStore>(data_dir / "credentials",
//   pool.get_executor()); co_await store->secure_store_write("database-encryption-key", key);
#pragma once

#include "platform/credentials/credential_store.h"

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <memory>
#include <mutex>

namespace tw::platform::credentials {

class FileCredentialStore final : public CredentialStore {
 public:
  FileCredentialStore(std::filesystem::path directory, boost::asio::any_io_executor blocking);

  boost::asio::awaitable<Result<std::optional<std::string>>> secure_store_read(
      std::string name) override;
  boost::asio::awaitable<Result<void>> secure_store_write(std::string name,
                                                          std::string secret) override;
  boost::asio::awaitable<Result<void>> secure_store_delete(std::string name) override;

  // The synchronous bodies, for callers already on a blocking thread.
  Result<std::optional<std::string>> read_blocking(const std::string& name) const;
  Result<void> write_blocking(const std::string& name, const std::string& secret) const;
  Result<void> delete_blocking(const std::string& name) const;

  const std::filesystem::path& directory() const { return directory_; }

 private:
  // Once per store: the first call of a run clears what a stopped process left.
  void remove_stale_temporaries() const;

  std::filesystem::path directory_;
  boost::asio::any_io_executor blocking_;
  std::shared_ptr<std::once_flag> swept_;
};

}  // namespace tw::platform::credentials
