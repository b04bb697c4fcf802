#include "service/osexec/runner.h"

#include "lib/runtime/spawn_reported.h"
#include "service/osexec/child_process.h"
#include "service/osexec/line_splitter.h"
#include "service/osexec/pipe_reader.h"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace tw::service::osexec {
namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;
using namespace asio::experimental::awaitable_operators;

struct ReaderDone {};

// At most this many lines go over in one step. A batch never waits for more output: it holds
// what the last read completed.
constexpr std::size_t kBatchLines = 1024;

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
  PipeReader out;
  PipeReader err;
  stream_descriptor exit_fd;  // the pidfd, readable once the child has exited
};

// Lines as items, each owning its text: one copy per line, straight from the read block.
class ItemBatch {
 public:
  using Item = ExecutorOutput;
  explicit ItemBatch(bool is_stdout) : is_stdout_(is_stdout) {}
  void add(std::string_view line, const LineSplitter&) {
    // Built in its place: a variant of this size is moved through a table of functions.
    if (is_stdout_) {
      items_.emplace_back(std::in_place_type<ExecutorStdout>, std::string(line));
    } else {
      items_.emplace_back(std::in_place_type<ExecutorStderr>, std::string(line));
    }
  }
  std::size_t size() const { return items_.size(); }
  asio::awaitable<bool> send(Sender<Item>& tx) { co_return co_await tx.async_send_all(items_); }

 private:
  bool is_stdout_;
  std::vector<ExecutorOutput> items_;
};

// Lines as views into the read blocks, for a consumer that takes them so: nothing is copied but
// a line that spanned two reads or needed repair.
class ViewBatch {
 public:
  using Item = ExecutorBatch;
  explicit ViewBatch(bool is_stdout) : is_stdout_(is_stdout) { lines_.is_stdout = is_stdout; }
  void add(std::string_view line, const LineSplitter& splitter) {
    if (splitter.in_block(line)) {
      if (lines_.blocks.empty() || lines_.blocks.back().get() != splitter.block_data()) {
        lines_.blocks.push_back(splitter.block());
      }
      lines_.lines.push_back(line);
    } else {
      lines_.lines.push_back(lines_.copies.emplace_back(line));
    }
  }
  std::size_t size() const { return lines_.lines.size(); }
  asio::awaitable<bool> send(Sender<Item>& tx) {
    ExecutorBatch batch(std::move(lines_));
    lines_ = ExecutorLines{};
    lines_.is_stdout = is_stdout_;
    co_return co_await tx.async_send(std::move(batch));
  }

 private:
  bool is_stdout_;
  ExecutorLines lines_;
};

template <class Batch>
asio::awaitable<void> read_stream(std::shared_ptr<Process> p, bool is_stdout,
                                  Sender<typename Batch::Item> tx, Sender<ReaderDone> done) {
  PipeReader& pipe = is_stdout ? p->out : p->err;
  LineSplitter lines([&pipe](std::span<char> buf) { return pipe.read_some(buf); });
  bool delivering = true;
  Batch batch(is_stdout);
  for (;;) {
    while (batch.size() < kBatchLines) {
      auto line = lines.buffered_line();
      if (!line) break;
      if (delivering) batch.add(*line, lines);
    }
    if (batch.size() > 0) {
      // Once the receiver is gone the stream is still drained: closing the pipe would kill the
      // tool with SIGPIPE at its next write, and leaving it unread would stall it.
      if (!co_await batch.send(tx)) delivering = false;
      continue;
    }
    if (lines.ended() || co_await lines.read_more() == ReadStatus::kError) break;
  }
  pipe.close();
  (void)done;
}

// Waits for both readers, for at most `kDrainAfterExit` while their pipes stay open: a
// descendant that left the process group may hold them for ever. After that the pipes are cut,
// what they hold is still delivered, and later output is lost. A kill request meanwhile ends the
// whole group, so that draining ends as soon as the group's own members are gone.
asio::awaitable<void> drain(Process& p, Receiver<KillRequest>& kill_rx,
                            Receiver<ReaderDone>& readers, bool listening) {
  asio::steady_timer limit(p.strand, kDrainAfterExit);
  for (;;) {
    if (listening) {
      auto next = co_await (readers.async_receive() || limit.async_wait(asio::use_awaitable) ||
                            kill_rx.async_receive());
      if (next.index() == 0) co_return;
      if (next.index() == 1) break;
      listening = false;
      if (std::get<2>(next).has_value()) (void)kill_group(p.child);
    } else {
      auto next = co_await (readers.async_receive() || limit.async_wait(asio::use_awaitable));
      if (next.index() == 0) co_return;
      break;
    }
  }
  p.out.cut();
  p.err.cut();
  co_await readers.async_receive();
}

template <class Item>
asio::awaitable<void> wait_for_exit(std::shared_ptr<Process> p, Receiver<KillRequest> kill_rx,
                                    Receiver<ReaderDone> readers, Sender<Item> tx) {
  bool killed = false;
  std::optional<Error> failure;
  ExitStatus status;

  auto first = co_await (wait_for_end(p->exit_fd, p->child) || kill_rx.async_receive());
  if (first.index() == 0) {
    if (auto& r = std::get<0>(first); !r) {
      failure = r.error();
    } else {
      status = *r;
    }
  } else {
    // A request, or every kill sender released: both end the process.
    killed = true;
    if (auto r = kill_group(p->child); !r) {
      failure = r.error();
    } else if (auto w = co_await wait_for_end(p->exit_fd, p->child); !w) {
      failure = w.error();
    } else {
      status = *w;
    }
  }

  ExitOutput output = ExitCode{0};
  if (!failure) {
    if (status.exited) {
      output = ExitCode{exit_code_as_signed(static_cast<std::uint32_t>(status.value))};
    } else if (killed) {
      output = ExitCode{1};  // the forced termination's code
    } else {
      output = ExitSignal{status.value};
    }
  }

  if (failure) {
    p->out.abort();
    p->err.abort();
    output = ExitError{failure->message()};
    killed = false;
  } else {
    co_await drain(*p, kill_rx, readers, !killed);
  }

  // Leave the reactor before the pidfd is closed by the reap.
  p->child.pidfd = p->exit_fd.release();
  reap(p->child);
  // Named first: an aggregate built inside the co_await expression is destroyed twice by this
  // compiler, which frees an error exit's text twice.
  Item exit_item = ExecutorExit{std::move(output), killed};
  co_await tx.async_send(std::move(exit_item));
}

template <class Batch>
Result<std::pair<KillRequestSender, Receiver<typename Batch::Item>>> start(
    const asio::any_io_executor& executor, const std::string& program,
    const std::vector<std::string>& args) {
  auto child = spawn_child(program, args);
  if (!child) {
    return fail(std::move(child.error())
                    .context(fmt::format("executor-start-command-failed: {}", program)));
  }
  auto p = std::make_shared<Process>(asio::make_strand(executor), *child);

  auto [out_tx, out_rx] = make_channel<typename Batch::Item>(1);
  auto [kill_tx, kill_rx] = make_channel<KillRequest>(1);
  auto [done_tx, done_rx] = make_channel<ReaderDone>(1);

  runtime::spawn_reported(p->strand, read_stream<Batch>(p, true, out_tx, done_tx),
                          "executor-read-stdout-task-failed");
  runtime::spawn_reported(p->strand, read_stream<Batch>(p, false, out_tx, done_tx),
                          "executor-read-stderr-task-failed");
  { auto starter_done = std::move(done_tx); }
  runtime::spawn_reported(
      p->strand, wait_for_exit(p, std::move(kill_rx), std::move(done_rx), std::move(out_tx)),
      "executor-wait-for-exit-task-failed");
  return std::pair{std::move(kill_tx), std::move(out_rx)};
}

}  // namespace

Result<StartedCommand> executor_start_command(const asio::any_io_executor& executor,
                                              std::string program, std::vector<std::string> args) {
  auto started = TW_TRY(start<ItemBatch>(executor, program, args));
  return StartedCommand{std::move(started.first), std::move(started.second)};
}

Result<StartedBatchedCommand> executor_start_command_batched(const asio::any_io_executor& executor,
                                                             std::string program,
                                                             std::vector<std::string> args) {
  auto started = TW_TRY(start<ViewBatch>(executor, program, args));
  return StartedBatchedCommand{std::move(started.first), std::move(started.second)};
}

asio::awaitable<void> process_send_kill(KillRequestSender sender) {
  co_await sender.async_send(KillRequest{});
}

}  // namespace tw::service::osexec
