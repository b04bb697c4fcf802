// Cuts a byte stream into lines, for the readers of a started process.
//
// CR, LF, CR LF and LF CR each count as one break, also when the two bytes of a pair arrive in
// different reads. A line is handed out as soon as its break is read, also when the break is the
// last byte of a read: the next read then passes over a first byte that completes the pair.
// Lines come without their break and always as valid UTF-8; an invalid sequence is replaced with
// U+FFFD so that one bad byte never silences the rest of a tool's output.
//
// The stream is read in large blocks. `buffered_line` hands out the lines that the bytes read so
// far complete, as views: a line that lies within one read is a view into the read block and is
// not copied; only a line that spans reads is assembled. Whoever keeps the block (`block()`)
// keeps such views valid, and the splitter then reads on into a new one. `next_line` is the
// simple form that reads as needed and returns each line as its own string.
//
//   LineSplitter lines(read_some);           // read_some fills a buffer, 0 at the end
//   for (;;) {
//     while (auto line = lines.buffered_line()) use(*line);
//     if (lines.ended() || co_await lines.read_more() == ReadStatus::kError) break;
//   }
#pragma once

#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::service::osexec {

// Reads at least one byte into the span, or 0 at the end of the stream, or fails.
using ReadSome = std::function<boost::asio::awaitable<Result<std::size_t>>(std::span<char>)>;

enum class LineStatus { kLine, kEnd, kError };

struct NextLine {
  LineStatus status = LineStatus::kEnd;
  std::string line;
  std::optional<Error> error;
};

enum class ReadStatus { kData, kEnd, kError };

class LineSplitter {
 public:
  // A pipe's whole default capacity in one read.
  static constexpr std::size_t kBufferSize = 64 * 1024;

  explicit LineSplitter(ReadSome read, std::size_t buffer_size = kBufferSize);

  // The next line that the bytes read so far complete, or nullopt when it needs another read.
  // The view stays valid until the next call of any member.
  std::optional<std::string_view> buffered_line();

  // One read from the stream; call it only when `buffered_line` has nothing. kData: the lines
  // the new bytes complete come from `buffered_line`. kEnd: the stream has ended, and
  // `buffered_line` gives the last line if it had no break. kError: the read failed (`error()`);
  // the line being assembled is lost.
  boost::asio::awaitable<ReadStatus> read_more();
  const std::optional<Error>& error() const { return error_; }

  // The block that views of lines lying within one read point into.
  std::shared_ptr<const char[]> block() const { return block_; }
  const char* block_data() const { return block_.get(); }
  bool in_block(std::string_view line) const {
    const std::less_equal<const char*> le;
    return le(block_.get(), line.data()) && le(line.data() + line.size(), block_.get() + capacity_);
  }
  // The stream has ended; what `buffered_line` still gives is all that is left.
  bool ended() const { return ended_; }

  boost::asio::awaitable<NextLine> next_line();

 private:
  // `line` when valid UTF-8 (known to be when `ascii`), else its repaired copy.
  std::string_view checked(std::string_view line, bool ascii);

  char* buffer() const { return block_.get(); }

  ReadSome read_;
  std::shared_ptr<char[]> block_;
  std::size_t capacity_;
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  // The current line's bytes from earlier reads.
  std::string pending_;
  // The break that was the last byte of a read; a first byte of the next read that pairs with
  // it belongs to it.
  char held_break_ = 0;
  // At the end of the stream: `pending_` holds the last line, without a break.
  bool pending_complete_ = false;
  // `pending_` was handed out as a view and is emptied at the next call.
  bool pending_taken_ = false;
  bool ended_ = false;
  std::string repaired_;
  std::optional<Error> error_;
};

}  // namespace tw::service::osexec
