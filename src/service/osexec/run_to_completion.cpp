#include "service/osexec/run_to_completion.h"

#include "lib/runtime/ends_within.h"
#include "lib/runtime/run_on.h"
#include "service/osexec/child_process.h"
#include "service/osexec/pipe_reader.h"
#include "utils/channel.h"
#include "utils/utf8.h"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <cerrno>
#include <thread>

namespace tw::service::osexec {
namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;
using namespace asio::experimental::awaitable_operators;

// Kills and reaps the child unless the call saw it end: covers time-outs, cancellation and an
// abandoned coroutine alike.
struct ChildGuard {
  explicit ChildGuard(ChildProcess c) : child(c) {}
  ChildGuard(ChildGuard&& other) noexcept : child(other.child), ended(other.ended) {
    other.child.pidfd = -1;
  }
  ChildGuard& operator=(ChildGuard&&) = delete;
  ~ChildGuard() {
    if (child.pidfd < 0) return;
    if (!ended) (void)kill_group(child);
    // After SIGKILL the reap is quick, but it must not hold a run-time worker even briefly.
    std::thread([c = child]() mutable { reap(c); }).detach();
  }
  ChildProcess child;
  bool ended = false;
};

struct ReadEnded {};

asio::awaitable<Result<>> read_all(PipeReader& pipe, std::string& out, std::size_t cap,
                                   Sender<ReadEnded> done) {
  std::vector<char> buf(64 * 1024);
  bool truncated = false;
  Result<> result;
  for (;;) {
    auto n = co_await pipe.read_some(buf);
    if (!n) {
      result = fail(std::move(n).error());
      break;
    }
    if (*n == 0) break;
    const std::size_t keep = out.size() < cap ? std::min(*n, cap - out.size()) : 0;
    out.append(buf.data(), keep);
    if (keep < *n) truncated = true;
  }
  if (truncated) out.append(kOutputTruncatedMarker);
  { auto finished = std::move(done); }
  co_return result;
}

// The exit, then at most `kDrainAfterExit` for the pipes to close: a descendant that left the
// process group may hold them for ever. After that they are cut and what they hold is kept. Gives
// how the child ended.
asio::awaitable<Result<ExitStatus>> wait_exit(stream_descriptor& pidfd, const ChildProcess& child,
                                              PipeReader& out, PipeReader& err,
                                              Receiver<ReadEnded>& readers) {
  TW_CO_ASSIGN_OR_RETURN(const ExitStatus status, co_await wait_for_end(pidfd, child));
  std::optional<std::optional<ReadEnded>> ended;
  auto race = runtime::ends_within(readers.async_receive(), ended, kDrainAfterExit);
  if (!co_await std::move(race)) {
    out.cut();
    err.cut();
  }
  co_return status;
}

struct Collected {
  std::string out;
  std::string err;
};

asio::awaitable<Result<ExitStatus>> run_all(PipeReader& out, PipeReader& err,
                                            stream_descriptor& pidfd, const ChildProcess& child,
                                            Collected& bytes, std::size_t cap) {
  auto [done_tx, done_rx] = make_channel<ReadEnded>(1);
  auto read_out = read_all(out, bytes.out, cap, done_tx);
  auto read_err = read_all(err, bytes.err, cap, std::move(done_tx));
  auto exited = wait_exit(pidfd, child, out, err, done_rx);
  auto [a, b, c] = co_await (std::move(read_out) && std::move(read_err) && std::move(exited));
  TW_CO_RETURN_IF_ERROR(std::move(a));
  TW_CO_RETURN_IF_ERROR(std::move(b));
  co_return std::move(c);
}

// Runs on a strand of its own: the exit waiter cuts the readers' pipes, so all three must never
// run at the same time.
asio::awaitable<Result<SimpleCommandOutput>> execute_on_strand(std::string program,
                                                               ChildGuard guard,
                                                               ExecuteOptions options) {
  auto executor = co_await asio::this_coro::executor;
  PipeReader out(executor, guard.child.stdout_fd);
  PipeReader err(executor, guard.child.stderr_fd);
  stream_descriptor pidfd(executor, guard.child.pidfd);
  // The guard owns the pidfd's lifetime; the descriptor object only watches it.
  struct Release {
    stream_descriptor& d;
    ~Release() { d.release(); }
  } release_pidfd{pidfd};

  const std::string wait_failed = fmt::format("executor-execute-command-wait-failed {}", program);

  Collected bytes;
  Result<ExitStatus> ran;
  if (options.timeout) {
    std::optional<Result<ExitStatus>> ended;
    auto race =
        runtime::ends_within(run_all(out, err, pidfd, guard.child, bytes, options.max_output_bytes),
                             ended, *options.timeout);
    if (!co_await std::move(race)) {
      co_return fail(Error(fmt::format("process-timed-out timeout_ms={}", options.timeout->count()))
                         .context(wait_failed));
    }
    ran = std::move(*ended);
  } else {
    ran = co_await run_all(out, err, pidfd, guard.child, bytes, options.max_output_bytes);
  }
  TW_CO_ASSIGN_OR_RETURN(const ExitStatus status, std::move(ran), wait_failed);
  guard.ended = true;

  SimpleCommandOutput result;
  // A signal death has no exit code; report it the way a forced termination reads.
  result.code = status.exited ? exit_code_as_signed(static_cast<std::uint32_t>(status.value)) : 1;
  result.stdout = utf8_lossy(bytes.out);
  result.stderr = utf8_lossy(bytes.err);
  result.success = result.code == 0;
  co_return result;
}

}  // namespace

asio::awaitable<Result<SimpleCommandOutput>> executor_execute_command(std::string program,
                                                                      std::vector<std::string> args,
                                                                      ExecuteOptions options) {
  TW_CO_ASSIGN_OR_RETURN(auto child, spawn_child(program, args),
                         fmt::format("executor-execute-command-failed {}", program));
  ChildGuard guard(child);
  // Never above the priority the child inherited: a program started niced keeps its tools so.
  if (options.nice) {
    errno = 0;
    const int inherited = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && *options.nice > inherited) (void)set_group_nice(child, *options.nice);
  }
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto body = execute_on_strand(std::move(program), std::move(guard), options);
  co_return co_await runtime::run_on(strand, std::move(body));
}

}  // namespace tw::service::osexec
