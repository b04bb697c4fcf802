#include "service/osexec/run_to_completion.h"

#include "service/osexec/child_process.h"
#include "utils/utf8.h"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

namespace tw::service::osexec {
namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;
using namespace asio::experimental::awaitable_operators;

// Kills and reaps the child unless the call saw it end: covers time-outs, cancellation and an
// abandoned coroutine alike.
struct ChildGuard {
  ChildProcess child;
  bool ended = false;
  ~ChildGuard() {
    if (child.pidfd < 0) return;
    if (!ended) (void)kill_group(child);
    // After SIGKILL the reap is quick, but it must not hold a run-time worker even briefly.
    std::thread([c = child]() mutable { reap(c); }).detach();
  }
};

asio::awaitable<Result<>> read_all(stream_descriptor& d, std::string& out, std::size_t cap) {
  char buf[8192];
  bool truncated = false;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await d.async_read_some(asio::buffer(buf),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) break;
    if (ec) co_return fail(ec.message());
    const std::size_t keep = out.size() < cap ? std::min(n, cap - out.size()) : 0;
    out.append(buf, keep);
    if (keep < n) truncated = true;
  }
  if (truncated) out.append(kOutputTruncatedMarker);
  co_return Result<>{};
}

asio::awaitable<Result<>> wait_exit(stream_descriptor& pidfd) {
  boost::system::error_code ec;
  co_await pidfd.async_wait(stream_descriptor::wait_read,
                            asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(ec.message());
  co_return Result<>{};
}

asio::awaitable<Result<>> run_all(stream_descriptor& out, stream_descriptor& err,
                                  stream_descriptor& pidfd, std::string& out_bytes,
                                  std::string& err_bytes, std::size_t cap) {
  auto [a, b, c] =
      co_await (read_all(out, out_bytes, cap) && read_all(err, err_bytes, cap) && wait_exit(pidfd));
  TW_CO_RETURN_IF_ERROR(std::move(a));
  TW_CO_RETURN_IF_ERROR(std::move(b));
  TW_CO_RETURN_IF_ERROR(std::move(c));
  co_return Result<>{};
}

}  // namespace

asio::awaitable<Result<SimpleCommandOutput>> executor_execute_command(std::string program,
                                                                      std::vector<std::string> args,
                                                                      ExecuteOptions options) {
  TW_CO_ASSIGN_OR_RETURN(auto child, spawn_child(program, args),
                         fmt::format("executor-execute-command-failed {}", program));
  auto executor = co_await asio::this_coro::executor;
  ChildGuard guard{child};
  stream_descriptor out(executor, child.stdout_fd);
  stream_descriptor err(executor, child.stderr_fd);
  stream_descriptor pidfd(executor, child.pidfd);
  // The guard owns the pidfd's lifetime; the descriptor object only watches it.
  struct Release {
    stream_descriptor& d;
    ~Release() { d.release(); }
  } release_pidfd{pidfd};

  const std::string wait_failed = fmt::format("executor-execute-command-wait-failed {}", program);

  std::string out_bytes, err_bytes;
  Result<> ran;
  if (options.timeout) {
    asio::steady_timer timer(executor, *options.timeout);
    auto first =
        co_await (run_all(out, err, pidfd, out_bytes, err_bytes, options.max_output_bytes) ||
                  timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) {
      co_return fail(Error(fmt::format("process-timed-out timeout_ms={}", options.timeout->count()))
                         .context(wait_failed));
    }
    ran = std::move(std::get<0>(first));
  } else {
    ran = co_await run_all(out, err, pidfd, out_bytes, err_bytes, options.max_output_bytes);
  }
  TW_CO_RETURN_IF_ERROR(std::move(ran), wait_failed);

  TW_CO_ASSIGN_OR_RETURN(auto status, peek_exit_status(guard.child), wait_failed);
  guard.ended = true;

  SimpleCommandOutput result;
  // A signal death has no exit code; report it the way a forced termination reads.
  result.code = status.exited ? exit_code_as_signed(static_cast<std::uint32_t>(status.value)) : 1;
  result.stdout = utf8_lossy(out_bytes);
  result.stderr = utf8_lossy(err_bytes);
  result.success = result.code == 0;
  co_return result;
}

}  // namespace tw::service::osexec
