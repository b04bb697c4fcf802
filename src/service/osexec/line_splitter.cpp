#include "service/osexec/line_splitter.h"

#include "utils/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw::service::osexec {
namespace {

bool is_pair(char first, char second) {
  return (first == '\r' && second == '\n') || (first == '\n' && second == '\r');
}

// One pass for either break byte, sixteen bytes at a time where the processor allows. `ascii`
// tells whether every byte scanned was ASCII (the scan may look a little past the break; a
// false alarm there only costs the full UTF-8 check).
const char* find_break(const char* p, const char* end, bool& ascii) {
  unsigned high = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    high |= static_cast<unsigned>(_mm_movemask_epi8(bytes));
    const int hits =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    if (hits != 0) {
      ascii = high == 0;
      return p + __builtin_ctz(static_cast<unsigned>(hits));
    }
  }
#endif
  for (; p != end; ++p) {
    if (*p == '\n' || *p == '\r') break;
    high |= static_cast<unsigned char>(*p) & 0x80u;
  }
  ascii = high == 0;
  return p;
}

}  // namespace

LineSplitter::LineSplitter(ReadSome read, std::size_t buffer_size)
    : read_(std::move(read)),
      block_(std::make_shared_for_overwrite<char[]>(buffer_size)),
      capacity_(buffer_size) {}

std::string_view LineSplitter::checked(std::string_view line, bool ascii) {
  if (ascii || is_valid_utf8(line)) return line;
  repaired_ = utf8_lossy(line);
  return repaired_;
}

std::optional<std::string_view> LineSplitter::buffered_line() {
  if (pending_taken_) {
    pending_.clear();
    pending_taken_ = false;
  }
  if (pending_complete_) {
    pending_complete_ = false;
    pending_taken_ = true;
    return checked(pending_, false);
  }
  if (pos_ == fill_) return std::nullopt;
  const char* begin = buffer() + pos_;
  const char* end = buffer() + fill_;
  bool ascii = false;
  const char* brk = find_break(begin, end, ascii);
  if (brk == end) {
    pending_.append(begin, end);
    pos_ = fill_;
    return std::nullopt;
  }
  const char b = *brk;
  pos_ = static_cast<std::size_t>(brk - buffer()) + 1;
  if (pos_ == fill_) {
    // The break is the last byte read. The line is complete all the same: a tool that prints a
    // line and then works on for a while must not have it wait. Only the partner of a pair may
    // still come, as the first byte of the next read.
    held_break_ = b;
  } else if (is_pair(b, buffer()[pos_])) {
    ++pos_;
  }
  if (pending_.empty()) {
    return checked(std::string_view(begin, static_cast<std::size_t>(brk - begin)), ascii);
  }
  pending_.append(begin, brk);
  pending_taken_ = true;
  return checked(pending_, false);
}

boost::asio::awaitable<ReadStatus> LineSplitter::read_more() {
  if (ended_) co_return ReadStatus::kEnd;
  if (pending_taken_) {
    pending_.clear();
    pending_taken_ = false;
  }
  // Views into the current block are still held: leave it to them.
  if (block_.use_count() > 1) block_ = std::make_shared_for_overwrite<char[]>(capacity_);
  auto read = co_await read_(std::span<char>(buffer(), capacity_));
  pos_ = 0;
  fill_ = 0;
  if (!read) {
    pending_.clear();
    held_break_ = 0;
    error_ = std::move(read.error());
    co_return ReadStatus::kError;
  }
  fill_ = std::min(*read, capacity_);
  if (fill_ == 0) {
    ended_ = true;
    // Bytes after the last break: the last line.
    pending_complete_ = !pending_.empty();
    held_break_ = 0;
    co_return ReadStatus::kEnd;
  }
  if (held_break_ != 0) {
    // The second byte of a pair whose first ended the last read: that line is out already.
    if (is_pair(held_break_, buffer()[0])) pos_ = 1;
    held_break_ = 0;
  }
  co_return ReadStatus::kData;
}

boost::asio::awaitable<NextLine> LineSplitter::next_line() {
  for (;;) {
    if (auto line = buffered_line()) co_return NextLine{LineStatus::kLine, std::string(*line), {}};
    if (ended_) co_return NextLine{LineStatus::kEnd, {}, std::nullopt};
    if (co_await read_more() == ReadStatus::kError) {
      co_return NextLine{LineStatus::kError, {}, error_};
    }
  }
}

}  // namespace tw::service::osexec
