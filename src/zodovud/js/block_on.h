// block_on: runs one coroutine to its end on a private io_context, for plain threads that call
// the coroutine API of the JavaScript host.
//
//   auto instance = tw::zodovud::js::block_on(js_runtime_new(...));
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace tw::zodovud::js {

template <class T>
T block_on(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    if (e) {
      error = e;
    } else {
      result.emplace(std::move(value));
    }
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

inline void block_on(boost::asio::awaitable<void> work) {
  boost::asio::io_context io;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
}

}  // namespace tw::zodovud::js
