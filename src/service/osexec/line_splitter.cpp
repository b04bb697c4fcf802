#include "service/osexec/line_splitter.h"

#include "utils/utf8.h"

#include <cstring>

namespace tw::service::osexec {
namespace {

bool is_pair(char first, char second) {
  return (first == '\r' && second == '\n') || (first == '\n' && second == '\r');
}

// One pass for either break byte.
const char* find_break(const char* begin, const char* end) {
  for (const char* p = begin; p != end; ++p) {
    if (*p == '\n' || *p == '\r') return p;
  }
  return end;
}

}  // namespace

boost::asio::awaitable<bool> LineSplitter::refill(std::optional<Error>& error) {
  auto read = co_await read_(std::span<char>(buffer_.data(), buffer_.size()));
  pos_ = 0;
  fill_ = 0;
  if (!read) {
    error = std::move(read.error());
    co_return false;
  }
  fill_ = std::min(*read, buffer_.size());
  co_return true;
}

NextLine LineSplitter::take_line() {
  NextLine out{LineStatus::kLine, {}, std::nullopt};
  if (is_valid_utf8(pending_)) {
    out.line = std::move(pending_);
  } else {
    out.line = utf8_lossy(pending_);
  }
  pending_.clear();
  return out;
}

boost::asio::awaitable<NextLine> LineSplitter::next_line() {
  for (;;) {
    if (pos_ == fill_) {
      std::optional<Error> error;
      if (!co_await refill(error)) {
        pending_.clear();
        co_return NextLine{LineStatus::kError, {}, std::move(error)};
      }
      if (fill_ == 0) {
        if (pending_.empty()) co_return NextLine{LineStatus::kEnd, {}, std::nullopt};
        co_return take_line();
      }
    }
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + fill_;
    const char* brk = find_break(begin, end);
    if (brk == end) {
      pending_.append(begin, end);
      pos_ = fill_;
      continue;
    }
    pending_.append(begin, brk);
    const char b = *brk;
    const std::size_t p = static_cast<std::size_t>(brk - buffer_.data());
    if (p + 1 < fill_) {
      pos_ = p + 1;
      if (is_pair(b, buffer_[pos_])) ++pos_;
      co_return take_line();
    }
    // The break is the last buffered byte: its partner may be the first byte of the next read.
    pos_ = fill_;
    std::optional<Error> error;
    if (!co_await refill(error)) {
      pending_.clear();
      co_return NextLine{LineStatus::kError, {}, std::move(error)};
    }
    if (fill_ > 0 && is_pair(b, buffer_[0])) pos_ = 1;
    co_return take_line();
  }
}

}  // namespace tw::service::osexec
