// Cuts a byte stream into lines, for the readers of a started process.
//
// CR, LF, CR LF and LF CR each count as one break, also when the two bytes of a pair arrive in
// different reads: a line whose break is the last byte of a read is held back until the next
// read tells. Lines come without their break and always as valid UTF-8; an invalid sequence is
// replaced with U+FFFD so that one bad byte never silences the rest of a tool's output.
//
//   LineSplitter lines(read_some);           // read_some fills a buffer, 0 at the end
//   while (true) {
//     auto next = co_await lines.next_line();
//     if (next.status != LineStatus::kLine) break;
//     use(next.line);
//   }
#pragma once

#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tw::service::osexec {

// Reads at least one byte into the span, or 0 at the end of the stream, or fails.
using ReadSome = std::function<boost::asio::awaitable<Result<std::size_t>>(std::span<char>)>;

enum class LineStatus { kLine, kEnd, kError };

struct NextLine {
  LineStatus status = LineStatus::kEnd;
  std::string line;
  std::optional<Error> error;
};

class LineSplitter {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineSplitter(ReadSome read) : read_(std::move(read)) {}

  boost::asio::awaitable<NextLine> next_line();

 private:
  // One read into the whole buffer; false with `error` set when it failed.
  boost::asio::awaitable<bool> refill(std::optional<Error>& error);
  NextLine take_line();

  ReadSome read_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  std::string pending_;
};

}  // namespace tw::service::osexec
