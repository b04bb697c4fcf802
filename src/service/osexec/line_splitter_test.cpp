#include "service/osexec/line_splitter.h"

#include "lib/runtime/block_on.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace tw::service::osexec {
namespace {

namespace asio = boost::asio;

// A stream made of scripted reads; "!" as a chunk means the read fails.
ReadSome scripted(std::deque<std::string>& reads) {
  return [&reads](std::span<char> buf) -> asio::awaitable<Result<std::size_t>> {
    if (reads.empty()) co_return std::size_t{0};
    std::string chunk = std::move(reads.front());
    reads.pop_front();
    if (chunk == "!") co_return fail("read failed");
    const std::size_t n = std::min(chunk.size(), buf.size());
    std::memcpy(buf.data(), chunk.data(), n);
    if (n < chunk.size()) reads.push_front(chunk.substr(n));
    co_return n;
  };
}

// All results until the end or an error, as texts: a line as itself, "<end>", "<error>".
std::vector<std::string> split(std::deque<std::string> reads,
                               std::size_t buffer_size = LineSplitter::kBufferSize) {
  std::vector<std::string> out;
  LineSplitter lines(scripted(reads), buffer_size);
  auto read_all = [&]() -> asio::awaitable<void> {
    for (;;) {
      NextLine next = co_await lines.next_line();
      if (next.status == LineStatus::kLine) {
        out.push_back(next.line);
        continue;
      }
      out.push_back(next.status == LineStatus::kEnd ? "<end>" : "<error>");
      break;
    }
  };
  runtime::block_on(read_all());
  return out;
}

using Lines = std::vector<std::string>;

TEST(LineSplitterTest, BreakRules) {
  struct Case {
    std::deque<std::string> reads;
    Lines expected;
  };
  const Case cases[] = {
      {{"x\ny"}, {"x", "y", "<end>"}},
      {{"x\ry"}, {"x", "y", "<end>"}},
      {{"x\r\ny"}, {"x", "y", "<end>"}},
      {{"x\n\ry"}, {"x", "y", "<end>"}},
      {{"x\n\ny"}, {"x", "", "y", "<end>"}},
      {{"x\r\ry"}, {"x", "", "y", "<end>"}},
      {{"x\r\n\r\ny"}, {"x", "", "y", "<end>"}},
      {{"x\n\r\ny"}, {"x", "", "y", "<end>"}},
      {{"x\r\n\n\ry"}, {"x", "", "y", "<end>"}},
      {{"\nx"}, {"", "x", "<end>"}},
      {{"x\n"}, {"x", "<end>"}},
      {{"x"}, {"x", "<end>"}},
      {{}, {"<end>"}},
      {{"\n"}, {"", "<end>"}},
      // A pair split across two reads is still one break.
      {{"x\r", "\ny"}, {"x", "y", "<end>"}},
      {{"x\n", "\ry"}, {"x", "y", "<end>"}},
      {{"x\r", "\r", "y"}, {"x", "", "y", "<end>"}},
      // A line assembled from many reads.
      {{"ab", "cd", "ef\n"}, {"abcdef", "<end>"}},
      // A failing read loses the pending line, not one whose break ended the last read.
      {{"abc", "!"}, {"<error>"}},
      {{"abc\n", "!"}, {"abc", "<error>"}},
      {{"abc\r", "!"}, {"abc", "<error>"}},
      {{"ok\nabc\n", "!"}, {"ok", "abc", "<error>"}},
      // Invalid UTF-8 is replaced and reading goes on.
      {{"a\xFF\nb\n"}, {"a\xEF\xBF\xBD", "b", "<end>"}},
      // Valid UTF-8 passes whole, also beyond the first sixteen bytes and next to a bad line.
      {{"0123456789abcdefgh\xC3\xA9\nab\n\xFF\n"},
       {"0123456789abcdefgh\xC3\xA9", "ab", "\xEF\xBF\xBD", "<end>"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.reads), c.expected) << ::testing::PrintToString(c.reads);
    // A small buffer cuts every read into many: the same lines.
    EXPECT_EQ(split(c.reads, 3), c.expected) << ::testing::PrintToString(c.reads);
  }
}

TEST(LineSplitterTest, ViewsIntoAKeptBlockStayValidWhileReadingGoesOn) {
  std::deque<std::string> reads = {"ab\ncd\n", "ef\ngh"};
  LineSplitter lines(scripted(reads));
  std::vector<std::shared_ptr<const char[]>> kept;
  std::vector<std::string_view> views;  // looked at only after the last read
  std::vector<std::string> assembled;
  auto read_all = [&]() -> asio::awaitable<void> {
    for (;;) {
      while (auto line = lines.buffered_line()) {
        if (lines.in_block(*line)) {
          kept.push_back(lines.block());
          views.emplace_back(*line);
        } else {
          assembled.emplace_back(*line);
        }
      }
      if (lines.ended() || co_await lines.read_more() == ReadStatus::kError) break;
    }
  };
  runtime::block_on(read_all());
  EXPECT_EQ(views, (std::vector<std::string_view>{"ab", "cd", "ef"}));
  // "gh" had no break: it was kept past the read, for the end to complete it.
  EXPECT_EQ(assembled, (std::vector<std::string>{"gh"}));
}

TEST(LineSplitterTest, LongLineComesWholeAcrossBufferRefills) {
  const std::string big(20000, 'z');
  EXPECT_EQ(split({big + "\nnext"}), (Lines{big, "next", "<end>"}));
}

TEST(LineSplitterTest, ALineWhoseBreakEndsTheReadIsReturnedBeforeTheNextRead) {
  for (const std::string first : {"x\n", "x\r", "w\nx\r\n"}) {
    int reads = 0;
    LineSplitter lines([&](std::span<char> buf) -> asio::awaitable<Result<std::size_t>> {
      if (reads++ > 0) ADD_FAILURE() << "a second read before the line of " << first;
      std::memcpy(buf.data(), first.data(), first.size());
      co_return first.size();
    });
    auto last = [&]() -> asio::awaitable<std::string> {
      NextLine next;
      do {
        next = co_await lines.next_line();
      } while (next.line != "x");
      co_return next.line;
    };
    EXPECT_EQ(runtime::block_on(last()), "x");
    EXPECT_EQ(reads, 1);
  }
}

}  // namespace
}  // namespace tw::service::osexec
