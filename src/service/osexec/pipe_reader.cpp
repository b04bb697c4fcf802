/*
 * Waits for a child's end and reads its output pipes without blocking a thread. A read tries the
 * descriptor first and waits for readiness only when the pipe is empty; cut() and abort() set a
 * flag and then cancel that wait, so the woken read finds the flag and acts on it.
 */
#include "service/osexec/pipe_reader.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tw::service::osexec {

namespace asio = boost::asio;

asio::awaitable<Result<ExitStatus>> wait_for_end(asio::posix::stream_descriptor& pidfd,
                                                 const ChildProcess& child) {
  for (;;) {
    boost::system::error_code ec;
    co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec.message());
    // An empty status means the child still runs despite the wake-up, so the loop waits again.
    TW_CO_ASSIGN_OR_RETURN(auto status, exit_status_if_ended(child));
    if (status) co_return *status;
  }
}

PipeReader::PipeReader(const asio::any_io_executor& executor, int fd) : descriptor_(executor, fd) {}

asio::awaitable<Result<std::size_t>> PipeReader::read_some(std::span<char> buffer) {
  boost::system::error_code ec;
  // Done ahead of the cut check, so that the reads after a cut cannot block either.
  if (!non_blocking_) {
    descriptor_.non_blocking(true, ec);
    if (ec) co_return fail(ec.message());
    non_blocking_ = true;
  }
  for (;;) {
    if (aborted_) co_return fail("pipe-read-aborted");
    if (cut_) co_return read_what_is_left(buffer);
    // Read at once what is there: a completion through the reactor would cost a trip through
    // the scheduler, often to another thread, for every block of a busy tool's output. Every
    // few reads the reader still lets the strand's other tasks run.
    if (++reads_in_a_row_ % kReadsBeforeYield == 0) {
      // Another task may cut or abort during this yield, so the flags are checked again before
      // reading. The count has already moved on, from 16 to 17, so the next pass reads.
      co_await asio::post(descriptor_.get_executor(), asio::use_awaitable);
      continue;
    }
    const std::size_t n = descriptor_.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
    if (!ec) co_return n;
    if (ec == asio::error::eof) co_return 0;
    if (ec != asio::error::would_block && ec != asio::error::try_again) {
      co_return fail(ec.message());
    }
    reads_in_a_row_ = 0;
    co_await descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                                    asio::redirect_error(asio::use_awaitable, ec));
    // Cancelled by cut() or abort(): the top of the loop decides which result to give.
    if (ec == asio::error::operation_aborted && (cut_ || aborted_)) continue;
    if (ec) co_return fail(ec.message());
  }
}

// The amount is measured once and then counted down: with 100 bytes held and a 64-byte buffer, the
// calls give 64, 36 and then 0, whatever is written meanwhile. If the measuring fails, nothing
// counts as left.
Result<std::size_t> PipeReader::read_what_is_left(std::span<char> buffer) {
  boost::system::error_code ec;
  if (!left_after_cut_) {
    asio::posix::descriptor_base::bytes_readable available;
    descriptor_.io_control(available, ec);
    left_after_cut_ = ec ? 0 : available.get();
  }
  if (*left_after_cut_ == 0 || buffer.empty()) return 0;
  const std::size_t want = std::min(buffer.size(), *left_after_cut_);
  const std::size_t n = descriptor_.read_some(asio::buffer(buffer.data(), want), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::eof) {
    // Later calls then report the end without touching the descriptor.
    left_after_cut_ = 0;
    return 0;
  }
  if (ec) return fail(ec.message());
  *left_after_cut_ -= n;
  return n;
}

void PipeReader::cut() {
  cut_ = true;
  boost::system::error_code ignored;
  descriptor_.cancel(ignored);
}

void PipeReader::abort() {
  aborted_ = true;
  boost::system::error_code ignored;
  descriptor_.cancel(ignored);
}

void PipeReader::close() {
  boost::system::error_code ignored;
  descriptor_.close(ignored);
}

}  // namespace tw::service::osexec
