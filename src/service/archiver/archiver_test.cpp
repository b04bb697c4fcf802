/*
 * Runs archiver_download and archiver_unzip from end to end, with a local content server and zip
 * archives built in memory. The fixture gives a test its own temporary directory and drives the
 * coroutines to their result with block_on, while a recording sink collects the events they send.
 * Tests then compare the returned error, the files left on disk and the folded order of events. A
 * sink only ever grows, so a test that checks the events of a later run puts a new one into sink_
 * first.
 */
#include "service/archiver/archiver.h"

#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "support/file_tree.h"
#include "support/zip_writer.h"
#include "zodovud/path/fs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

namespace tw::service::archiver {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using tw::testing::ContentServer;
using tw::testing::ServedResource;
using tw::testing::zip_archive;
using tw::testing::ZipEntry;
using tw::testing::ZipMethod;

// Both ways of sending end in one list in order of arrival. The mutex is needed because events may
// be recorded on the runtime's threads while the test thread reads.
class RecordingSink final : public ArchiveEventSink {
 public:
  boost::asio::awaitable<void> emit(ArchiveEvent event) override {
    record(std::move(event));
    co_return;
  }
  void try_emit(ArchiveEvent event) override { record(std::move(event)); }

  // Returns a copy, so callers can loop over it or keep pointers into it without holding the lock.
  std::vector<ArchiveEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // "Started N", "Progress", "Finished", "Failed", with runs of Progress folded into one.
  std::vector<std::string> shape() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      std::string s;
      if (auto* st = std::get_if<ArchiveStarted>(&e))
        s = "Started " + std::to_string(st->total_bytes);
      if (std::holds_alternative<ArchiveProgress>(e)) s = "Progress";
      if (std::holds_alternative<ArchiveFinished>(e)) s = "Finished";
      if (std::holds_alternative<ArchiveFailed>(e)) s = "Failed";
      // How many Progress events arrive depends on chunks and timing, so only neighbours are
      // folded: Started 5000, Progress, Progress, Finished gives three strings, while a second
      // Started or Finished would still show up.
      if (s == "Progress" && !out.empty() && out.back() == s) continue;
      out.push_back(s);
    }
    return out;
  }

 private:
  void record(ArchiveEvent e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex mutex_;
  std::vector<ArchiveEvent> events_;
};

using tw::testing::read_file_bytes;

// The same n and seed give the same text in every run, since the standard fixes the output of
// mt19937. The alphabet has twelve characters, so the index modulo 12 never reaches the literal's
// closing NUL.
std::string noise(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out)
    c = static_cast<char>("abcdefghij \n"[gen() % 12]);
  return out;
}

// lstat looks at the entry itself instead of following a link. The mask drops the file type but
// keeps the setuid, setgid and sticky bits, so a leftover setuid bit would show as 04755 rather
// than 0755.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class ArchiverTest : public ::testing::Test {
 protected:
  ArchiverTest() {
    // Two random numbers in the name keep test processes that run at the same time out of each
    // other's directories.
    std::random_device rd;
    dir_ =
        fs::temp_directory_path() / ("tw-archiver-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  ~ArchiverTest() override {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Blocks the test thread until the coroutine is done. The sink is whatever sink_ holds at the
  // time of the call.
  Result<void> download(const std::string& url, http::HttpStreamLimits limits = {}) {
    return runtime::block_on(
        rt_.executor(),
        archiver_download(http_, limits, rt_.blocking_executor(), url, target(), sink_));
  }
  // The unnamed ofstream is gone at the end of its statement, so the archive is flushed and closed
  // before it is opened for reading. Each call replaces in.zip but leaves dest() alone, so files
  // of an earlier unpack are still there.
  Result<void> unzip(const std::string& archive) {
    { std::ofstream(zip_path(), std::ios::binary) << archive; }
    return runtime::block_on(rt_.executor(),
                             archiver_unzip(rt_.blocking_executor(), zip_path(), dest(), sink_));
  }
  fs::path target() const { return dir_ / "tool.download.zip"; }
  fs::path zip_path() const { return dir_ / "in.zip"; }
  // The fixture creates neither "out" nor "tool", so the existence of dest() shows whether an
  // unpack got as far as writing.
  fs::path dest() const { return dir_ / "out" / "tool"; }

  fs::path dir_;
  // Must stay above http_, which is built from this runtime's executor; members are built in order
  // of declaration and destroyed in reverse.
  runtime::Runtime rt_{{.worker_threads = 2}};
  http::CurlHttpClient http_{rt_.blocking_executor(), {.allow_loopback_http = true}};
  ContentServer server_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(ArchiverTest, DownloadsAcceptOnlySuccessAndReportTheirProgress) {
  // 1 << 20 is 1048576 bytes, the figure expected in the "Started" strings below.
  const std::string big = noise(1 << 20);
  struct Row {
    const char* what;
    ServedResource resource;
    http::HttpStreamLimits limits;
    std::string failure;  // the outermost key's start, empty for success
    std::vector<std::string> shape;
  };
  // The one-second read time-out is shorter than the six-second stall. That row sends 1000 bytes
  // before it stalls, which is still within the 1000-byte limit, so the time-out ends it and not
  // the size.
  const http::HttpStreamLimits small{.read_timeout = std::chrono::seconds(1),
                                     .max_body_bytes = 1000};
  // A total of 0 stands for an unknown length as well as an empty body, and neither reports
  // Progress. A refused status fails before Started, so its shape is empty. Later failures keep
  // the events already sent; a download sends neither Finished nor Failed, its outcome is only in
  // the result.
  const Row rows[] = {
      {"no declared length", {.body = big, .no_length = true}, {}, "", {"Started 0"}},
      {"an empty body", {.body = ""}, {}, "", {"Started 0"}},
      {"a declared length", {.body = big}, {}, "", {"Started 1048576", "Progress"}},
      {"not found", {.body = "gone", .status = 404}, {}, "archiver-download-response url=", {}},
      {"a server error", {.body = "x", .status = 500}, {}, "archiver-download-response url=", {}},
      {"a redirect without a location",
       {.body = "moved", .status = 302},
       {},
       "archiver-download-response url=",
       {}},
      {"a stall past the read time-out",
       {.body = big, .stall_after = 1000, .stall_for = std::chrono::seconds(6)},
       small,
       "archiver-download-read url=",
       {"Started 1048576", "Progress"}},
      {"a connection dropped mid-body",
       {.body = big, .cut_body = true},
       {},
       "archiver-download-read url=",
       {"Started 1048576", "Progress"}},
      {"a body past the limit",
       {.body = std::string(5000, 'x')},
       small,
       "archiver-download-read url=",
       {"Started 5000"}},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    sink_ = std::make_shared<RecordingSink>();
    std::error_code ec;
    // Removes the previous row's file, so that the checks below see only what this row's download
    // left.
    fs::remove(target(), ec);
    const std::string path = "/row" + std::to_string(index++);
    server_.serve(path, row.resource);
    const std::string url = server_.url(path);
    auto r = download(url, row.limits);
    if (row.failure.empty()) {
      ASSERT_TRUE(r) << r.error().full_text();
      EXPECT_EQ(read_file_bytes(target()), row.resource.body);
    } else {
      ASSERT_FALSE(r);
      // The message must match in full: the key followed by the URL, with the cause kept out of
      // it.
      EXPECT_EQ(r.error().message(), row.failure + url);
    }
    // Only a refused status promises that no file appears. Rows that fail while reading the body
    // make no claim about a partial file.
    if (row.failure.starts_with("archiver-download-response")) {
      EXPECT_FALSE(fs::exists(target()));
    }
    EXPECT_EQ(sink_->shape(), row.shape);
  }
  // With a declared length the share rises to 100.
  sink_ = std::make_shared<RecordingSink>();
  server_.serve("/big", {.body = big});
  ASSERT_TRUE(download(server_.url("/big")));
  // Starting at 0 makes the final check fail too if no Progress arrives at all. Equal neighbours
  // are allowed, falling ones are not.
  float last = 0;
  for (const auto& e : sink_->events()) {
    if (auto* p = std::get_if<ArchiveProgress>(&e)) {
      EXPECT_GE(p->percentage, last);
      last = p->percentage;
    }
  }
  EXPECT_EQ(last, 100.0f);
}

TEST_F(ArchiverTest, RedirectsAreFollowedToAllowedPlacesTenTimesAtMost) {
  server_.serve("/file", {.body = "zip"});
  // Builds the chain /r0 to /r10, where the last link leads to /file.
  for (int i = 0; i < 11; ++i)
    server_.redirect("/r" + std::to_string(i), i == 10 ? "/file" : "/r" + std::to_string(i + 1));
  // /r1 is ten redirects away from the file, /r0 eleven.
  auto ten = download(server_.url("/r1"));
  ASSERT_TRUE(ten) << ten.error().full_text();
  EXPECT_EQ(read_file_bytes(target()), "zip");
  for (const std::string start : {"/r0", "/off"}) {
    SCOPED_TRACE(start);
    // The .invalid domain is reserved and never resolves, so this redirect cannot reach a real
    // host.
    server_.redirect("/off", "http://example.invalid/file");
    auto r = download(server_.url(start));
    ASSERT_FALSE(r);
    // The error names the URL the download began with, not the hop that was refused.
    EXPECT_EQ(r.error().message(), "archiver-download-send url=" + server_.url(start));
  }
}

TEST_F(ArchiverTest, AFailedWriteNamesTheStepAndTheOsError) {
  server_.serve("/file", {.body = "zip"});
  {
    // The callback is asked at each file step and returns the errno to inject, or 0 to let the
    // step go ahead. The enclosing block ends this fault before the next one is installed.
    zodovud::path::ScopedFsFault fault(
        [](std::string_view step, std::string_view) { return step == "write" ? ENOSPC : 0; });
    auto r = download(server_.url("/file"));
    ASSERT_FALSE(r);
    // The chain runs from the outermost error to the cause, and 28 is ENOSPC on Linux.
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{"archiver-download-write path=" + target().string(),
                                        "No space left on device (os error 28)"}));
  }
  const std::string zip = zip_archive({{.name = "a", .data = "hello"}});
  // The helper writes in.zip with a plain ofstream, which this fault does not touch, so the first
  // failing write is that of the unpacked entry.
  zodovud::path::ScopedFsFault fault(
      [](std::string_view step, std::string_view) { return step == "write" ? ENOSPC : 0; });
  auto r = unzip(zip);
  ASSERT_FALSE(r);
  // Unlike a download, an unpack puts its whole chain into the one message, with the cause under
  // "Caused by".
  EXPECT_EQ(r.error().message(),
            "archiver-unzip-error: archiver-unzip-write-file path=" + (dest() / "a").string() +
                "\n\nCaused by:\n    No space left on device (os error 28)");
}

TEST_F(ArchiverTest, NamesThatLeaveTheDestinationRefuseTheArchive) {
  // The last name needs its explicit length: built from the bare literal it would end at the NUL
  // and become the valid name "a".
  for (const std::string& name :
       std::vector<std::string>{"../x", "a/../../x", "/x", "C:x", "\\\\srv\\x", "a\\..\\..\\x",
                                std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    sink_ = std::make_shared<RecordingSink>();
    // The bad name comes second, hence index=1. That "ok" is not unpacked either shows that all
    // names are checked before the first write.
    auto r = unzip(zip_archive({{.name = "ok", .data = "1"}, {.name = name, .data = "2"}}));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(),
                StartsWith("archiver-unzip-error: archiver-unzip-invalid-entry-path index=1\n"));
    EXPECT_FALSE(fs::exists(dest()));
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    // The refusal comes before Started, so Failed is the only event.
    EXPECT_EQ(sink_->shape(), (std::vector<std::string>{"Failed"}));
  }
  // Names that merely look odd are accepted: ".." is fine while it stays inside, so "a/../b"
  // becomes "b", and a backslash separates like a slash, so "d\" is a directory and "d\e" a file
  // in it.
  ASSERT_TRUE(unzip(zip_archive({{.name = "a/../b", .data = "1"},
                                 {.name = "./c", .data = "2"},
                                 {.name = "d\\", .data = ""},
                                 {.name = "d\\e", .data = "3"}})));
  EXPECT_EQ(read_file_bytes(dest() / "b"), "1");
  EXPECT_EQ(read_file_bytes(dest() / "c"), "2");
  EXPECT_TRUE(fs::is_directory(dest() / "d"));
  EXPECT_EQ(read_file_bytes(dest() / "d" / "e"), "3");
}

TEST_F(ArchiverTest, LinksDevicesAndOversizedArchivesAreRefusedBeforeAnythingIsWritten) {
  struct Row {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string failure;
  };
  // Each below 2^63, which is all the reader takes; three of them pass 2^64.
  const std::uint64_t huge = 0x7000000000000000ull;
  // The high octal digits of unix_mode give the file type: 0120000 is a symbolic link, 0020000 a
  // character device, 0010000 a FIFO. Links are refused wherever they point, even inside. Sizes
  // count as a sum: two entries of 3 GiB are each below the 4 GiB limit but make 6442450944. Three
  // times huge would wrap around 64 bits, so the total is expected to stop at 2^64 - 1, which is
  // 18446744073709551615.
  const Row rows[] = {
      {"a link climbing out",
       {{.name = "ok", .data = "1"},
        {.name = "l", .data = "../../outside", .method = ZipMethod::kStored, .unix_mode = 0120777}},
       "archiver-unzip-invalid-entry-type index=1"},
      {"a link to an absolute path",
       {{.name = "l", .data = "/etc/passwd", .method = ZipMethod::kStored, .unix_mode = 0120777}},
       "archiver-unzip-invalid-entry-type index=0"},
      {"a link inside",
       {{.name = "inner", .data = "1"},
        {.name = "l", .data = "inner", .method = ZipMethod::kStored, .unix_mode = 0120777}},
       "archiver-unzip-invalid-entry-type index=1"},
      {"a character device",
       {{.name = "c", .data = "", .unix_mode = 0020644}},
       "archiver-unzip-invalid-entry-type index=0"},
      {"a FIFO",
       {{.name = "f", .data = "", .unix_mode = 0010644}},
       "archiver-unzip-invalid-entry-type index=0"},
      {"declared sizes over the limit",
       {{.name = "a", .data = "1", .declared_size = 3ull << 30},
        {.name = "b", .data = "1", .declared_size = 3ull << 30}},
       "archiver-unzip-size-limit total=6442450944 limit=4294967296"},
      {"declared sizes past 64 bits",
       {{.name = "a", .data = "1", .declared_size = huge, .zip64 = true},
        {.name = "b", .data = "1", .declared_size = huge, .zip64 = true},
        {.name = "c", .data = "1", .declared_size = huge, .zip64 = true}},
       "archiver-unzip-size-limit total=18446744073709551615 limit=4294967296"},
      {"an encrypted entry",
       {{.name = "ok", .data = "1"}, {.name = "s", .data = "secret", .encrypted = true}},
       "archiver-unzip-size-entry index=1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto r = unzip(zip_archive(row.entries));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("archiver-unzip-error: " + row.failure));
    EXPECT_FALSE(fs::exists(dest()));
    // The one entry left in the directory is in.zip itself, so nothing was written beside the
    // destination either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

TEST_F(ArchiverTest, DataBeyondTheDeclaredSizeOrADamagedCrcFailsTheEntry) {
  // 64 MiB of zeros pack into a tiny archive that claims 1024 bytes. The claim passes the size
  // limit, so it has to be enforced again while the data is read.
  auto bomb = unzip(
      zip_archive({{.name = "bomb", .data = std::string(64 << 20, '\0'), .declared_size = 1024}}));
  ASSERT_FALSE(bomb);
  EXPECT_THAT(bomb.error().message(),
              StartsWith("archiver-unzip-error: archiver-unzip-read-file path=" +
                         (dest() / "bomb").string()));
  // The failed entry's file stays behind, but it never grows past the declared size.
  EXPECT_LE(fs::file_size(dest() / "bomb"), 1024u);

  // Clears what the failed unpack left and starts a new event list for the second case.
  fs::remove_all(dir_ / "out");
  sink_ = std::make_shared<RecordingSink>();
  auto crc = unzip(zip_archive({{.name = "a", .data = noise(1000), .damage_crc = true}}));
  ASSERT_FALSE(crc);
  EXPECT_THAT(
      crc.error().message(),
      StartsWith("archiver-unzip-error: archiver-unzip-read-file path=" + (dest() / "a").string()));
  const auto events = sink_->events();
  ASSERT_FALSE(events.empty());
  // The Failed event comes last and carries the same text as the returned error. std::get throws
  // if the last event is of another kind.
  EXPECT_EQ(std::get<ArchiveFailed>(events.back()).message, crc.error().message());
}

TEST_F(ArchiverTest, EventsOfEmptyAndSparseArchivesAndASecondUnpack) {
  // An archive without entries succeeds, yet does not create the destination.
  auto empty = unzip(zip_archive({}));
  ASSERT_TRUE(empty) << empty.error().full_text();
  EXPECT_EQ(sink_->shape(), (std::vector<std::string>{"Started 0", "Finished"}));
  EXPECT_FALSE(fs::exists(dest()));

  sink_ = std::make_shared<RecordingSink>();
  // Directories and empty files add no bytes, so the total is 0 and no Progress is sent.
  ASSERT_TRUE(unzip(zip_archive({{.name = "d/", .data = ""}, {.name = "d/empty", .data = ""}})));
  EXPECT_EQ(sink_->shape(), (std::vector<std::string>{"Started 0", "Finished"}));
  EXPECT_EQ(fs::file_size(dest() / "d" / "empty"), 0u);

  // Prepares the second unpack: "mine" is not in the archive, and "d/empty" holds old text that
  // the archive replaces with nothing.
  std::ofstream(dest() / "mine") << "kept";
  std::ofstream(dest() / "d" / "empty") << "old";
  sink_ = std::make_shared<RecordingSink>();
  ASSERT_TRUE(
      unzip(zip_archive({{.name = "d/empty", .data = ""}, {.name = "f", .data = noise(5000)}})));
  // Size 0 shows the old text was cut off, and the surviving "mine" shows that unpacking merges
  // into the destination instead of emptying it.
  EXPECT_EQ(fs::file_size(dest() / "d" / "empty"), 0u);
  EXPECT_EQ(read_file_bytes(dest() / "mine"), "kept");
  EXPECT_EQ(sink_->shape(), (std::vector<std::string>{"Started 5000", "Progress", "Finished"}));
}

// The copy never waits for the events' reader, so figures are dropped while the reader is busy;
// the last one still arrives.
TEST_F(ArchiverTest, TheLastProgressIsTheTotalEvenWhenTheReaderLagsBehind) {
  // Holds up only the Started event for 300 ms, so that copying can run ahead of the events'
  // reader. It waits on a timer and not by sleeping, which leaves the executor's threads free for
  // other work.
  class SlowStart final : public ArchiveEventSink {
   public:
    explicit SlowStart(std::shared_ptr<RecordingSink> inner) : inner_(std::move(inner)) {}
    boost::asio::awaitable<void> emit(ArchiveEvent event) override {
      if (std::holds_alternative<ArchiveStarted>(event)) {
        boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor,
                                       std::chrono::milliseconds(300));
        co_await wait.async_wait(boost::asio::use_awaitable);
      }
      co_await inner_->emit(std::move(event));
    }
    void try_emit(ArchiveEvent event) override { inner_->try_emit(std::move(event)); }

   private:
    std::shared_ptr<RecordingSink> inner_;
  };
  // The extra byte makes the last piece a partial one, so the total is not a multiple of the
  // buffer size and a figure from any full buffer before it cannot pass for the total.
  const std::size_t size = 5 * kCopyBufferBytes + 1;
  {
    std::ofstream(zip_path(), std::ios::binary)
        << zip_archive({{.name = "f", .data = noise(size)}});
  }
  // Calls archiver_unzip directly because the fixture's helper would pass sink_ without the delay.
  ASSERT_TRUE(
      runtime::block_on(rt_.executor(), archiver_unzip(rt_.blocking_executor(), zip_path(), dest(),
                                                       std::make_shared<SlowStart>(sink_))));
  const auto events = sink_->events();
  // Expects at least Started, one Progress and Finished. This also keeps the index size() - 2 in
  // range; it picks the event just before Finished.
  ASSERT_GE(events.size(), 3u);
  const auto* last = std::get_if<ArchiveProgress>(&events[events.size() - 2]);
  ASSERT_NE(last, nullptr) << ::testing::PrintToString(sink_->shape());
  EXPECT_EQ(last->processed_bytes, size);
  EXPECT_EQ(last->total_bytes, size);
}

TEST_F(ArchiverTest, EveryMethodTheReaderKnowsUnpacksByteForByte) {
  const std::string data = noise(300000, 7);
  for (auto method : {ZipMethod::kStored, ZipMethod::kDeflate, ZipMethod::kBzip2, ZipMethod::kLzma,
                      ZipMethod::kXz, ZipMethod::kZstd}) {
    SCOPED_TRACE(static_cast<int>(method));
    // The archive has no entry for "bin/", so the parent directory has to be created for the file.
    auto r = unzip(zip_archive({{.name = "bin/tool", .data = data, .method = method}}));
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(read_file_bytes(dest() / "bin" / "tool"), data);
  }
  // A method that cannot be unpacked passes the checks made before writing and fails only when the
  // entry is read.
  auto r = unzip(zip_archive({{.name = "x", .data = data, .method = ZipMethod::kDeflate64}}));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              StartsWith("archiver-unzip-error: archiver-unzip-read-file path="));
}

TEST_F(ArchiverTest, OnlyStoredExecuteBitsBecome0755AndOnlyOnceEveryEntryIsWritten) {
  // 0100000 marks a regular file. Of the stored mode only the execute bits count: 0104755 loses
  // its setuid bit and ends as 0755, and an entry without a Unix mode becomes 0644.
  ASSERT_TRUE(unzip(zip_archive({{.name = "run", .data = "1", .unix_mode = 0100755},
                                 {.name = "plain", .data = "2", .unix_mode = 0100644},
                                 {.name = "setuid", .data = "3", .unix_mode = 0104755},
                                 {.name = "dos", .data = "4"}})));
  EXPECT_EQ(mode_of(dest() / "run"), 0755u);
  EXPECT_EQ(mode_of(dest() / "plain"), 0644u);
  EXPECT_EQ(mode_of(dest() / "setuid"), 0755u);
  EXPECT_EQ(mode_of(dest() / "dos"), 0644u);

  fs::remove_all(dir_ / "out");
  // "run" is written in full before "bad" fails, yet stays 0644: execute bits are set in a pass
  // after all data, so a half-unpacked tool is not left executable.
  auto r = unzip(zip_archive({{.name = "run", .data = "1", .unix_mode = 0100755},
                              {.name = "bad", .data = "2", .damage_crc = true}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file_bytes(dest() / "run"), "1");
  EXPECT_EQ(mode_of(dest() / "run"), 0644u);
}

}  // namespace
}  // namespace tw::service::archiver
