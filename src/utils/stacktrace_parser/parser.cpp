/*
 * Turns printed backtrace text into Frame records by running one multi-line pattern over it. Each
 * match has its symbol cleaned and decoded, and its address remembered for the frames after it.
 * backtrace_to_stacktrace prints an error's capture, reads that text back and reverses the order.
 */
#include "utils/stacktrace_parser/parser.h"

#include "utils/backtrace.h"
#include "utils/stacktrace_parser/utils.h"
#include "utils/unicode_regex.h"

#include <algorithm>
#include <charconv>

namespace tw::stacktrace_parser {
namespace {

// The path is matched lazily so that trailing numbers go to lineno and colno:
// "C:\src\main.cpp:12:5" gives 12 and 5, while the colon after "C" stays in the path because no
// digit follows it. Symbol and path exclude "\r".
const LazyUnicodeRegex kFrameLinePattern(R"(
  ^ \s*(?:\d+:)?\s*
  (?: (?P<addr_old>0x[a-f0-9]+) \s-\s )?
  (?P<symbol>[^\r\n\(]+)
  (?: \s\((?P<addr_new>0x[a-f0-9]+)\) )?
  (?:
    \r?\n
    \s+at\s
    (?P<path>[^\r\n]+?)
    (?::(?P<lineno>\d+))?
    (?::(?P<colno>\d+))?
  )?
  $
)",
                                         RegexOptions{.multiline = true});

// A digit run the pattern admits but an unsigned 64-bit number cannot hold (or a non-ASCII
// digit) leaves the member absent.
std::optional<std::uint64_t> decimal(std::optional<std::string_view> digits) {
  if (!digits) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = digits->data() + digits->size();
  auto [ptr, ec] = std::from_chars(digits->data(), end, value);
  // from_chars also succeeds on a leading run of digits, so the end pointer must be checked too.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::vector<Frame> read_backtrace_frames(std::string_view text) {
  std::vector<Frame> frames;
  std::optional<FrameAddress> last_address;
  kFrameLinePattern.get().for_each_match(text, [&](const RegexMatch& m) {
    Frame frame;
    if (auto path = m.group("path")) {
      frame.abs_path = std::string(*path);
      frame.filename = std::string(path_file_name(*path));
    }
    // Hashes go before escapes are decoded, so a bracket that comes from "$u5b$" is never taken
    // for the start of a hash.
    std::string cleaned = clean_symbol_hashes(*m.group("symbol"));
    std::string function = decode_symbol_escapes(cleaned);
    // The symbol is kept only when decoding changed it; the comparison must come before either
    // string is moved.
    if (cleaned != function) frame.symbol = std::move(cleaned);
    frame.function = std::move(function);
    auto address_text = m.group("addr_new");
    if (!address_text) address_text = m.group("addr_old");
    if (address_text) {
      if (auto parsed = parse_frame_address(*address_text)) last_address = *parsed;
    }
    frame.instruction_addr = last_address;
    frame.lineno = decimal(m.group("lineno"));
    frame.colno = decimal(m.group("colno"));
    frames.push_back(std::move(frame));
  });
  return frames;
}

std::optional<Stacktrace> backtrace_to_stacktrace(const tw::Error& error) {
  if (!error.backtrace()) return std::nullopt;
  std::vector<Frame> frames = read_backtrace_frames(print_backtrace(*error.backtrace()));
  if (frames.empty()) return std::nullopt;
  std::reverse(frames.begin(), frames.end());
  return Stacktrace{std::move(frames)};
}

}  // namespace tw::stacktrace_parser
