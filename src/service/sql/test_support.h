// Helpers for the storage tests: a private temporary folder and running a coroutine to its end.
//
//   TempDir dir("kv");
//   boost::asio::thread_pool pool(2);
//   auto r = tw::runtime::block_on(pool, pool_ptr->execute(Query("SELECT 1")));
//   auto later = start_on(pool, pool_ptr->close());   // later.get() waits for it
#pragma once

#include "lib/runtime/block_on.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <future>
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

// Starts `task` on `pool` and returns at once, for tests that keep several calls in flight; the
// future's get() waits for the task's end.
template <class T>
std::future<T> start_on(boost::asio::thread_pool& pool, boost::asio::awaitable<T> task) {
  return std::async(std::launch::async, [&pool, task = std::move(task)]() mutable {
    return tw::runtime::block_on(pool.get_executor(), std::move(task));
  });
}

}  // namespace tw::service::sql::testing
