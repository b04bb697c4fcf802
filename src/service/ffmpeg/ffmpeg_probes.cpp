/*
 * Runs ffmpeg on a file and reads facts from its text output: the duration line of a video, or
 * index, duration and size of a GIF's frames. Both probes go the same way: probe_command builds
 * the full command, run_joined runs it and joins its two output streams, and ffmpeg_output_lines
 * cuts the text for a parser. The lines are views into the joined text, so that string must
 * outlive the parsing; the results own their data. Frame lines with a missing or malformed value
 * are dropped, not reported.
 */
#include "service/ffmpeg/ffmpeg_probes.h"

#include "utils/utf8.h"

#include <locale.h>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <unordered_map>

namespace tw::service::ffmpeg {
namespace {

namespace asio = boost::asio;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal digits with an optional leading '+', and no overflow.
std::optional<std::uint64_t> read_u64(std::string_view text) {
  // Only one sign is removed, so "++5" fails the digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, is_digit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value past 64 bits, such as 18446744073709551616, makes from_chars report an error and is
  // refused instead of wrapping.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only a is lowered, so b must be given in lower case. The cast matters because tolower is
// undefined for negative char values.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

// The decimal float grammar: sign, digits with an optional point (at least one digit on either
// side), optional exponent; or inf, infinity, nan in any case. No blanks, no hexadecimal.
bool is_float_text(std::string_view t) {
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  if (equals_ignoring_ascii_case(t, "inf") || equals_ignoring_ascii_case(t, "infinity") ||
      equals_ignoring_ascii_case(t, "nan"))
    return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i]))
    ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i]))
      ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "1." and ".5" pass while "." alone
  // does not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < t.size() && is_digit(t[i]))
      ++i;
    if (i == exponent_start) return false;
  }
  // Anything left over refuses the text: "0x10" stops at the x after one digit.
  return i == t.size();
}

// Nearest 32-bit value; out of range gives infinity or a (subnormal) value near zero, as a
// correctly rounding reader does. strtof under the "C" locale, whatever the program's locale is.
std::optional<float> read_f32(std::string_view text) {
  // This check has to come first, since strtof itself would skip leading blanks, take hexadecimal
  // and ignore trailing text.
  if (!is_float_text(text)) return std::nullopt;
  // Made once and kept for the run. Under a locale with a decimal comma, plain strtof would read
  // "0.04" as 0.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
  // strtof needs a closing NUL, which a string_view does not promise.
  const std::string copy(text);
  return c_locale ? strtof_l(copy.c_str(), nullptr, c_locale) : std::strtof(copy.c_str(), nullptr);
}

struct Size {
  std::uint64_t width;
  std::uint64_t height;
};

// Takes exactly one lower-case x with a number on each side: "320x240" gives 320 and 240, while
// "320x" and "1x2x3" give nothing.
std::optional<Size> read_size(std::string_view value) {
  const auto x = value.find('x');
  if (x == std::string_view::npos || value.find('x', x + 1) != std::string_view::npos)
    return std::nullopt;
  auto w = read_u64(value.substr(0, x));
  auto h = read_u64(value.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return Size{*w, *h};
}

std::optional<FfmpegGifFrame> read_frame_line(std::string_view line) {
  std::optional<std::uint64_t> index;
  std::optional<float> duration;
  std::optional<Size> size;
  const auto tokens = split_unicode_white_space(line);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Stops once all three values are known, so later tokens with the same keys cannot replace
    // them.
    if (index && duration && size) break;
    const std::string_view token = tokens[i];
    const auto colon = token.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = token.substr(0, colon + 1);
    std::string_view value = token.substr(colon + 1);
    // showinfo pads short values: "n:   3" is one key and the next token.
    if (value.empty()) {
      if (i + 1 == tokens.size()) break;
      // Moving i on uses up the value's token, so it is not read again as a key.
      value = tokens[++i];
    }
    if (key == "n:") {
      // A malformed value leaves the field empty, and the whole line is dropped unless a later
      // token with this key fills it.
      index = read_u64(value);
    } else if (key == "duration_time:") {
      duration = read_f32(value);
    } else if (key == "s:") {
      size = read_size(value);
    }
  }
  if (!index || !duration || !size) return std::nullopt;
  return FfmpegGifFrame{*index, *duration, size->width, size->height};
}

// Yields the path, ffmpeg's common leading arguments and then own_args. The views in own_args must
// stay valid until this finishes.
asio::awaitable<Result<std::vector<std::string>>> probe_command(
    const Ffmpeg& ffmpeg, std::vector<std::string_view> own_args) {
  TW_CO_ASSIGN_OR_RETURN(auto path, co_await ffmpeg.ffmpeg_get_executable_path());
  auto args = co_await ffmpeg.ffmpeg_build_args(std::move(own_args));
  args.insert(args.begin(), std::move(path));
  co_return args;
}

// Runs the probe; the program path travels as the first element of `command`.
asio::awaitable<Result<std::string>> run_joined(std::vector<std::string> command,
                                                osexec::ExecuteOptions options,
                                                std::string_view error_key) {
  // The program has to be moved out before the erase, and command must not be empty.
  std::string program = std::move(command.front());
  command.erase(command.begin());
  TW_CO_ASSIGN_OR_RETURN(
      auto ran,
      co_await osexec::executor_execute_command(std::move(program), std::move(command), options),
      std::string(error_key));
  // ffmpeg writes its log, including the text both probes look for, to stderr, so stdout alone
  // would not do.
  co_return std::move(ran.stdout) + ran.stderr;
}

}  // namespace

// Both '\r' and '\n' end a line and empty pieces are skipped, so "a\r\nb" gives "a" and "b". The
// loop runs one step past the end to deliver a last line without a line break.
std::vector<std::string_view> ffmpeg_output_lines(std::string_view joined) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= joined.size(); ++i) {
    if (i < joined.size() && joined[i] != '\r' && joined[i] != '\n') continue;
    if (i > start) lines.push_back(joined.substr(start, i - start));
    start = i + 1;
  }
  return lines;
}

// Returns the first matching line whole and unparsed. A line with "N/A" is passed over, and the
// search goes on.
Result<std::string> ffmpeg_duration_line(const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    if (line.find("Duration:") != std::string_view::npos &&
        line.find("N/A") == std::string_view::npos)
      return std::string(line);
  }
  return fail("ffmpeg-get-video-duration-failed-no-duration");
}

FramesMetadata gif_showinfo_parser(const std::vector<std::string_view>& lines) {
  std::unordered_map<std::uint64_t, FfmpegGifFrame> by_index;
  for (std::string_view line : lines) {
    if (line.find("duration_time") == std::string_view::npos) continue;
    // A frame index seen twice keeps the later line.
    if (auto frame = read_frame_line(line)) by_index.insert_or_assign(frame->index, *frame);
  }
  FramesMetadata out;
  out.frames.reserve(by_index.size());
  for (auto& [_, frame] : by_index)
    out.frames.push_back(frame);
  // The map has no order of its own, so frames are sorted by index here.
  std::ranges::sort(out.frames, {}, &FfmpegGifFrame::index);
  return out;
}

asio::awaitable<Result<std::string>> ffmpeg_get_video_duration(const Ffmpeg& ffmpeg,
                                                               std::string video_path,
                                                               osexec::ExecuteOptions options) {
  // The view points into video_path, a by-value parameter that lives in the coroutine frame across
  // the waits below.
  std::vector<std::string_view> own_args{"-i", video_path};
  TW_CO_ASSIGN_OR_RETURN(auto command, co_await probe_command(ffmpeg, std::move(own_args)));
  TW_CO_ASSIGN_OR_RETURN(auto joined, co_await run_joined(std::move(command), options,
                                                          "ffmpeg-get-video-duration-error"));
  co_return ffmpeg_duration_line(ffmpeg_output_lines(joined));
}

asio::awaitable<Result<FramesMetadata>> ffmpeg_get_gif_frames_metadata(
    const Ffmpeg& ffmpeg, std::string gif_path, osexec::ExecuteOptions options) {
  // showinfo logs a line for each frame, passthrough keeps frames from being dropped or doubled to
  // fit a rate, and the null format discards the output.
  std::vector<std::string_view> own_args{"-i",          gif_path, "-vf",  "showinfo", "-fps_mode",
                                         "passthrough", "-f",     "null", "-"};
  TW_CO_ASSIGN_OR_RETURN(auto command, co_await probe_command(ffmpeg, std::move(own_args)));
  TW_CO_ASSIGN_OR_RETURN(
      auto joined, co_await run_joined(std::move(command), options, "ffmpeg-gif-showinfo-error"));
  co_return gif_showinfo_parser(ffmpeg_output_lines(joined));
}

}  // namespace tw::service::ffmpeg
