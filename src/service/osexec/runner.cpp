#include "service/osexec/runner.h"

#include "lib/runtime/spawn_reported.h"
#include "service/osexec/child_process.h"
#include "service/osexec/line_splitter.h"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace tw::service::osexec {
namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;
using namespace asio::experimental::awaitable_operators;

struct ReaderDone {};

// Everything of one started process. The three tasks run on one strand, so the descriptors are
// only ever touched from one thread at a time.
struct Process {
  explicit Process(asio::strand<asio::any_io_executor> s, ChildProcess c)
      : strand(std::move(s)),
        child(c),
        out(strand, c.stdout_fd),
        err(strand, c.stderr_fd),
        exit_fd(strand, c.pidfd) {}

  asio::strand<asio::any_io_executor> strand;
  ChildProcess child;
  stream_descriptor out;
  stream_descriptor err;
  stream_descriptor exit_fd;  // the pidfd, readable once the child has exited
};

ReadSome descriptor_reader(stream_descriptor& d) {
  return [&d](std::span<char> buf) -> asio::awaitable<Result<std::size_t>> {
    boost::system::error_code ec;
    const std::size_t n = co_await d.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return 0;
    if (ec) co_return fail(ec.message());
    co_return n;
  };
}

asio::awaitable<void> read_stream(std::shared_ptr<Process> p, bool is_stdout,
                                  Sender<ExecutorOutput> tx, Sender<ReaderDone> done) {
  stream_descriptor& d = is_stdout ? p->out : p->err;
  LineSplitter lines(descriptor_reader(d));
  bool delivering = true;
  for (;;) {
    NextLine next = co_await lines.next_line();
    if (next.status != LineStatus::kLine) break;
    if (!delivering) continue;
    ExecutorOutput item = is_stdout ? ExecutorOutput(ExecutorStdout{std::move(next.line)})
                                    : ExecutorOutput(ExecutorStderr{std::move(next.line)});
    // Once the receiver is gone the stream is still drained: closing the pipe would kill the
    // tool with SIGPIPE at its next write, and leaving it unread would stall it.
    if (!co_await tx.async_send(std::move(item))) delivering = false;
  }
  boost::system::error_code ignored;
  d.close(ignored);
  (void)done;
}

asio::awaitable<Result<>> wait_readable(stream_descriptor& d) {
  boost::system::error_code ec;
  co_await d.async_wait(stream_descriptor::wait_read,
                        asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(ec.message());
  co_return Result<>{};
}

asio::awaitable<void> wait_for_exit(std::shared_ptr<Process> p, Receiver<KillRequest> kill_rx,
                                    Receiver<ReaderDone> readers, Sender<ExecutorOutput> tx) {
  bool killed = false;
  std::optional<Error> failure;

  auto first = co_await (wait_readable(p->exit_fd) || kill_rx.async_receive());
  if (first.index() == 0) {
    if (auto& r = std::get<0>(first); !r) failure = r.error();
  } else {
    // A request, or every kill sender released: both end the process.
    killed = true;
    if (auto r = kill_group(p->child); !r) {
      failure = r.error();
    } else if (auto w = co_await wait_readable(p->exit_fd); !w) {
      failure = w.error();
    }
  }

  ExitOutput output = ExitCode{0};
  if (!failure) {
    if (auto status = peek_exit_status(p->child); !status) {
      failure = status.error();
    } else if (status->exited) {
      output = ExitCode{exit_code_as_signed(static_cast<std::uint32_t>(status->value))};
    } else if (killed) {
      output = ExitCode{1};  // the forced termination's code
    } else {
      output = ExitSignal{status->value};
    }
  }

  if (failure) {
    boost::system::error_code ignored;
    p->out.cancel(ignored);
    p->err.cancel(ignored);
    output = ExitError{failure->message()};
    killed = false;
  } else {
    // Draining: lines still come. A tool the process started may hold the pipes; an explicit
    // kill request now ends the whole group so that draining cannot last for ever, but the exit
    // already known is what gets reported.
    bool listening = !killed;
    for (;;) {
      if (!listening) {
        co_await readers.async_receive();
        break;
      }
      auto next = co_await (readers.async_receive() || kill_rx.async_receive());
      if (next.index() == 0) break;
      listening = false;
      if (std::get<1>(next).has_value()) (void)kill_group(p->child);
    }
  }

  // Leave the reactor before the pidfd is closed by the reap.
  p->child.pidfd = p->exit_fd.release();
  reap(p->child);
  co_await tx.async_send(ExecutorExit{std::move(output), killed});
}

}  // namespace

Result<StartedCommand> executor_start_command(const asio::any_io_executor& executor,
                                              std::string program, std::vector<std::string> args) {
  auto child = spawn_child(program, args);
  if (!child) {
    return fail(std::move(child.error())
                    .context(fmt::format("executor-start-command-failed: {}", program)));
  }
  auto p = std::make_shared<Process>(asio::make_strand(executor), *child);

  auto [out_tx, out_rx] = make_channel<ExecutorOutput>(1);
  auto [kill_tx, kill_rx] = make_channel<KillRequest>(1);
  auto [done_tx, done_rx] = make_channel<ReaderDone>(1);

  runtime::spawn_reported(p->strand, read_stream(p, true, out_tx, done_tx),
                          "executor-read-stdout-task-failed");
  runtime::spawn_reported(p->strand, read_stream(p, false, out_tx, done_tx),
                          "executor-read-stderr-task-failed");
  { auto starter_done = std::move(done_tx); }
  runtime::spawn_reported(
      p->strand, wait_for_exit(p, std::move(kill_rx), std::move(done_rx), std::move(out_tx)),
      "executor-wait-for-exit-task-failed");
  return StartedCommand{std::move(kill_tx), std::move(out_rx)};
}

asio::awaitable<void> process_send_kill(KillRequestSender sender) {
  co_await sender.async_send(KillRequest{});
}

}  // namespace tw::service::osexec
