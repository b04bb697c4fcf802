#include "features/webserver/serve_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "zodovud/path/fs.h"

namespace tw::features::webserver {
namespace {

namespace asio = boost::asio;

struct MimeType {
  std::string_view extension;
  std::string_view type;
};

// Common types by extension, lower case.
constexpr MimeType kMimeTypes[] = {
    {"aac", "audio/aac"},        {"apng", "image/apng"},     {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},      {"bmp", "image/bmp"},       {"css", "text/css"},
    {"csv", "text/csv"},         {"flac", "audio/flac"},     {"gif", "image/gif"},
    {"heic", "image/heic"},      {"heif", "image/heif"},     {"htm", "text/html"},
    {"html", "text/html"},       {"ico", "image/x-icon"},    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},       {"js", "text/javascript"},  {"json", "application/json"},
    {"m4a", "audio/mp4"},        {"m4v", "video/x-m4v"},     {"mjs", "text/javascript"},
    {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},        {"mpeg", "video/mpeg"},     {"mpg", "video/mpeg"},
    {"oga", "audio/ogg"},        {"ogg", "audio/ogg"},       {"ogv", "video/ogg"},
    {"opus", "audio/opus"},      {"pdf", "application/pdf"}, {"png", "image/png"},
    {"svg", "image/svg+xml"},    {"tif", "image/tiff"},      {"tiff", "image/tiff"},
    {"ts", "video/mp2t"},        {"txt", "text/plain"},      {"wasm", "application/wasm"},
    {"wav", "audio/wav"},        {"weba", "audio/webm"},     {"webm", "video/webm"},
    {"webp", "image/webp"},      {"wmv", "video/x-ms-wmv"},  {"xml", "application/xml"},
    {"zip", "application/zip"},
};

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<unsigned> month_of(std::string_view name) {
  for (unsigned i = 0; i < 12; ++i)
    if (name == kMonthNames[i]) return i + 1;
  return std::nullopt;
}

std::optional<std::chrono::sys_seconds> make_time(int year, unsigned month, int day, int hour,
                                                  int minute, int second) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

// Only the digits 0-9, at least one, and no overflow.
std::optional<std::uint64_t> parse_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

struct FileHandle {
  explicit FileHandle(int fd) : fd(fd) {}
  ~FileHandle() { ::close(fd); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd;
};

struct OpenedFile {
  std::shared_ptr<FileHandle> handle;
  struct stat status {};
};

// The open and the metadata, on the blocking pool; the errno of the failed step otherwise.
struct OpenFailure {
  bool at_open = true;
  int err = 0;
};

std::expected<OpenedFile, OpenFailure> open_file(const std::string& path) {
  if (int err = zodovud::path::blocking::injected_fault("open", path))
    return std::unexpected(OpenFailure{true, err});
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OpenFailure{true, errno});
  OpenedFile opened{std::make_shared<FileHandle>(fd)};
  if (::fstat(fd, &opened.status) != 0) return std::unexpected(OpenFailure{false, errno});
  return opened;
}

// The bytes of one range of an open file, read one chunk per `next`.
class FileStream final : public ResponseStream {
 public:
  FileStream(runtime::Runtime& rt, std::shared_ptr<FileHandle> file, std::uint64_t offset,
             std::uint64_t length)
      : rt_(rt), file_(std::move(file)), offset_(offset), remaining_(length) {}

  asio::awaitable<std::optional<std::string>> next() override {
    if (remaining_ == 0 || cancelled_) co_return std::nullopt;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunkBytes, remaining_));
    auto read = [file = file_, offset = offset_, want]() -> Result<std::string> {
      std::string chunk(want, '\0');
      std::size_t got = 0;
      while (got < want) {
        const ssize_t n =
            ::pread(file->fd, chunk.data() + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::last_os());
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      chunk.resize(got);
      return chunk;
    };
    auto chunk = co_await runtime::run_blocking(rt_.blocking_executor(), std::move(read),
                                                "webserver-file-read-task-failed");
    // A failed read or a file that shrank ends the body short; the connection then closes.
    if (!chunk || chunk->empty()) co_return std::nullopt;
    offset_ += chunk->size();
    remaining_ -= chunk->size();
    co_return std::move(*chunk);
  }

  void cancel() override { cancelled_ = true; }

 private:
  runtime::Runtime& rt_;
  std::shared_ptr<FileHandle> file_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  std::atomic<bool> cancelled_ = false;
};

}  // namespace

std::string_view content_type_for_path(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& entry : kMimeTypes)
    if (iequals(entry.extension, extension)) return entry.type;
  return kOctetStream;
}

std::string http_date(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDayNames[tm.tm_wday], tm.tm_mday,
                     kMonthNames[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  const std::string s(text);
  char month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, end = 0;
  const auto finish = [&](int full_year) -> std::optional<std::chrono::sys_seconds> {
    if (static_cast<std::size_t>(end) != s.size()) return std::nullopt;
    const auto m = month_of(month);
    if (!m) return std::nullopt;
    return make_time(full_year, *m, day, hour, minute, second);
  };
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (std::sscanf(s.c_str(), "%*3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", &day, month,
                  &year, &hour, &minute, &second, &end) == 6)
    return finish(year);
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  end = 0;
  if (std::sscanf(s.c_str(), "%*[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", &day, month, &year,
                  &hour, &minute, &second, &end) == 6)
    return finish(year < 70 ? 2000 + year : 1900 + year);
  // asctime: "Sun Nov  6 08:49:37 1994"
  end = 0;
  if (std::sscanf(s.c_str(), "%*3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", month, &day, &hour,
                  &minute, &second, &year, &end) == 6)
    return finish(year);
  return std::nullopt;
}

std::expected<ByteRange, RangeRefusal> parse_byte_range(std::string_view value,
                                                        std::uint64_t size) {
  const auto refuse = std::unexpected(RangeRefusal::kUnsatisfiable);
  value = trim_blanks(value);
  const auto eq = value.find('=');
  if (eq == std::string_view::npos || !iequals(trim_blanks(value.substr(0, eq)), "bytes"))
    return refuse;
  std::string_view set = value.substr(eq + 1);
  std::optional<std::string_view> only;
  for (;;) {
    const auto comma = set.find(',');
    const std::string_view element = trim_blanks(set.substr(0, comma));
    // A list may carry empty elements ("bytes=0-1, ,"), which count for nothing.
    if (!element.empty()) {
      if (only) return std::unexpected(RangeRefusal::kMultiple);
      only = element;
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  if (!only) return refuse;
  const auto dash = only->find('-');
  if (dash == std::string_view::npos) return refuse;
  const std::string_view first_text = only->substr(0, dash);
  const std::string_view last_text = only->substr(dash + 1);
  if (first_text.empty()) {
    const auto suffix = parse_digits(last_text);
    if (!suffix || *suffix == 0 || size == 0) return refuse;
    return ByteRange{size - std::min(*suffix, size), size - 1};
  }
  const auto first = parse_digits(first_text);
  if (!first || *first >= size) return refuse;
  if (last_text.empty()) return ByteRange{*first, size - 1};
  const auto last = parse_digits(last_text);
  if (!last || *last < *first) return refuse;
  return ByteRange{*first, std::min(*last, size - 1)};
}

asio::awaitable<Response> serve_file(runtime::Runtime& rt, std::string path,
                                     const Request& request) {
  if (request.method != "GET" && request.method != "HEAD") {
    Response r = Response::empty(405);
    r.set_header("Allow", "GET,HEAD");
    co_return r;
  }
  auto open = [path] { return open_file(path); };
  auto opened = co_await runtime::run_blocking(rt.blocking_executor(), std::move(open),
                                               "webserver-file-open-task-failed");
  if (!opened) co_return Response::empty(500);
  if (!*opened) {
    const OpenFailure failure = opened->error();
    const bool missing_or_denied =
        failure.at_open && (failure.err == ENOENT || failure.err == ENOTDIR ||
                            failure.err == EACCES || failure.err == EPERM);
    co_return Response::empty(missing_or_denied ? 404 : 500);
  }
  OpenedFile file = std::move(**opened);
  const auto size = static_cast<std::uint64_t>(file.status.st_size);
  const std::chrono::sys_seconds modified{std::chrono::seconds(file.status.st_mtim.tv_sec)};

  if (auto since = request.header("If-Unmodified-Since")) {
    if (auto date = parse_http_date(trim_blanks(*since)); date && modified > *date)
      co_return Response::empty(412);
  }
  if (auto since = request.header("If-Modified-Since")) {
    if (auto date = parse_http_date(trim_blanks(*since)); date && modified <= *date)
      co_return Response::empty(304);
  }

  const std::string content_type(content_type_for_path(path));
  const auto common_headers = [&](Response& r) {
    r.set_header("Content-Type", content_type);
    r.set_header("Accept-Ranges", "bytes");
    r.set_header("Last-Modified", http_date(modified));
  };
  ByteRange range{0, size == 0 ? 0 : size - 1};
  unsigned status = 200;
  if (auto asked = request.header("Range")) {
    auto parsed = parse_byte_range(*asked, size);
    if (!parsed) {
      Response r = Response::empty(416);
      if (parsed.error() == RangeRefusal::kMultiple)
        r.body = "Cannot serve multipart range requests";
      common_headers(r);
      r.set_header("Content-Range", fmt::format("bytes */{}", size));
      co_return r;
    }
    range = *parsed;
    status = 206;
  }
  Response r = Response::empty(status);
  common_headers(r);
  const std::uint64_t length = size == 0 && status == 200 ? 0 : range.last - range.first + 1;
  if (status == 206)
    r.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
  r.stream = std::make_shared<FileStream>(rt, std::move(file.handle), range.first, length);
  r.stream_length = length;
  co_return r;
}

asio::awaitable<Response> serve_file_checked(runtime::Runtime& rt, std::string path,
                                             const Request& request) {
  auto test = [path] { return zodovud::path::blocking::stat_path(path); };
  auto status = co_await runtime::run_blocking(rt.blocking_executor(), std::move(test),
                                               "webserver-file-metadata-task-failed");
  if (!status) co_return Response::plain(404, "File not found");
  if (!S_ISREG(status->st_mode))
    co_return Response::plain(403, "Directory access is not supported");
  co_return co_await serve_file(rt, std::move(path), request);
}

}  // namespace tw::features::webserver
