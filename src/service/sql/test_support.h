// Helpers for the storage tests: a private temporary folder, a plain connection for tests of
// statements, and keeping several coroutines in flight.
//
//   TempDir dir("kv");
//   TestConnection db("traces");   // no key, a new file; db->execute_batch("CREATE TABLE ...")
//   boost::asio::thread_pool pool(2);
//   auto r = tw::runtime::block_on(pool, pool_ptr->execute(Query("SELECT 1")));
//   auto later = start_on(pool, pool_ptr->close());   // later.get() waits for it
#pragma once

#include "lib/runtime/block_on.h"
#include "service/sql/connection.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace tw::service::sql::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tw-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A connection without a key on a new file in a folder of its own. A failed open throws: no test
// can go on without its database.
class TestConnection {
 public:
  explicit TestConnection(const std::string& tag) : dir_(tag) {
    ConnectOptions options;
    options.path = (dir_.path() / "test.db").string();
    options.create_if_missing = true;
    options.log_statements = false;
    auto opened = Connection::open(options);
    if (!opened) throw std::runtime_error(opened.error().full_text());
    connection_ = std::move(*opened);
  }
  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }

 private:
  TempDir dir_;
  std::unique_ptr<Connection> connection_;
};

// Starts `task` on `pool` and returns at once, for tests that keep several calls in flight; the
// future's get() waits for the task's end.
template <class T>
std::future<T> start_on(boost::asio::thread_pool& pool, boost::asio::awaitable<T> task) {
  return std::async(std::launch::async, [&pool, task = std::move(task)]() mutable {
    return tw::runtime::block_on(pool.get_executor(), std::move(task));
  });
}

}  // namespace tw::service::sql::testing
