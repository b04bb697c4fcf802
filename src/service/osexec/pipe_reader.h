// The read end of a child's output pipe, read on the run time, whose waiting can be cut short.
//
// The write end of a pipe may outlive the child: a descendant that inherited it (a daemon that
// left the process group, which no kill of the group reaches) can keep it open for ever. Once
// the child has ended, its reader therefore gets a bounded time: after `cut()` a read no longer
// waits for the writer, it returns what the pipe held at that moment and then the end of the
// stream. Every member runs on the descriptor's executor, which must be a strand when more than
// one task uses the reader.
//
//   PipeReader out(strand, child.stdout_fd);
//   auto n = co_await out.read_some(buffer);   // 0 at the end of the stream
//   out.cut();                                  // from another task on the same strand
#pragma once

#include "service/osexec/child_process.h"
#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace tw::service::osexec {

// How long the readers of an ended child go on before their pipes are cut.
inline constexpr std::chrono::milliseconds kDrainAfterExit{250};

// Returns once the child has ended, with how it ended, leaving it unreaped; `pidfd` watches
// `child.pidfd`. The pidfd's readiness alone is not taken for the end: under load the reactor has
// reported it for a child still running, and taking that for the end cut the child's output
// short and reaped it with a blocking wait while its pipes filled for good.
boost::asio::awaitable<Result<ExitStatus>> wait_for_end(
    boost::asio::posix::stream_descriptor& pidfd, const ChildProcess& child);

class PipeReader {
 public:
  PipeReader(const boost::asio::any_io_executor& executor, int fd);

  // At least one byte, or 0 at the end of the stream (or after a cut, once the pipe is empty).
  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer);

  // Reads stop waiting: a waiting read wakes and takes what the pipe holds now.
  void cut();
  // Reads fail: a waiting read wakes with an error.
  void abort();
  void close();

 private:
  Result<std::size_t> read_what_is_left(std::span<char> buffer);

  static constexpr unsigned kReadsBeforeYield = 16;

  boost::asio::posix::stream_descriptor descriptor_;
  bool non_blocking_ = false;
  unsigned reads_in_a_row_ = 0;
  bool cut_ = false;
  bool aborted_ = false;
  // What the pipe held at the first read after the cut; a writer that goes on writing cannot
  // keep the reader for longer than that.
  std::optional<std::size_t> left_after_cut_;
};

}  // namespace tw::service::osexec
